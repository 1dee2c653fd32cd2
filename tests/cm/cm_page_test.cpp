// The connection-manager window as its user sees it: the card of each client (header, permission
// board, control panel), the side page beside it, the close rules of the tab bar and of the window,
// and the file log page, driven through the real widgets against the stand-in's clients.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "cm_fixture.h"
#include "common/my_theme.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/custom_alert_dialog.h"
#include "corvane_test_options.h"
#include "desktop/pages/cm_client_card.h"
#include "desktop/pages/cm_file_log_page.h"
#include "desktop/pages/server_page.h"
#include "common/widgets/popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"
#include "drawn_colors.h"

using namespace cmtest;

namespace {

class CmPageTest : public CmWindowTest {
 protected:
  void SetUp() override {
    CmWindowTest::SetUp();
    // Presses act at once unless a test turns the guard on.
    setLocal("allow-remote-cm-modification", "Y");
    page = widget.findChild<DesktopServerPage *>();
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    buildinOption("enable-perm-change-in-accept-window", "");
    CmWindowTest::TearDown();
  }

  void setLocal(const char *key, const char *value) {
    cvtest::await(PlatformFFI::of(context).bind().mainSetLocalOption(QString::fromLatin1(key), QString::fromUtf8(value)));
  }
  void buildinOption(const char *key, const char *value) {
    reinterpret_cast<corvane_test_set_buildin_option_fn>(core().resolve("corvane_test_set_buildin_option"))(key, value);
  }
  // A client with the given fields; returns its id once its card is there.
  int arrive(json fields) {
    fields["cmd"] = "client_connect";
    if (!fields.contains("peer")) fields["peer"] = "111111111";
    const json answer = sim(fields);
    EXPECT_TRUE(answer["ok"]) << answer.dump();
    const int id = answer.value("conn_id", -1);
    EXPECT_TRUE(cvtest::waitUntil([&] { return card(id) != nullptr; })) << fields.dump();
    return id;
  }
  CmClientCard *card(int id) const {
    return widget.findChild<CmClientCard *>(QStringLiteral("cvCmCard_") + QString::number(id));
  }
  CmControlPanel *panel(int id) const { return card(id) ? card(id)->panel() : nullptr; }
  CmGuardedButton *button(int id, CmButton which) const { return panel(id) ? panel(id)->button(which) : nullptr; }
  void press(QAbstractButton *b) {
    ASSERT_NE(b, nullptr);
    b->click();
  }
  // The event loop for `ms` (the time a check of the client's last click waits), then until the
  // core and it are quiet (cvtest::drainPendingTasks).
  static void settle(int ms = 50) { cvtest::drainPendingTasks(ms); }

  DesktopServerPage *page = nullptr;
};

}  // namespace

TEST_F(CmPageTest, AWaitingClientIsAcceptedFromItsCardAndThenCountsItsConnectedTime) {
  EXPECT_TRUE(page->manager()->showsWaiting());
  const int id = arrive({{"name", "Alice"}, {"authorized", false}});
  EXPECT_FALSE(page->manager()->showsWaiting());
  CmHeader *header = card(id)->header();
  EXPECT_EQ(header->nameLabel()->fullText(), QStringLiteral("Alice"));
  EXPECT_EQ(header->idLabel()->fullText(), QStringLiteral("(111111111)"));
  EXPECT_EQ(header->statusLabel()->fullText(), QStringLiteral("Request access to your device..."));
  EXPECT_FALSE(header->sidePageButton()->isVisibleTo(header));
  EXPECT_EQ(panel(id)->shown(), (QList<CmButton>{CmButton::accept, CmButton::cancel}));

  core().clearCalls();
  press(button(id, CmButton::accept));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_login_res").empty(); }));
  const json login = core().callsOf("cm_login_res").at(0);
  EXPECT_EQ(login["connId"], id);
  EXPECT_EQ(login["res"], true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return panel(id) && panel(id)->button(CmButton::disconnect); }));
  EXPECT_EQ(card(id)->header()->statusLabel()->fullText(), QStringLiteral("Connected"));
  EXPECT_TRUE(card(id)->header()->sidePageButton()->isVisibleTo(card(id)->header()));
  EXPECT_TRUE(widget.isMinimized());
  // The connected time ticks each second.
  header->ticker()->setInterval(10);
  ASSERT_TRUE(cvtest::waitUntil([&] { return header->connectedSeconds() >= 2; }));
  EXPECT_TRUE(header->timeLabel()->fullText().startsWith(QStringLiteral("00:00:0")));
  EXPECT_EQ(widget.windowTitle(), QStringLiteral("111111111 - Taveron"));
}

