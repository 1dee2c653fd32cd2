// The screen tour: the real main window over the stand-in core, in the light and the dark theme,
// with every dialog and menu of the home page, the settings and the peer cards opened in turn and
// a picture of the window taken of each. It runs only when CORVANE_SCREEN_TOUR_DIR names the folder
// for the pictures (scripts/screen-tour.sh sets it and runs it on a private X server); otherwise it
// is skipped.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "../shell_start/shell_test_util.h"
#include "common/my_theme.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/login.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/peer_card_delegate.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/security_dialogs.h"
#include "common/widgets/server_settings_dialog.h"
#include "common/widgets/set_password_dialog.h"
#include "common/widgets/two_factor_dialogs.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/network_tab.h"
#include "desktop/widgets/meeting_dialogs.h"
#include "desktop/widgets/peer_tab_page.h"
#include "main_entry.h"
#include "models/native_model.h"
#include "models/peer_model.h"
#include "multi_window.h"
#include "utils/multi_window_manager.h"

using nlohmann::json;
using shelltest::runTask;

namespace {

class ScreenTour : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    out_ = qEnvironmentVariable("CORVANE_SCREEN_TOUR_DIR");
    if (out_.isEmpty()) GTEST_SKIP() << "CORVANE_SCREEN_TOUR_DIR names no folder for the pictures";
    CoreTest::SetUp();
    QDir().mkpath(out_);
    sim({{"cmd", "reset"}});
    json peers = json::array();
    const char *records[][3] = {{"123456789", "Windows", "office-pc"}, {"987654321", "Linux", "build-box"},
                                {"555000111", "Mac OS", ""}};
    for (const auto &r : records)
      peers.push_back({{"id", r[0]}, {"hostname", std::string("host-") + r[0]}, {"username", "ada"}, {"platform", r[1]},
                       {"alias", r[2]}});
    sim({{"cmd", "recent_peers"}, {"peers", peers}});
    mainContext.attach(&mainWidget);
    PlatformFFI::of(mainContext).setSystemInfo(std::make_shared<shelltest::FakeSystemInfo>());
    runTask(corvaneMain(mainContext, {}));
    CorvaneMultiWindowManager::of(mainContext).quitApplication = [] {};
    mainWidget.resize(1000, 640);
    mainWidget.show();
    QApplication::setActiveWindow(&mainWidget);
  }
  void TearDown() override {
    if (out_.isEmpty()) return;
    if (auto *d = windowDialogManager(mainContext)) d->dismissAll();
    if (auto *barrier = openPopupBarrier(&mainWidget)) delete barrier;
    cvtest::drainPendingTasks();
    sim({{"cmd", "reset"}});
    CoreTest::TearDown();
  }

  // Lets what was just opened lay itself out and paint, then writes the window's picture.
  void shoot(const QString &name) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    cvtest::drainPendingTasks(150);
    const QString file = QDir(out_).filePath(theme_ + QStringLiteral("-") + name + QStringLiteral(".png"));
    mainWidget.grab().save(file);
    std::printf("screen tour: %s\n", file.toLocal8Bit().constData());
  }
  QWidget *shownDialog() {
    for (auto *d : mainWidget.findChildren<CustomAlertDialog *>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  void dismissDialogs() {
    if (auto *d = windowDialogManager(mainContext)) d->dismissAll();
    cvtest::waitUntil([&] { return shownDialog() == nullptr; }, 3000);
  }
  void closeMenu() {
    if (auto *barrier = openPopupBarrier(&mainWidget)) {
      QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
      cvtest::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a closed menu goes later
        return openPopupBarrier(&mainWidget) == nullptr;
      }, 2000);
    }
  }
  // Opens a dialog, pictures it, closes it.
  void dialog(const QString &name, const std::function<void()> &open) {
    open();
    if (!cvtest::waitUntil([&] { return shownDialog() != nullptr; }, 5000)) {
      ADD_FAILURE() << "no dialog for " << name.toStdString();
      return;
    }
    shoot(QStringLiteral("dialog-") + name);
    dismissDialogs();
  }
  // The more button of a peer card pressed as a user presses it; whether a menu opened.
  bool openCardMenu(const QString &id) {
    auto *panel = mainWidget.findChild<PeerTabPage *>();
    PeersView *view = panel ? panel->view(PeerTabIndex::recent) : nullptr;
    if (!view) return false;
    cvtest::waitUntil([&] { return !view->cardRectOf(id).isEmpty(); }, 5000);
    auto *delegate = qobject_cast<PeerCardDelegate *>(view->itemDelegate());
    const QRect card = view->cardRectOf(id);
    if (card.isEmpty() || !delegate) return false;
    for (int x = card.right(); x > card.left(); --x)
      for (int y = card.bottom(); y > card.top(); y -= 2) {
        const QPoint at(x, y);
        const QModelIndex index = view->indexAt(at);
        if (!index.isValid()) continue;
        const Peer peer = index.data(Peers::PeerRole).value<Peer>();
        if (peer.id != id || delegate->hit(view->visualRect(index), peer, at) != PeerCardDelegate::Part::more) continue;
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
        return cvtest::waitUntil([&] { return openPopupBarrier(&mainWidget) != nullptr; }, 3000);
      }
    return false;
  }
  // Presses the open menu's row with that text; false when there is none.
  bool pressMenuRow(const QString &text) {
    QWidget *barrier = openPopupBarrier(&mainWidget);
    if (!barrier) return false;
    for (auto *row : barrier->findChildren<QPushButton *>())
      // The entries' own rows (the menu wraps each in an item of its own).
      if (auto *label = row->findChild<QLabel *>();
          label && row->property("cvInteractive").toBool() && row->isVisible() && label->text() == text) {
        QTest::mouseClick(row, Qt::LeftButton);
        return true;
      }
    return false;
  }
  QStringList menuRowTexts() {
    QStringList texts;
    if (QWidget *barrier = openPopupBarrier(&mainWidget))
      for (auto *row : barrier->findChildren<QPushButton *>())
        if (auto *label = row->findChild<QLabel *>(); label && row->property("cvInteractive").toBool()) texts << label->text();
    return texts;
  }

  QString out_;
  QString theme_;
  cv::WindowContext mainContext{0};
  QWidget mainWidget;  // goes first: its views use the context while they are destroyed
};

}  // namespace

