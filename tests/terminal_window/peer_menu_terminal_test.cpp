// The administrator terminal chosen in a Windows peer's card menu: the request opens a terminal
// whose session runs as administrator, while plain terminals chosen meanwhile and later do not.
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "common/widgets/menu_entries.h"
#include "common/widgets/popup_menu.h"
#include "desktop/terminal_window.h"
#include "desktop/widgets/peer_card_menus.h"
#include "window_env.h"
#include "window_fixture.h"

using nlohmann::json;

namespace {

class PeerMenuTerminalTest : public twtest::SubWindowTest {
 protected:
  PeerMenuTerminalTest() : SubWindowTest(WindowType::Terminal, DesktopTerminalScreen::build) {}

  void SetUp() override {
    SubWindowTest::SetUp();
    ASSERT_TRUE(root.isValid());
    sim(json{{"cmd", "terminal_root"}, {"peer", "*"}, {"path", root.path().toStdString()}});
    WindowEnv::of(mainContext).currentDesktopType = DesktopType::main;
    mainWidget.resize(800, 600);
    mainWidget.show();
  }
  void beforeTearDown() override {
    if (auto *barrier = openPopupBarrier(&mainWidget)) delete barrier;
  }

  // The card menu of a Windows peer of the recent tab, built as the panel builds it.
  std::vector<std::shared_ptr<MenuEntryBase>> menuOf(const QString &id) {
    Peer peer = Peer::fromId(id);
    peer.platform = QStringLiteral("Windows");
    std::vector<std::shared_ptr<MenuEntryBase>> entries;
    auto build = [](cv::WindowContext &ctx, Peer p, std::vector<std::shared_ptr<MenuEntryBase>> &out) -> QCoro::Task<> {
      PeerCardMenus menus;
      out = co_await menus.entries(ctx, std::move(p), PeerTabIndex::recent);
    };
    EXPECT_TRUE(twtest::runTask(build(mainContext, peer, entries)));
    return entries;
  }
  // Shows the menu and clicks the row that reads `text`, as a user does.
  void choose(const std::vector<std::shared_ptr<MenuEntryBase>> &entries, const QString &text) {
    showMenu(&mainWidget, buildMenuItems(entries, &mainWidget), QRect(10, 10, 1, 1));
    QWidget *barrier = openPopupBarrier(&mainWidget);
    ASSERT_NE(barrier, nullptr);
    for (auto *row : barrier->findChildren<QPushButton *>())
      if (auto *label = row->findChild<QLabel *>(); row->property("cvInteractive").toBool() && label && label->text() == text) {
        QTest::mouseClick(row, Qt::LeftButton);
        return;
      }
    FAIL() << "no row " << text.toStdString();
  }
  std::optional<bool> adminOf(const std::string &peer) {
    for (const auto &s : sim(json{{"cmd", "sessions"}}).value("sessions", json::array()))
      if (s.value("peer", std::string()) == peer && s.contains("admin")) return s.value("admin", false);
    return std::nullopt;
  }
  bool opened(const std::string &peer) {
    return cvtest::waitUntil([&] { return adminOf(peer).has_value(); }, 30000);
  }

  QTemporaryDir root;
};

TEST_F(PeerMenuTerminalTest, OnlyTheAdministratorEntryOpensAnAdministratorTerminal) {
  const QString admin = QStringLiteral("Terminal (Run as administrator) (beta)");
  const QString plain = QStringLiteral("Terminal (beta)");
  // A terminal window that is already open makes the next requests wait for its answer first.
  choose(menuOf(QStringLiteral("710001")), plain);
  ASSERT_TRUE(opened("710001"));
  // The administrator terminal is chosen; while it is pending, a plain one is chosen too.
  auto adminMenu = menuOf(QStringLiteral("710002"));
  auto plainMenu = menuOf(QStringLiteral("710003"));
  choose(adminMenu, admin);
  choose(plainMenu, plain);
  ASSERT_TRUE(opened("710002"));
  ASSERT_TRUE(opened("710003"));
  choose(menuOf(QStringLiteral("710004")), plain);
  ASSERT_TRUE(opened("710004"));
  EXPECT_EQ(adminOf("710001"), false);
  EXPECT_EQ(adminOf("710002"), true);
  EXPECT_EQ(adminOf("710003"), false);
  EXPECT_EQ(adminOf("710004"), false);
  EXPECT_EQ(PlatformFFI::of(mainContext).bind().mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());
}

}  // namespace