TEST_F(CmPageTest, ThePanelOffersItsButtonsByStateApprovalModeAndElevation) {
  using B = CmButton;
  struct Row {
    const char *what;
    json client;
    const char *approveMode;
    bool elevation;
    QList<CmButton> buttons;
  } rows[] = {
      {"waiting, password only", {{"authorized", false}}, "password", true, {B::cancel}},
      {"waiting, click", {{"authorized", false}}, "click", false, {B::accept, B::cancel}},
      {"waiting, both, elevation offered", {{"authorized", false}}, "", true, {B::acceptAndElevate, B::accept, B::cancel}},
      {"waiting file transfer: no elevation", {{"authorized", false}, {"kind", "file"}}, "password-click", true,
       {B::accept, B::cancel}},
      {"connected", {}, "", false, {B::disconnect}},
      {"connected, elevation offered", {}, "", true, {B::elevate, B::disconnect}},
      {"connected after a switch of sides", {{"from_switch", true}}, "", false, {B::switchSides, B::disconnect}},
  };
  core().script("cm_can_elevate", {{"value", true}});
  int n = 0;
  for (const auto &r : rows) {
    sim({{"cmd", "set_option"}, {"store", "global"}, {"key", "approve-mode"}, {"value", r.approveMode}});
    shelltest::runTask(server()->updatePasswordModel());
    server()->setShowElevation(r.elevation);
    json fields = r.client;
    fields["peer"] = "p-panel-" + std::to_string(n++);
    const int id = arrive(fields);
    EXPECT_EQ(panel(id)->shown(), r.buttons) << r.what;
    for (B b : r.buttons) EXPECT_NE(button(id, b), nullptr) << r.what;
  }
  // Both voice-call rows at once.
  server()->setShowElevation(true);
  const int id = arrive({{"peer", "p-panel-voice"}});
  sim({{"cmd", "client_voice_call"}, {"conn_id", id}, {"action", "request"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, B::acceptVoiceCall) != nullptr; }));
  press(button(id, B::acceptVoiceCall));
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, B::stopVoiceCall) != nullptr; }));
  sim({{"cmd", "client_voice_call"}, {"conn_id", id}, {"action", "request"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, B::dismissVoiceCall) != nullptr; }));
  EXPECT_EQ(panel(id)->shown(), (QList<CmButton>{B::audioInput, B::stopVoiceCall, B::acceptVoiceCall,
                                                 B::dismissVoiceCall, B::elevate, B::disconnect}));
  // Elevating withdraws the offer.
  press(button(id, B::elevate));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_elevate_portable").empty(); }));
  EXPECT_FALSE(server()->showElevation());
}

TEST_F(CmPageTest, CancelEndsTheConnectionInsteadOfRefusingTheLogin) {
  const int id = arrive({{"authorized", false}});
  core().clearCalls();
  press(button(id, CmButton::cancel));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_close_connection").empty(); }));
  EXPECT_EQ(core().callsOf("cm_close_connection").at(0)["connId"], id);
  settle();
  EXPECT_TRUE(core().callsOf("cm_login_res").empty());
}

// A request that ends before it was accepted, cancelled here or left by the client, asks for
// nothing any more: its card says "Disconnected" and offers only "Close", as an accepted
// connection that ended does.
TEST_F(CmPageTest, AWaitingRequestThatEndsOffersOnlyClose) {
  struct Row {
    const char *what;
    const char *kind;
    bool cancelledHere;
  } rows[] = {
      {"cancelled here", "remote", true},
      {"the client left", "remote", false},
      {"a file transfer the client left", "file", false},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const int id = arrive({{"peer", "p-gone-" + std::to_string(n++)}, {"kind", r.kind}, {"authorized", false}});
    ASSERT_NE(button(id, CmButton::accept), nullptr);
    core().clearCalls();
    if (r.cancelledHere) press(button(id, CmButton::cancel));
    else sim({{"cmd", "client_disconnect"}, {"conn_id", id}});
    ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, CmButton::close) != nullptr; }));
    EXPECT_EQ(panel(id)->shown(), QList<CmButton>{CmButton::close});
    CmHeader *header = card(id)->header();
    EXPECT_EQ(header->statusLabel()->fullText(), QStringLiteral("Disconnected"));
    EXPECT_FALSE(header->timeLabel()->isVisibleTo(header)) << "it was never connected";
    EXPECT_FALSE(header->sidePageButton()->isVisibleTo(header));
    EXPECT_EQ(card(id)->board(), nullptr);
    settle();
    EXPECT_TRUE(core().callsOf("cm_login_res").empty());
    EXPECT_FALSE(widget.isMinimized());
  }
}