TEST_F(ScreenTour, EveryDialogAndMenuInBothThemes) {
  cv::WindowContext &ctx = mainContext;
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    theme_ = toShortString(mode);
    runTask(MyTheme::of(ctx).changeDarkMode(mode));
    auto *tabs = mainWidget.findChild<DesktopTabPage *>();
    ASSERT_TRUE(tabs);
    tabs->controller().jumpTo(0);
    shoot(QStringLiteral("home"));

    // The peer cards: each card's menu, and the dialogs its rows open.
    for (const char *id : {"123456789", "987654321"}) {
      if (!openCardMenu(QString::fromLatin1(id))) {
        ADD_FAILURE() << "no menu on card " << id;
        continue;
      }
      shoot(QStringLiteral("card-menu-") + QString::fromLatin1(id));
      closeMenu();
    }
    // The rows of a card's menu that open a dialog (the others start sessions or change a flag).
    for (const char *row : {"Rename", "RDP", "Forget Password", "Add to address book", "Delete"}) {
      const QString text = QString::fromLatin1(row);
      if (!openCardMenu(QStringLiteral("123456789"))) continue;
      if (!pressMenuRow(text)) {
        std::printf("screen tour: no row %s in %s\n", row, menuRowTexts().join(QLatin1Char('|')).toLocal8Bit().constData());
        closeMenu();
        continue;
      }
      if (!cvtest::waitUntil([&] { return shownDialog() != nullptr; }, 3000)) {
        std::printf("screen tour: no dialog after %s\n", row);
      } else {
        QString name = text.toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        shoot(QStringLiteral("card-") + name);
        dismissDialogs();
      }
      closeMenu();
    }

    // The Connect button's menu.
    if (auto *b = mainWidget.findChild<QAbstractButton *>(QStringLiteral("connectMenuButton")); b && b->isVisible()) {
      QTest::mouseClick(b, Qt::LeftButton);
      if (cvtest::waitUntil([&] { return openPopupBarrier(&mainWidget) != nullptr; }, 2000)) shoot(QStringLiteral("connect-menu"));
      closeMenu();
    }

    // The dialogs of the home page and the settings.
    dialog(QStringLiteral("set-password"), [&] { setPasswordDialog(ctx); });
    dialog(QStringLiteral("change-id"), [&] { changeIdDialog(ctx); });
    dialog(QStringLiteral("ip-whitelist"), [&] { changeWhiteList(ctx, {}); });
    dialog(QStringLiteral("id-whitelist"), [&] { changeIdWhiteList(ctx, {}); });
    dialog(QStringLiteral("unlock-pin"), [&] { changeUnlockPinDialog(ctx, QString(), {}); });
    dialog(QStringLiteral("check-unlock-pin"), [&] { checkUnlockPinDialog(ctx, QStringLiteral("1234"), {}); });
    dialog(QStringLiteral("2fa"), [&] { change2fa(ctx, {}); });
    dialog(QStringLiteral("telegram-bot"), [&] { changeBot(ctx, {}); });
    dialog(QStringLiteral("trusted-devices"), [&] { manageTrustedDeviceDialog(ctx); });
    dialog(QStringLiteral("server"), [&] { showServerSettings(*windowDialogManager(ctx)); });
    dialog(QStringLiteral("proxy"), [&] { changeSocks5Proxy(ctx); });
    dialog(QStringLiteral("login"), [&] { loginDialog(ctx); });
    dialog(QStringLiteral("logout"), [&] { logOutConfirmDialog(ctx); });
    dialog(QStringLiteral("meeting-new"), [&] { showNewMeetingDialog(ctx); });
    dialog(QStringLiteral("meeting-settings"), [&] { showMeetingSettingsDialog(ctx); });
    dialog(QStringLiteral("meeting-help"), [&] { showMeetingHelpDialog(ctx); });

    // Each settings tab.
    const std::pair<SettingsTabKey, const char *> pages[] = {
        {SettingsTabKey::general, "general"}, {SettingsTabKey::safety, "security"}, {SettingsTabKey::network, "network"},
        {SettingsTabKey::display, "display"}, {SettingsTabKey::account, "account"}, {SettingsTabKey::printer, "printer"},
        {SettingsTabKey::about, "about"}};
    for (const auto &[key, name] : pages) {
      DesktopSettingPage::switch2page(ctx, key);
      shoot(QStringLiteral("settings-") + QString::fromLatin1(name));
    }
  }
}