TEST_F(CmPageTest, TheBoardShowsTilesByKindAndPrivacySupportAndSwitchesOnlyWhenTheBuildAllows) {
  struct Row {
    const char *what;
    const char *kind;
    const char *privacyImpls;
    std::vector<const char *> tiles;  // empty: no board
  } rows[] = {
      {"remote without privacy mode", "remote", "[]",
       {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input"}},
      {"remote with privacy mode", "remote", "[\"mag\"]",
       {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input", "privacy_mode"}},
      {"camera", "camera", "[\"mag\"]", {"audio", "recording"}},
      {"file transfer", "file", "[]", {}},
      {"terminal", "terminal", "[]", {}},
  };
  int n = 0;
  for (const auto &r : rows) {
    core().script("main_supported_privacy_mode_impls", {{"value", r.privacyImpls}});
    const int id = arrive({{"peer", "p-board-" + std::to_string(n++)}, {"kind", r.kind}});
    PrivilegeBoard *board = card(id)->board();
    if (r.tiles.empty()) {
      EXPECT_EQ(board, nullptr) << r.what;
      continue;
    }
    ASSERT_NE(board, nullptr) << r.what;
    QStringList names, expected;
    for (auto *t : board->tiles()) names << t->property("permission").toString();
    for (const char *name : r.tiles) expected << QString::fromLatin1(name);
    EXPECT_EQ(names, expected) << r.what;
  }

  // A tap switches the permission in the core and on the tile at once.
  const int id = arrive({{"peer", "p-board-switch"}, {"permissions", {{"clipboard", false}}}});
  CmGuardedButton *clip = card(id)->board()->tile(QStringLiteral("clipboard"));
  EXPECT_FALSE(clip->property("on").toBool());
  EXPECT_TRUE(clip->toolTip().contains(QStringLiteral("Enable clipboard: OFF")));
  core().clearCalls();
  press(clip);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_switch_permission").empty(); }));
  const json call = core().callsOf("cm_switch_permission").at(0);
  EXPECT_EQ(call["connId"], id);
  EXPECT_EQ(call["name"], "clipboard");
  EXPECT_EQ(call["enabled"], true);
  EXPECT_TRUE(clip->property("on").toBool());
  EXPECT_TRUE(client(id)->clipboard);

  // With the build switch off the tiles only show their state.
  buildinOption("enable-perm-change-in-accept-window", "N");
  const int fixed = arrive({{"peer", "p-board-fixed"}});
  PrivilegeBoard *board = card(fixed)->board();
  EXPECT_FALSE(board->changesAllowed());
  core().clearCalls();
  press(board->tile(QStringLiteral("keyboard")));
  settle();
  EXPECT_TRUE(core().callsOf("cm_switch_permission").empty());
  EXPECT_TRUE(board->tile(QStringLiteral("keyboard"))->property("on").toBool());
}

TEST_F(CmPageTest, APressRightAfterTheClientsClickIsDroppedAndGuardedControlsTakeNoFocus) {
  setLocal("allow-remote-cm-modification", "");
  const int id = arrive({{"name", "Bob"}});
  CmGuardedButton *disconnect = button(id, CmButton::disconnect);
  ASSERT_NE(disconnect, nullptr);
  EXPECT_EQ(disconnect->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(card(id)->header()->sidePageButton()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(card(id)->board()->tile(QStringLiteral("audio"))->focusPolicy(), Qt::NoFocus);

  core().clearCalls();
  sim({{"cmd", "client_click"}, {"conn_id", id}});
  press(disconnect);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_get_click_time").empty(); }));
  settle(100);
  EXPECT_TRUE(core().callsOf("cm_close_connection").empty());

  // Well after the click, and also from the keyboard (Space), the press goes through.
  sim({{"cmd", "client_click"}, {"conn_id", id}});
  settle(150);
  disconnect->setFocusPolicy(Qt::StrongFocus);
  disconnect->setFocus();
  QTest::keyClick(disconnect, Qt::Key_Space);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_close_connection").empty(); }));
  EXPECT_EQ(core().callsOf("cm_close_connection").at(0)["connId"], id);

  setLocal("allow-remote-cm-modification", "Y");
  const int other = arrive({{"peer", "p-focus"}});
  EXPECT_EQ(button(other, CmButton::disconnect)->focusPolicy(), Qt::StrongFocus);
}

TEST_F(CmPageTest, NamesArePlainTextAndOnlyInlineAvatarsAreShown) {
  const QByteArray png = [] {
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    img.save(&buffer, "PNG");
    return bytes;
  }();
  const std::string inlineAvatar = "data:image/png;base64," + png.toBase64().toStdString();
  const int marked = arrive({{"peer", "p-a"}, {"name", "<b>x</b>"}, {"avatar", "https://example.invalid/a.png"}});
  CmHeader *header = card(marked)->header();
  EXPECT_EQ(header->nameLabel()->fullText(), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(header->nameLabel()->textFormat(), Qt::PlainText);
  // An address the peer names is not fetched: the initial on the name's colour instead.
  auto *initial = qobject_cast<CmInitialAvatar *>(header->avatar());
  ASSERT_NE(initial, nullptr);
  EXPECT_EQ(initial->initial(), QStringLiteral("<"));
  for (auto *label : page->findChildren<QLabel *>())
    if (label->text().contains(QStringLiteral("<b>"))) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }

  const int pictured = arrive({{"peer", "p-b"}, {"name", "Pic"}, {"avatar", inlineAvatar}});
  EXPECT_EQ(qobject_cast<CmInitialAvatar *>(card(pictured)->header()->avatar()), nullptr);
  const int unnamed = arrive({{"peer", "p-c"}, {"name", ""}});
  EXPECT_EQ(qobject_cast<CmInitialAvatar *>(card(unnamed)->header()->avatar())->initial(), QStringLiteral("?"));
}

// A client's name is shown as a peer's file names are: control and bidirectional characters
// written out, in the card and on its tab, so a right-to-left override cannot make the name read
// as an ID above the real one, nor a newline split the card's lines.
TEST_F(CmPageTest, NamesShowTheirControlAndBidirectionalCharactersWrittenOut) {
  struct Row {
    const char *name;
    const char *shown;
  };
  const Row rows[] = {
      {"Helpdesk \u202E)987654321(", "Helpdesk \\u202E)987654321("},
      {"two\nlines", "two\\nlines"},
      {"iso\u2066late\u2069 zero\u200Bwidth", "iso\\u2066late\\u2069 zero\\u200Bwidth"},
      {"Plain Name", "Plain Name"},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.shown);
    const int id = arrive({{"peer", "p-bidi-" + std::to_string(++n)}, {"name", r.name}});
    const QString shown = QString::fromUtf8(r.shown);
    EXPECT_EQ(card(id)->header()->nameLabel()->fullText(), shown);
    QString tabLabel;
    for (const auto &t : page->controller().tabs())
      if (t.key == QString::number(id)) tabLabel = t.label;
    EXPECT_EQ(tabLabel, shown);
  }
}

TEST_F(CmPageTest, TheSidePageTakesWhatTheFrameLeavesBesideTheCard) {
  const int id = arrive({{"name", "Carol"}});
  press(card(id)->header()->sidePageButton());
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat()->isShowCMSidePage(); }));
  EXPECT_EQ(widget.size(), QSize(700, 490));
  CmPageView *view = page->manager()->pageView();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(qobject_cast<ChatPage *>(view->sidePage()), nullptr);
  struct Row {
    int width, main, side;
  } rows[] = {{690, 290, 400}, {640, 300, 340}, {300, 300, 0}};
  for (const auto &r : rows) {
    view->resize(r.width, 400);
    EXPECT_EQ(view->mainArea()->width(), r.main) << r.width;
    EXPECT_EQ(view->sideArea()->isVisibleTo(view), r.side > 0) << r.width;
    if (r.side > 0) {
      EXPECT_EQ(view->sideArea()->width(), r.side) << r.width;
    }
  }
  // A file-transfer client's side page is its file log.
  const int file = arrive({{"peer", "p-file"}, {"kind", "file"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return qobject_cast<FileTransferLogPage *>(view->sidePage()) != nullptr; }));
  EXPECT_EQ(card(file)->header()->kindLabel()->fullText(), QStringLiteral("Transfer file"));
}

TEST_F(CmPageTest, WithOneTabTheCloseButtonClosesWithoutAsking) {
  DesktopTabController &tabs = page->controller();
  arrive({{"peer", "p-1"}});
  // One tab: closes without asking.
  {
    auto answer = shelltest::runTask(handleWindowCloseButton(context, tabs));
    EXPECT_TRUE(answer);
    EXPECT_EQ(widget.findChild<CustomAlertDialog *>(), nullptr);
  }
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->closing(); }));
}

TEST_F(CmPageTest, WithTwoTabsTheCloseAsksAndCancelKeepsEverything) {
  DesktopTabController &tabs = page->controller();
  arrive({{"peer", "p-1"}});
  arrive({{"peer", "p-2"}});
  ASSERT_EQ(tabs.length(), 2);
  bool done = false, answer = true;
  auto ask = [&]() -> QCoro::Task<> {
    answer = co_await handleWindowCloseButton(context, tabs);
    done = true;
  };
  ask();
  CustomAlertDialog *dialog = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (dialog = widget.findChild<CustomAlertDialog *>()) != nullptr; }));
  QPushButton *cancel = nullptr;
  for (auto *b : dialog->findChildren<QPushButton *>())
    if (b->text() == QStringLiteral("Cancel")) cancel = b;
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  EXPECT_FALSE(answer);
  EXPECT_FALSE(page->closing());
  EXPECT_EQ(tabs.length(), 2);

  // Turned off: no question.
  setLocal("enable-confirm-closing-tabs", "N");
  core().clearCalls();
  EXPECT_TRUE(shelltest::runTask(handleWindowCloseButton(context, tabs)));
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("cm_close_connection").size() == 2; }));
}

TEST_F(CmPageTest, CloseOnTheLastEndedClientClosesTheWindowAndEveryConnectionIsClosed) {
  const int id = arrive({{"peer", "p-end"}});
  sim({{"cmd", "client_disconnect"}, {"conn_id", id}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, CmButton::close) != nullptr; }));
  EXPECT_EQ(card(id)->header()->statusLabel()->fullText(), QStringLiteral("Disconnected"));
  EXPECT_EQ(card(id)->board(), nullptr);
  core().clearCalls();
  press(button(id, CmButton::close));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_remove_disconnected_connection").empty(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->closing(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !widget.isVisible(); }));
}

TEST_F(CmPageTest, AFailingCloseOfOneConnectionDoesNotKeepTheOthersOrTheWindowOpen) {
  const int a = arrive({{"peer", "p-x"}});
  const int b = arrive({{"peer", "p-y"}});
  core().script("cm_close_connection", {{"error", {{"code", "gone"}, {"message", "no such connection"}}}, {"once", true}});
  core().clearCalls();
  widget.close();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !widget.isVisible(); }));
  std::set<int> closed;
  for (const json &c : core().callsOf("cm_close_connection")) closed.insert(c["connId"].get<int>());
  EXPECT_EQ(closed, (std::set<int>{a, b}));
  EXPECT_FALSE(core().callsOf("session_close").empty());
}

// Dropping the last client hides the window; a client that comes back before the 13th empty poll
// returns to the same window and conversation, and only the 13th empty poll in a row closes it.
TEST_F(CmPageTest, ADroppedLastClientHidesTheWindowWhichClosesOnTheThirteenthEmptyPoll) {
  widget.show();
  const int id = arrive({{"peer", "p-drop"}});
  sim({{"cmd", "client_chat"}, {"conn_id", id}, {"text", "before the drop"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat()->conversation(chat()->currentKey()) != nullptr; }));
  sim({{"cmd", "client_drop"}, {"conn_id", id}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return card(id) == nullptr; }));
  settle(300);
  EXPECT_FALSE(page->closing());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !widget.isVisible(); }));

  // Back within the polls: the same page, the earlier messages still there.
  server()->pollTimer()->setInterval(20);
  server()->pollTimer()->start();
  // A poll has found nobody, and the client comes back long before the thirteenth.
  ASSERT_TRUE(cvtest::waitUntil([&] { return server()->emptyClientTicks() >= 1; }));
  EXPECT_FALSE(page->closing());
  const int again = arrive({{"peer", "p-drop"}});
  EXPECT_EQ(widget.findChild<DesktopServerPage *>(), page);
  const MessageBody *body = chat()->conversation(MessageKey{QStringLiteral("p-drop"), again});
  ASSERT_NE(body, nullptr);
  ASSERT_FALSE(body->messages.isEmpty());
  EXPECT_EQ(body->messages.front().text, QStringLiteral("before the drop"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return widget.isVisible(); }));

  // Gone again: hidden at once, closed once 13 polls in a row found nobody.
  sim({{"cmd", "client_drop"}, {"conn_id", again}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return server()->emptyClientTicks() >= 1; }));
  EXPECT_FALSE(page->closing());
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->closing(); }, 30000));
  EXPECT_GE(server()->emptyClientTicks(), 13);
}

TEST_F(CmPageTest, TheFileLogPageShowsEachActionAsARow) {
  const int id = arrive({{"peer", "p-log"}, {"kind", "file"}});
  press(card(id)->header()->sidePageButton());
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat()->isShowCMSidePage(); }));
  FileTransferLogPage *log = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return (log = qobject_cast<FileTransferLogPage *>(page->manager()->pageView()->sidePage())) != nullptr;
  }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return fileLog()->currentJobTable.value() == fileLog()->table(id); }));
  EXPECT_TRUE(log->showsEmptyCard());
  EXPECT_EQ(log->emptyCard()->findChild<QLabel *>(QStringLiteral("cvFileLogEmptyText"))->text(),
            QStringLiteral("No transfers in progress"));

  auto transfer = [&](json record) { sim({{"cmd", "client_file_log"}, {"conn_id", id}, {"transfer", record}}); };
  transfer({{"id", 1}, {"dataSource", "/d/a.bin"}, {"totalSize", 1000}, {"finishedSize", 400}, {"isRemote", true}});
  transfer({{"id", 2}, {"dataSource", "/d/b.bin"}, {"totalSize", 10}, {"finishedSize", 10}, {"done", true}});
  transfer({{"id", 3}, {"dataSource", "/d/c.bin"}, {"totalSize", 10}, {"cancel", true}});
  transfer({{"id", 4}, {"dataSource", "/d/empty"}, {"totalSize", 0}});
  sim({{"cmd", "client_file_log"}, {"conn_id", id}, {"rename", {{"path", "/d/old"}, {"newName", "new"}}}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return log->rows()->rowCount() == 5; }));
  EXPECT_FALSE(log->showsEmptyCard());
  struct Row {
    const char *name;
    CmFileAction action;
    bool total, speed, status, progress;
    const char *label;
  } rows[] = {
      {"/d/a.bin", CmFileAction::remoteToLocal, true, true, false, true, "Transfer file"},
      {"/d/b.bin", CmFileAction::localToRemote, true, false, true, false, "Finished"},
      {"/d/c.bin", CmFileAction::localToRemote, true, false, true, false, "Skipped"},
      {"/d/empty", CmFileAction::localToRemote, false, false, true, false, "Waiting"},
      {"/d/old -> new", CmFileAction::rename, false, false, false, false, "Finished"},
  };
  for (int i = 0; i < 5; ++i) {
    const CmFileLog *e = log->rows()->entry(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fileName, QString::fromUtf8(rows[i].name));
    EXPECT_EQ(e->action, rows[i].action) << rows[i].name;
    const CmFileLogRowParts p = cmFileLogRowParts(*e);
    EXPECT_EQ(p.total, rows[i].total) << rows[i].name;
    EXPECT_EQ(p.speed, rows[i].speed) << rows[i].name;
    EXPECT_EQ(p.status, rows[i].status) << rows[i].name;
    EXPECT_EQ(p.progress, rows[i].progress) << rows[i].name;
    EXPECT_EQ(e->display(), QString::fromUtf8(rows[i].label)) << rows[i].name;
    EXPECT_GT(log->list()->visualRect(log->rows()->index(i)).height(), 0) << rows[i].name;
  }
  // A running transfer that finishes updates its own row, not the list.
  QSignalSpy resets(log->rows(), &QAbstractItemModel::modelReset);
  QSignalSpy updates(log->rows(), &QAbstractItemModel::dataChanged);
  transfer({{"id", 1}, {"dataSource", "/d/a.bin"}, {"totalSize", 1000}, {"finishedSize", 1000}, {"isRemote", true}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return log->rows()->entry(0)->status == JobState::done; }));
  EXPECT_EQ(resets.count(), 0);
  ASSERT_GE(updates.count(), 1);
  EXPECT_EQ(updates.last().at(0).value<QModelIndex>().row(), 0);
}

// The action column is 50 pixels wide: a label longer than that, as "Create Folder", breaks
// between its words and is shown whole, in a row tall enough for its lines.
TEST_F(CmPageTest, TheFileLogsActionLabelsFitTheirColumn) {
  QFont small = widget.font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  const QFontMetrics fm(small);
  for (CmFileAction action : {CmFileAction::remoteToLocal, CmFileAction::localToRemote, CmFileAction::remove,
                              CmFileAction::createDir, CmFileAction::rename}) {
    const QString text = cmFileActionText(action);
    SCOPED_TRACE(text.toStdString());
    const QStringList lines = cmFileActionLines(text, fm, 60);
    EXPECT_EQ(lines.join(QLatin1Char(' ')), text) << "no word is cut";
    for (const QString &line : lines) EXPECT_LE(fm.horizontalAdvance(line), 60) << line.toStdString();
  }
  EXPECT_EQ(cmFileActionLines(QStringLiteral("Create Folder"), fm, 60).size(), 2);
  // A single word wider than the column is elided at its end, never cut on both sides.
  const QStringList word = cmFileActionLines(QStringLiteral("Ordnererstellungsvorgang"), fm, 60);
  ASSERT_EQ(word.size(), 1);
  EXPECT_TRUE(word[0].startsWith(QStringLiteral("Ord")));
  EXPECT_TRUE(word[0].endsWith(QChar(0x2026)));
  EXPECT_TRUE(cmFileActionLines(QString(), fm, 60).isEmpty());

  // In the page: the row of a new folder is taller than that of a one-word action.
  const int id = arrive({{"peer", "p-dir"}, {"kind", "file"}});
  press(card(id)->header()->sidePageButton());
  FileTransferLogPage *log = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return (log = qobject_cast<FileTransferLogPage *>(page->manager()->pageView()->sidePage())) != nullptr;
  }));
  sim({{"cmd", "client_file_log"}, {"conn_id", id}, {"rename", {{"path", "/d/old"}, {"newName", "new"}}}});
  sim({{"cmd", "client_file_log"}, {"conn_id", id}, {"create_dir", {{"path", "/d/made"}}}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return log->rows()->rowCount() == 2; }));
  ASSERT_EQ(log->rows()->entry(1)->action, CmFileAction::createDir);
  ASSERT_TRUE(cvtest::waitUntil([&] { return log->list()->visualRect(log->rows()->index(1)).height() > 0; }));
  const int oneLine = log->list()->visualRect(log->rows()->index(0)).height();
  EXPECT_GE(log->list()->visualRect(log->rows()->index(1)).height(), oneLine + QFontMetrics(small).height() / 2);
}

TEST_F(CmPageTest, ThePointerOverTheTabsKeepsAnAcceptedClientsWindowFromMinimising) {
  server()->cmHiddenDelayMs = 200;
  const int id = arrive({{"peer", "p-stay"}});
  ASSERT_NE(server()->cmHiddenTimer(), nullptr);
  QWidget *target = card(id)->header();
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton, {});
  QCoreApplication::sendEvent(target, &move);
  EXPECT_EQ(server()->cmHiddenTimer(), nullptr);
  EXPECT_EQ(log.startingWith(QStringLiteral("CM hidden timer has been canceled")).size(), 1);
  settle(300);
  EXPECT_FALSE(widget.isMinimized());
}

// A suite of its own, so a process of its own: the global chat model's side page and current
// client outlive a test, and a previous test's late toggle must not show this test's log.
class CmPageUnreadTest : public CmPageTest {};

TEST_F(CmPageUnreadTest, SelectingAClientWithUnreadEntriesClearsThemAndOpensItsSidePage) {
  const int first = arrive({{"peer", "p-first"}});
  const int file = arrive({{"peer", "p-files"}, {"kind", "file"}});
  // The arrivals' own tab changes settle first: the entry below counts as unread only while the
  // file client's log is not on screen.
  settle(300);
  page->controller().jumpTo(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat()->currentKey().connId == first && !chat()->isShowCMSidePage(); }));
  sim({{"cmd", "client_file_log"}, {"conn_id", file}, {"create_dir", {{"id", 9}, {"path", "/d/new"}}}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return client(file)->unreadChatMessageCount.value() == 1; }));
  EXPECT_FALSE(chat()->isShowCMSidePage());
  page->controller().jumpTo(1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat()->isShowCMSidePage(); }));
  EXPECT_EQ(client(file)->unreadChatMessageCount.value(), 0);
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return qobject_cast<FileTransferLogPage *>(page->manager()->pageView()->sidePage()) != nullptr;
  }));
  EXPECT_EQ(widget.windowTitle(), QStringLiteral("p-files - Taveron"));
}

// The unread count that appears on a background client's tab widens that tab: the client's name
// stays whole beside it.
TEST_F(CmPageUnreadTest, AnUnreadCountWidensItsTabInsteadOfCuttingTheName) {
  arrive({{"peer", "p-bob"}, {"name", "Bob"}});
  const int alice = arrive({{"peer", "p-alice"}, {"name", "Alice"}});
  settle(300);
  page->controller().jumpTo(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat()->currentKey().peerId == QStringLiteral("p-bob"); }));
  auto *strip = widget.findChild<DesktopTabStrip *>();
  ASSERT_NE(strip, nullptr);
  // The strip's items are made anew when the tabs change: Alice's tab, its badge and its name as
  // they are now.
  auto aliceTab = [&]() -> QWidget * { return strip->items().size() == 2 ? strip->items()[1] : nullptr; };
  auto badge = [&]() -> QWidget * {
    QWidget *item = aliceTab();
    return item ? item->findChild<QWidget *>(QStringLiteral("cvCmUnreadBadge")) : nullptr;
  };
  auto name = [&]() -> QLabel * {
    if (QWidget *item = aliceTab())
      for (auto *l : item->findChildren<QLabel *>())
        if (l->text() == QStringLiteral("Alice")) return l;
    return nullptr;
  };
  ASSERT_NE(badge(), nullptr);
  EXPECT_FALSE(badge()->isVisible());
  // A message from Alice while the operator types to Bob is counted on her tab.
  client(alice)->unreadChatMessageCount.set(1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return badge() && badge()->isVisible(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return name() && name()->width() >= name()->sizeHint().width(); }))
      << (name() ? name()->width() : -1) << " of " << (name() ? name()->sizeHint().width() : -1);
  QWidget *item = aliceTab();
  EXPECT_LE(badge()->mapTo(item, QPoint(badge()->width(), 0)).x(), item->width()) << "the badge is inside its tab";
  EXPECT_GE(name()->mapTo(item, QPoint(0, 0)).x(), 0);
}

TEST_F(CmPageTest, AudioInputWithoutAnyDeviceExplainsInsteadOfOpeningAMenu) {
  sim({{"cmd", "sound_inputs"}, {"devices", json::array()}, {"loopback", false}});
  const int id = arrive({{"peer", "p-mic"}});
  sim({{"cmd", "client_voice_call"}, {"conn_id", id}, {"action", "request"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, CmButton::acceptVoiceCall) != nullptr; }));
  press(button(id, CmButton::acceptVoiceCall));
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, CmButton::audioInput) != nullptr; }));
  CmGuardedButton *audio = button(id, CmButton::audioInput);
  QTest::mousePress(audio, Qt::LeftButton);
  CustomAlertDialog *box = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (box = widget.findChild<CustomAlertDialog *>()) != nullptr; }));
  EXPECT_EQ(openPopupBarrier(&widget), nullptr);
}

// In the 300-px window, the two buttons of a pair fit side by side whatever their labels' size:
// a label too long for its half is elided and its whole text is the tooltip.
TEST_F(CmPageTest, PairedButtonsFitTheNarrowWindowWithTheirLabelsElided) {
  widget.setStyleSheet(QStringLiteral("QPushButton { font-size: 18pt; }"));  // labels as a large font sets them
  widget.show();
  const int id = arrive({{"peer", "p-narrow"}});
  sim({{"cmd", "client_voice_call"}, {"conn_id", id}, {"action", "request"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, CmButton::acceptVoiceCall) != nullptr; }));
  press(button(id, CmButton::acceptVoiceCall));
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(id, CmButton::stopVoiceCall) != nullptr; }));
  settle(100);
  for (CmButton which : {CmButton::audioInput, CmButton::stopVoiceCall, CmButton::disconnect}) {
    CmGuardedButton *b = button(id, which);
    ASSERT_NE(b, nullptr);
    SCOPED_TRACE(b->fullText().toStdString());
    const QRect at(b->mapTo(&widget, QPoint(0, 0)), b->size());
    EXPECT_GE(at.left(), 0);
    EXPECT_LE(at.right(), widget.width() - 1) << "the button ends inside the window";
    if (b->text() != b->fullText()) {
      EXPECT_TRUE(b->toolTip().contains(b->fullText()));
    }
  }
  EXPECT_NE(button(id, CmButton::stopVoiceCall)->text(), button(id, CmButton::stopVoiceCall)->fullText())
      << "at this size the long label is elided";
}

// The card from the keyboard alone. A suite of its own, so a process of its own: the side page that
// its tours open stays open for a later test otherwise.
class CmKeyboardTest : public CmPageTest {
 protected:
  DesktopTabStrip *strip() const { return page->manager()->tabView()->strip(); }
  QWidget *tabOf(int id) const {
    for (QWidget *item : strip()->items())
      if (item->objectName() == QStringLiteral("cvTab_") + QString::number(id)) return item;
    return nullptr;
  }
  // The card's controls as the screen shows them: the side-page button, the tiles row by row, the
  // panel's buttons top to bottom.
  QList<QWidget *> cardControls(int id) const {
    QList<QWidget *> out;
    if (card(id)->header()->sidePageButton()->isVisible()) out << card(id)->header()->sidePageButton();
    if (card(id)->board())
      for (QWidget *tile : card(id)->board()->tiles()) out << tile;
    for (CmButton b : panel(id)->shown()) out << button(id, b);
    return out;
  }
  // Tab from what has the keys until `target` has them (at most 40 stops).
  void tabTo(QWidget *target) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &widget, Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), target) << (target ? cvtest::stopName(target) : "null");
  }
  // Whether a core call of `op` comes after the click check of a press.
  bool called(const std::string &op) {
    return cvtest::waitUntil([&] { return !core().callsOf(op).empty(); }, 5000);
  }
};

// Where remote changes are allowed, Tab and Shift+Tab go through the client tabs, the selected
// card's controls in the order the card shows them, and then the chat; each stop shows a ring that
// stands out in either theme. (Guarded, the card's controls take no keys at all: see above.)
TEST_F(CmKeyboardTest, TabGoesThroughTheTabsTheCardAndThenTheChatEachShowingTheFocus) {
  QApplication::setActiveWindow(&widget);
  int n = 0;
  for (const char *guard : {"Y"}) {
    setLocal("allow-remote-cm-modification", guard);
    const int id = arrive({{"peer", "p-keys-" + std::to_string(n++)}, {"authorized", false}});
    sim({{"cmd", "client_chat"}, {"conn_id", id}, {"text", "hi"}});
    ChatPage *chatPage = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] {
      chatPage = qobject_cast<ChatPage *>(page->manager()->pageView()->sidePage());
      return chatPage && chatPage->isVisible() && tabOf(id) && button(id, CmButton::accept) &&
             button(id, CmButton::accept)->isVisible();
    }));
    settle();
    QList<QWidget *> expected = strip()->items();
    expected << cardControls(id) << chatPage->list() << chatPage->input();
    ASSERT_GE(expected.size(), 2 * n + 8);
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
      SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
      MyTheme::of(context).apply(mode);
      settle();
      QList<QWidget *> reached;
      for (const cvtest::TabStop &stop : cvtest::tabTour(expected.first())) {
        reached << stop.widget;
        EXPECT_TRUE(stop.showsFocus) << cvtest::stopName(stop.widget);
      }
      EXPECT_EQ(reached, expected);
      for (QWidget *w : expected.mid(0, expected.size() - 2))
        EXPECT_GE(cvtest::focusContrast(w), 120) << cvtest::stopName(w) << ": a faint ring";
      // Shift+Tab goes the same way back, from the first stop round to the chat.
      expected.first()->setFocus(Qt::TabFocusReason);
      for (qsizetype i = expected.size() - 1; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected[i]) << i;
      }
    }
    MyTheme::of(context).apply(ThemeMode::light);
  }
}

// Space and Enter on the focused tile or button do what a click does; Accept and Disconnect gone
// with the card's change, the keys go to the
// client's tab, and with the client's tab gone to the tab then selected, never on to a button that
// the next key would press.
TEST_F(CmKeyboardTest, SpaceAndEnterPressTheFocusedControlAsAClickDoes) {
  setLocal("allow-remote-cm-modification", "Y");
  QApplication::setActiveWindow(&widget);
  const int id = arrive({{"peer", "p-press"}, {"authorized", false}});
  // Another client after it, whose card follows this one in Tab's order.
  const int other = arrive({{"peer", "p-other"}, {"authorized", false}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabOf(other) && card(other)->isVisible(); }));
  page->controller().jumpTo(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return card(id)->isVisible(); }));
  tabOf(id)->setFocus(Qt::TabFocusReason);
  struct Press {
    const char *what;
    std::function<QWidget *()> control;
    Qt::Key key;
    std::string op;  // the core call the press makes
    std::function<bool()> after;
  } presses[] = {
      {"Space on the keyboard tile", [&] { return card(id)->board()->tile(QStringLiteral("keyboard")); }, Qt::Key_Space,
       "cm_switch_permission", [&] { return !client(id)->keyboard; }},
      {"Enter on the keyboard tile", [&] { return card(id)->board()->tile(QStringLiteral("keyboard")); }, Qt::Key_Return,
       "cm_switch_permission", [&] { return client(id)->keyboard; }},
      {"Enter on Accept", [&] { return button(id, CmButton::accept); }, Qt::Key_Return, "cm_login_res",
       [&] { return client(id)->authorized && QApplication::focusWidget() == tabOf(id); }},
      {"Space on Disconnect", [&] { return button(id, CmButton::disconnect); }, Qt::Key_Space, "cm_close_connection",
       [&] { return client(id)->disconnected && QApplication::focusWidget() == tabOf(id); }},
      {"Enter on Close", [&] { return button(id, CmButton::close); }, Qt::Key_Return, "cm_remove_disconnected_connection",
       [&] { return !tabOf(id) && tabOf(other) && QApplication::focusWidget() == tabOf(other); }},
  };
  for (const Press &p : presses) {
    SCOPED_TRACE(p.what);
    ASSERT_TRUE(cvtest::waitUntil([&] { return p.control() && p.control()->isVisible(); }));
    ASSERT_NO_FATAL_FAILURE(tabTo(p.control()));
    EXPECT_TRUE(MyTheme::showsFocusRing(p.control()));
    core().clearCalls();
    QTest::keyClick(p.control(), p.key);
    ASSERT_TRUE(called(p.op));
    EXPECT_TRUE(cvtest::waitUntil(p.after)) << cvtest::stopName(QApplication::focusWidget());
  }
}

// The window that opens, or shows a client that arrives, leaves the keys where they were: on nothing
// that a key presses, in the chat's field, and away from a client that was on screen only on that
// client's tab, not on the newcomer's Accept.
TEST_F(CmKeyboardTest, NeitherTheWindowOpeningNorAClientArrivingTakesTheKeys) {
  const int first = arrive({{"peer", "p-first"}, {"authorized", false}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabOf(first) && card(first)->isVisible(); }));
  settle();
  QApplication::setActiveWindow(nullptr);
  QApplication::setActiveWindow(&widget);
  ASSERT_TRUE(cvtest::waitUntil([&] { return widget.isActiveWindow(); }));
  settle();
  QWidget *focus = QApplication::focusWidget();
  EXPECT_TRUE(!focus || !(focus->focusPolicy() & Qt::TabFocus)) << cvtest::stopName(focus);
  core().clearCalls();
  QTest::keyClick(focus ? focus : &widget, Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &widget, Qt::Key_Return);
  settle(200);
  EXPECT_TRUE(core().callsOf("cm_login_res").empty());
  EXPECT_TRUE(core().callsOf("cm_close_connection").empty());
  EXPECT_TRUE(core().callsOf("cm_switch_permission").empty());
  // The first Tab goes to the first client tab.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &widget, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), tabOf(first));

  sim({{"cmd", "client_chat"}, {"conn_id", first}, {"text", "hi"}});
  ChatPage *chatPage = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    chatPage = qobject_cast<ChatPage *>(page->manager()->pageView()->sidePage());
    return chatPage && chatPage->isVisible();
  }));
  chatPage->input()->setFocus(Qt::MouseFocusReason);
  const int second = arrive({{"peer", "p-second"}, {"authorized", false}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabOf(second) && page->controller().selected() == 1; }));
  settle(100);
  EXPECT_EQ(QApplication::focusWidget(), chatPage->input());

  page->controller().jumpTo(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return card(first)->isVisible(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(first, CmButton::cancel)->isVisible(); }));
  ASSERT_NO_FATAL_FAILURE(tabTo(button(first, CmButton::cancel)));
  const int third = arrive({{"peer", "p-third"}, {"authorized", false}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabOf(third) && card(third)->isVisible(); }));
  settle(100);
  EXPECT_EQ(QApplication::focusWidget(), tabOf(third)) << cvtest::stopName(QApplication::focusWidget());
  core().clearCalls();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  settle(200);
  EXPECT_TRUE(core().callsOf("cm_login_res").empty());
  EXPECT_TRUE(core().callsOf("cm_close_connection").empty());
  EXPECT_TRUE(core().callsOf("cm_switch_permission").empty());
}

// A change of the model rebuilds the card: the control that had the keys has them again.
TEST_F(CmKeyboardTest, TheFocusedControlKeepsTheKeysWhenTheCardIsRebuilt) {
  QApplication::setActiveWindow(&widget);
  const int id = arrive({{"peer", "p-rebuilt"}, {"authorized", false}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabOf(id) && card(id)->isVisible(); }));
  const std::function<QWidget *()> controls[] = {
      [&] { return card(id)->board()->tile(QStringLiteral("audio")); },
      [&] { return button(id, CmButton::cancel); },
  };
  for (const auto &control : controls) {
    ASSERT_TRUE(cvtest::waitUntil([&] { return control()->isVisible(); }));
    QWidget *before = control();
    SCOPED_TRACE(before->objectName().toStdString());
    ASSERT_NO_FATAL_FAILURE(tabTo(before));
    emit server()->changed();
    QWidget *after = control();
    ASSERT_NE(after, before) << "rebuilt";
    EXPECT_EQ(QApplication::focusWidget(), after);
    EXPECT_TRUE(after->isVisible());
    EXPECT_TRUE(MyTheme::showsFocusRing(after));
  }
}
