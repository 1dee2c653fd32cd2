// The terminal window over real Qt windows, the real stand-in core and its real shells: tabs and
// their shared session, shortcuts, the close rules of tabs and the window, restoring kept
// terminals, the padding, and the clipboard notice.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <qcoro/qcorofuture.h>

#include "common/connect.h"
#include "common/terminal_window_args.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/popup_menu.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/terminal_window.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/session_ffi.h"
#include "models/terminal_connection_manager.h"
#include "models/terminal_model.h"
#include "terminal/terminal_view.h"
#include "window_fixture.h"

using nlohmann::json;

namespace {

QString screenText(TerminalModel &m) {
  const auto *t = m.terminal();
  return t->textBetween({t->firstLine(), 0}, {t->screenTop() + t->viewHeight() - 1, t->viewWidth()});
}

class TerminalWindowTest : public twtest::SubWindowTest {
 protected:
  TerminalWindowTest() : SubWindowTest(WindowType::Terminal, DesktopTerminalScreen::build) {}

  void SetUp() override {
    SubWindowTest::SetUp();
    ASSERT_TRUE(root.isValid());
    sim(json{{"cmd", "terminal_root"}, {"peer", "*"}, {"path", root.path().toStdString()}});
  }
  void beforeTearDown() override {
    for (int id : facility->subWindowIds())
      if (auto *p = tabPage(id)) {
        p->tryShowTabAuditDialogCloseCancelled = nullptr;
        p->controller().clear();
      }
  }

  TerminalTabPage *tabPage(int id) {
    auto *ctx = facility->contextOf(id);
    return ctx && ctx->window() ? ctx->window()->findChild<TerminalTabPage *>() : nullptr;
  }
  QStringList keys(TerminalTabPage *tabs) {
    QStringList out;
    for (const auto &t : tabs->controller().tabs()) out << t.key;
    return out;
  }
  QStringList labels(TerminalTabPage *tabs) {
    QStringList out;
    for (const auto &t : tabs->controller().tabs()) out << t.label;
    return out;
  }
  // A window with the first tab's terminal open and its prompt shown.
  TerminalTabPage *openReady(const json &params, int *win) {
    *win = openWindow(params);
    TerminalTabPage *tabs = tabPage(*win);
    if (!tabs) return nullptr;
    const QString key = tabs->controller().tabs().value(0).key;
    EXPECT_TRUE(waitOpened(tabs, key)) << key.toStdString();
    tabs->tryShowTabAuditDialogCloseCancelled = [](QString) -> QCoro::Task<bool> { co_return false; };
    return tabs;
  }
  bool waitOpened(TerminalTabPage *tabs, const QString &key) {
    return cvtest::waitUntil([&] {
      TerminalPage *p = tabs->pageOf(key);
      return p && p->model() && p->model()->opened() && p->model()->viewReady();
    });
  }
  // Types a line into the tab's terminal view, as the user does.
  void typeLine(TerminalTabPage *tabs, const QString &key, const QString &line) {
    TerminalPage *p = tabs->pageOf(key);
    ASSERT_NE(p, nullptr);
    tabs->controller().jumpToByKey(key);
    QTest::keyClicks(p->view(), line);
    QTest::keyClick(p->view(), Qt::Key_Return);
  }
  // A real shell echoes: on a loaded machine that can take seconds, so the wait is generous.
  bool shows(TerminalTabPage *tabs, const QString &key, const QString &text) {
    return cvtest::waitUntil(
        [&] {
          TerminalPage *p = tabs->pageOf(key);
          return p && p->model() && screenText(*p->model()).contains(text);
        },
        30000);
  }
  // The shell's prompt ("$ ", or "# " for the superuser) ends what the tab shows.
  bool showsPrompt(TerminalTabPage *tabs, const QString &key) {
    return cvtest::waitUntil(
        [&] {
          TerminalPage *p = tabs->pageOf(key);
          if (!p || !p->model()) return false;
          const QString text = screenText(*p->model()).trimmed();
          return text.endsWith(QLatin1Char('$')) || text.endsWith(QLatin1Char('#'));
        },
        30000);
  }
  std::vector<int> closedTerminals() {
    std::vector<int> out;
    for (auto &c : core().callsOf("session_close_terminal")) out.push_back(c.value("terminalId", -1));
    return out;
  }
  void setPersistent(TerminalTabPage *tabs, const QString &peer, bool on) {
    auto ffi = TerminalConnectionManager::getExistingConnection(ctxOf(win_), peer);
    ASSERT_TRUE(ffi);
    auto &bind = PlatformFFI::of(ctxOf(win_)).bind();
    if (bind.sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("terminal-persistent")) != on)
      cvtest::await(bind.sessionToggleOption(ffi->sessionId, QStringLiteral("terminal-persistent")));
    (void)tabs;
  }
  json terminals() { return sim(json{{"cmd", "terminals"}}).value("terminals", json::array()); }
  size_t liveShells(bool keptOnly) {
    size_t n = 0;
    for (const auto &t : terminals())
      if (t.value("state", std::string()) != "exited" && (!keptOnly || t.value("kept", false))) ++n;
    return n;
  }

  QTemporaryDir root;
  int win_ = -1;
};

TEST_F(TerminalWindowTest, TabsShareOnePeerSessionAndFollowTheirShell) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "111222333"}, {"password", "pw-secret-1"},
                                     {"connToken", "tok-secret-1"}},
                                    &win_);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(keys(tabs), QStringList{QStringLiteral("111222333_1")});
  EXPECT_EQ(labels(tabs), QStringList{QStringLiteral("111222333 #1")});
  EXPECT_EQ(tabs->nextTerminalId(), 2);
  EXPECT_TRUE(loggedContaining(QStringLiteral("[TerminalConnectionManager] Creating new terminal connection for peer 111222333")));
  EXPECT_TRUE(cvtest::waitUntil([&] {
    return ctxOf(win_).window()->windowTitle().startsWith(QStringLiteral("111222333"));
  })) << ctxOf(win_).window()->windowTitle().toStdString();

  // The terminal opened with the view's own size, and the shell runs in the sandbox folder.
  TerminalPage *first = tabs->pageOf(QStringLiteral("111222333_1"));
  auto opens = core().callsOf("session_open_terminal");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].value("terminalId", 0), 1);
  EXPECT_EQ(opens[0].value("rows", 0), first->model()->terminal()->viewHeight());
  EXPECT_EQ(opens[0].value("cols", 0), first->model()->terminal()->viewWidth());
  QFile marker(QDir(root.path()).filePath(QStringLiteral("marker.txt")));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  typeLine(tabs, QStringLiteral("111222333_1"), QStringLiteral("pwd; ls"));
  EXPECT_TRUE(shows(tabs, QStringLiteral("111222333_1"), QStringLiteral("marker.txt")))
      << screenText(*first->model()).toStdString();
  EXPECT_TRUE(shows(tabs, QStringLiteral("111222333_1"), QDir(root.path()).canonicalPath()));
  // What was typed is sent, and masked in the core's call log.
  for (const auto &c : core().callsOf("session_send_terminal_input"))
    EXPECT_EQ(c.value("data", std::string()).find("pwd"), std::string::npos) << c.dump();

  // Ctrl+Shift+T on the terminal: a second tab of the peer on the same session, opened at once.
  QTest::keyClick(first->view(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(keys(tabs), (QStringList{QStringLiteral("111222333_1"), QStringLiteral("111222333_2")}));
  EXPECT_EQ(labels(tabs).value(1), QStringLiteral("111222333 #2"));
  EXPECT_TRUE(waitOpened(tabs, QStringLiteral("111222333_2")));
  EXPECT_EQ(tabs->pageOf(QStringLiteral("111222333_2"))->ffi(), first->ffi());
  EXPECT_EQ(sessionsAdded("111222333"), 1u);
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ctxOf(win_), QStringLiteral("111222333")), 2);
  EXPECT_TRUE(cvtest::waitUntil([&] {
    auto *v = tabs->pageOf(QStringLiteral("111222333_2"))->view();
    return v && v->hasFocus();
  })) << "the new tab's terminal takes the keys";
  // The "New tab" button adds the third.
  QTest::mouseClick(tabs->newTabButton(), Qt::LeftButton);
  ASSERT_EQ(tabs->controller().length(), 3);
  EXPECT_EQ(keys(tabs).value(2), QStringLiteral("111222333_3"));
  EXPECT_EQ(ctxOf(win_).registry().find<FFI>(terminalConnectionTag(QStringLiteral("111222333"))), first->ffi());

  // `exit` in tab 2 ends its shell and closes only that tab.
  ASSERT_TRUE(waitOpened(tabs, QStringLiteral("111222333_2")));
  typeLine(tabs, QStringLiteral("111222333_2"), QStringLiteral("exit 3"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 2; }));
  EXPECT_EQ(keys(tabs), (QStringList{QStringLiteral("111222333_1"), QStringLiteral("111222333_3")}));
  EXPECT_TRUE(closedTerminals().empty()) << "an ended program needs no close";
  EXPECT_TRUE(cvtest::waitUntil(
      [&] { return TerminalConnectionManager::getTerminalCount(ctxOf(win_), QStringLiteral("111222333")) == 2; }));

  // Calls from other windows: active_session for the selected tab's peer only; bad new_terminal
  // arguments add nothing; secrets never reach the log.
  tabs->controller().jumpTo(0);
  EXPECT_EQ(call(win_, QStringLiteral("active_session"), QStringLiteral("111222333")), QVariant(true));
  EXPECT_EQ(call(win_, QStringLiteral("active_session"), QStringLiteral("111222")), QVariant(false));
  for (const QString &bad : {QStringLiteral("not json"), QStringLiteral("{\"id\": 5}"), QStringLiteral("{}"),
                             QStringLiteral("[1]"), QString()}) {
    logs.clear();
    call(win_, QStringLiteral("new_terminal"), bad);
    EXPECT_TRUE(loggedContaining(QStringLiteral("[TerminalTabPage] Failed to open a terminal tab"))) << bad.toStdString();
    EXPECT_EQ(tabs->controller().length(), 2) << bad.toStdString();
  }
  call(win_, QStringLiteral("new_terminal"),
       QString::fromStdString(json{{"id", "444555666"}, {"terminalId", 9}, {"password", "pw-secret-2"},
                                   {"connToken", "tok-secret-2"}}
                                  .dump()));
  EXPECT_EQ(keys(tabs).value(2), QStringLiteral("444555666_9"));
  EXPECT_EQ(tabs->nextTerminalId(), 4) << "a given id leaves the counter alone";
  EXPECT_EQ(call(win_, QStringLiteral("active_session"), QStringLiteral("444555666")), QVariant(true));
  EXPECT_EQ(call(win_, QStringLiteral("active_session"), QStringLiteral("111222333")), QVariant(false));
  EXPECT_TRUE(loggedContaining(QStringLiteral("[Remote Terminal] call new_terminal with args")));
  EXPECT_FALSE(loggedContaining(QStringLiteral("pw-secret"))) << "the password is masked";
  EXPECT_FALSE(loggedContaining(QStringLiteral("tok-secret"))) << "the connection token is masked";
  EXPECT_NE(ctxOf(win_).registry().find<FFI>(terminalConnectionTag(QStringLiteral("444555666"))), first->ffi());
}

TEST_F(TerminalWindowTest, TheCounterAndTheWindowShortcuts) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "my_peer"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(keys(tabs), QStringList{QStringLiteral("my_peer_1")});
  // Given ids raise the counter above them, never lower it.
  tabs->addNewTerminal(QStringLiteral("my_peer"), 5);
  EXPECT_EQ(tabs->nextTerminalId(), 6);
  tabs->addNewTerminal(QStringLiteral("my_peer"), 1);  // the open tab is selected
  EXPECT_EQ(tabs->nextTerminalId(), 6);
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(tabs->controller().selected(), 0);
  tabs->addNewTerminal(QStringLiteral("nobody"));  // no seed tab
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(keys(tabs), (QStringList{QStringLiteral("my_peer_1"), QStringLiteral("my_peer_5")}));

  // Each row: the keys pressed with the selection before, then whether the window took them and
  // the selection after. Extra modifiers do not matter.
  struct Row {
    const char *what;
    int selectedBefore;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool consumed;
    int selectedAfter;
  };
  const Row rows[] = {
      {"Alt+Left on the first tab is taken and does nothing", 0, Qt::Key_Left, Qt::AltModifier, true, 0},
      {"Alt+Right moves on", 0, Qt::Key_Right, Qt::AltModifier, true, 1},
      {"Alt+Right on the last tab is taken and does nothing", 1, Qt::Key_Right, Qt::AltModifier, true, 1},
      {"Ctrl+Alt+Left is Alt+Left", 1, Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier, true, 0},
      {"Ctrl+2 selects the second tab", 0, Qt::Key_2, Qt::ControlModifier, true, 1},
      {"Ctrl+3 with two tabs goes on to the terminal", 1, Qt::Key_3, Qt::ControlModifier, false, 1},
      {"Ctrl+1", 1, Qt::Key_1, Qt::ControlModifier, true, 0},
      {"plain keys go to the terminal", 0, Qt::Key_Left, Qt::NoModifier, false, 0},
  };
  for (const auto &r : rows) {
    tabs->controller().jumpTo(r.selectedBefore);
    QKeyEvent e(QEvent::KeyPress, r.key, r.mods);
    EXPECT_EQ(tabs->handleKeyEvent(&e), r.consumed) << r.what;
    EXPECT_EQ(tabs->controller().selected(), r.selectedAfter) << r.what;
  }
  // A release is never taken.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(tabs->handleKeyEvent(&release));

  // Through the real view: Ctrl+Shift+W closes the selected tab while there are two, and with one
  // tab the key goes on to the terminal.
  tabs->controller().jumpTo(1);
  QTest::keyClick(tabs->pageOf(QStringLiteral("my_peer_5"))->view(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 1; }));
  QKeyEvent closeLast(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(tabs->handleKeyEvent(&closeLast));
  cvtest::drainPendingTasks(50);
  EXPECT_EQ(tabs->controller().length(), 1);
  // Ctrl+Alt+Shift+T is still a new tab, with the next id.
  QTest::keyClick(tabs->pageOf(QStringLiteral("my_peer_1"))->view(), Qt::Key_T,
                  Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_EQ(keys(tabs).value(1), QStringLiteral("my_peer_6"));
}

TEST_F(TerminalWindowTest, ClosingTabsDecidesWhichRemoteTerminalsKeepRunning) {
  // Each row: the persistence switch, how tabs go, and which terminal ids get a close request.
  struct Row {
    const char *what;
    bool persistent;
    int tabs;
    bool allAtOnce;
    std::vector<int> closed;
  };
  const Row rows[] = {
      {"off, one of two closed", false, 2, false, {2}},
      {"off, window closed", false, 2, true, {1, 2}},
      {"on, one of two closed", true, 2, false, {2}},
      {"on, the last tab closed", true, 1, false, {}},
      {"on, window closed", true, 2, true, {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    sim(json{{"cmd", "reset"}});
    sim(json{{"cmd", "terminal_root"}, {"peer", "*"}, {"path", root.path().toStdString()}});
    sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", "enable-confirm-closing-tabs"}, {"value", "N"}});
    TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "222333444"}}, &win_);
    ASSERT_NE(tabs, nullptr);
    setPersistent(tabs, QStringLiteral("222333444"), r.persistent);
    for (int i = 1; i < r.tabs; ++i) {
      tabs->addNewTerminalForCurrentPeer();
      ASSERT_TRUE(waitOpened(tabs, QStringLiteral("222333444_") + QString::number(i + 1)));
    }
    core().clearCalls();
    std::weak_ptr<FFI> session = ctxOf(win_).registry().find<FFI>(terminalConnectionTag(QStringLiteral("222333444")));
    ASSERT_FALSE(session.expired());
    if (r.allAtOnce) {
      EXPECT_EQ(cvtest::await(windowCloseHookFuture(tabs->handleWindowCloseButton())), std::optional<bool>(true));
      EXPECT_EQ(tabs->controller().length(), 0);
      EXPECT_FALSE(tabs->windowClosing()) << "the flag goes once all tabs are gone";
    } else {
      const QString key = tabs->controller().tabs().last().key;
      EXPECT_TRUE(twtest::runTask(tabs->closeTab(key)));
      EXPECT_EQ(tabs->controller().length(), r.tabs - 1);
    }
    std::vector<int> closed = closedTerminals();
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, r.closed);
    cvtest::drainPendingTasks(200);
    // What is kept survives the session's end.
    const size_t kept = r.persistent ? (r.allAtOnce ? r.tabs : (r.tabs == 1 ? 1 : 0)) : 0;
    if (r.tabs == 1 || r.allAtOnce) {
      EXPECT_TRUE(cvtest::waitUntil([&] { return liveShells(true) == kept; })) << terminals().dump();
      // The peer's last tab gone, its session is given back, kept terminals or not.
      EXPECT_TRUE(cvtest::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return session.expired();
      })) << "session still held " << session.use_count() << " times";
    } else {
      EXPECT_FALSE(session.expired()) << "the other tab keeps it";
    }
    tabs->controller().clear();
    facility->setPreventClose(win_, false);
    facility->hide(win_);
    cvtest::drainPendingTasks(100);
  }
}

TEST_F(TerminalWindowTest, ACloseRunsOnceAndACancelledNoteKeepsTheTab) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "333444555"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  tabs->addNewTerminalForCurrentPeer();
  ASSERT_TRUE(waitOpened(tabs, QStringLiteral("333444555_2")));
  core().clearCalls();
  // The note is cancelled: tab and terminal stay.
  tabs->tryShowTabAuditDialogCloseCancelled = [](QString) -> QCoro::Task<bool> { co_return true; };
  EXPECT_TRUE(twtest::runTask(tabs->closeTab(QStringLiteral("333444555_2"))));
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_TRUE(closedTerminals().empty());
  // Two presses of the close button while the note is up: one close.
  int asked = 0;
  tabs->tryShowTabAuditDialogCloseCancelled = [&asked](QString) -> QCoro::Task<bool> {
    ++asked;
    co_await cv::sleepFor(50);
    co_return false;
  };
  auto first = twtest::startTask(tabs->closeTab(QStringLiteral("333444555_2")));
  auto second = twtest::startTask(tabs->closeTab(QStringLiteral("333444555_2")));
  EXPECT_TRUE(cvtest::waitUntil([&] { return *first && *second; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(closedTerminals(), std::vector<int>{2});
  EXPECT_EQ(tabs->controller().length(), 1);

  // onDestroy empties the window and leaves it open; a later tab follows the rules again.
  call(win_, QStringLiteral("onDestroy"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 0 && !tabs->windowClosing(); }));
  cvtest::drainPendingTasks(100);
  EXPECT_FALSE(ctxOf(win_).window()->isHidden());
  // Closing the last tab by its close button closes the window.
  call(win_, QStringLiteral("new_terminal"), QStringLiteral("{\"id\":\"333444555\"}"));
  ASSERT_EQ(tabs->controller().length(), 1);
  tabs->tryShowTabAuditDialogCloseCancelled = [](QString) -> QCoro::Task<bool> { co_return false; };
  EXPECT_TRUE(twtest::runTask(tabs->closeTab(tabs->controller().tabs().first().key)));
  EXPECT_TRUE(cvtest::waitUntil([&] { return ctxOf(win_).window()->isHidden(); }));
}

TEST_F(TerminalWindowTest, KeptTerminalsComeBackAsTabsInOrder) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "555666777"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  tabs->restoreInterval = std::chrono::milliseconds(20);
  // Only for a peer with a tab; only ids the window lacks, ascending.
  call(win_, QStringLiteral("restore_terminal_sessions"),
       QStringLiteral(R"({"peer_id":"999","persistent_sessions":[2]})"));
  EXPECT_TRUE(loggedContaining(QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer 999")));
  call(win_, QStringLiteral("restore_terminal_sessions"), QStringLiteral("{broken"));
  EXPECT_TRUE(loggedContaining(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ")));
  call(win_, QStringLiteral("restore_terminal_sessions"),
       QStringLiteral(R"({"peer_id":"555666777","persistent_sessions":[3,1,2,-1,0,"4"]})"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 3; }));
  EXPECT_EQ(keys(tabs), (QStringList{QStringLiteral("555666777_1"), QStringLiteral("555666777_2"),
                                     QStringLiteral("555666777_3")}));
  EXPECT_EQ(tabs->nextTerminalId(), 4);
  // Without a peer, the selected tab's peer; at most 32 at once.
  json many = json::array();
  for (int i = 1; i <= 60; ++i) many.push_back(i);
  call(win_, QStringLiteral("restore_terminal_sessions"),
       QString::fromStdString(json{{"persistent_sessions", many}}.dump()));
  // 29 more shells start one after the other: minutes on a loaded machine, a second on a quiet one.
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 32; }, 180000));
  cvtest::drainPendingTasks(100);
  EXPECT_EQ(tabs->controller().length(), 32);
}

TEST_F(TerminalWindowTest, KeptTerminalsReturnWithTheirOutputWhenThePeerIsOpenedAgain) {
  sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", "enable-confirm-closing-tabs"}, {"value", "N"}});
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "666777888"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  tabs->restoreInterval = std::chrono::milliseconds(20);
  setPersistent(tabs, QStringLiteral("666777888"), true);
  tabs->addNewTerminalForCurrentPeer();
  tabs->addNewTerminalForCurrentPeer();
  ASSERT_TRUE(waitOpened(tabs, QStringLiteral("666777888_3")));
  // Output that comes while nobody is attached is kept for the next one. The line is typed once the
  // shell shows its prompt: before, the terminal echoes keys as they come and the prompt can land
  // in the middle of the echoed line.
  ASSERT_TRUE(showsPrompt(tabs, QStringLiteral("666777888_3")));
  typeLine(tabs, QStringLiteral("666777888_3"), QStringLiteral("sleep 1; echo third-$((40+2))"));
  ASSERT_TRUE(shows(tabs, QStringLiteral("666777888_3"), QStringLiteral("sleep 1;")));
  EXPECT_EQ(cvtest::await(windowCloseHookFuture(tabs->handleWindowCloseButton())), std::optional<bool>(true));
  EXPECT_TRUE(closedTerminals().empty());
  cvtest::drainPendingTasks(200);  // the removed pages let go of the session
  EXPECT_TRUE(cvtest::waitUntil([&] { return liveShells(true) == 3; })) << terminals().dump();
  cvtest::drainPendingTasks(1200);

  // A new window for the peer: tab 1 reattaches, and 2 and 3 come back with their output.
  facility->setPreventClose(win_, false);
  facility->hide(win_);
  int again = -1;
  TerminalTabPage *reopened = openReady({{"type", 5}, {"id", "666777888"}}, &again);
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(cvtest::waitUntil([&] { return reopened->controller().length() == 3; }));
  ASSERT_TRUE(waitOpened(reopened, QStringLiteral("666777888_3")));
  EXPECT_TRUE(shows(reopened, QStringLiteral("666777888_3"), QStringLiteral("third-42")));
  // Also what they showed before the window closed: the user sees where each shell was, the
  // typed line and a quiet tab's prompt (restored tabs came back blank but for the newest output).
  EXPECT_TRUE(shows(reopened, QStringLiteral("666777888_3"), QStringLiteral("sleep 1; echo third")));
  ASSERT_TRUE(waitOpened(reopened, QStringLiteral("666777888_2")));
  EXPECT_TRUE(showsPrompt(reopened, QStringLiteral("666777888_2")));
  reopened->controller().clear();
}

TEST_F(TerminalWindowTest, WholeRowsAreCentredInThePage) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "777888999"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  TerminalPage *page = tabs->pageOf(QStringLiteral("777888999_1"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->cellHeight());
  const int cell = static_cast<int>(*page->cellHeight());
  // A height that leaves 5 px below the last whole row: 2 px above the first.
  QWidget *viewport = page->view()->viewport();
  const int base = viewport->height();
  const int target = (base / cell) * cell + cell + 5;
  ctxOf(win_).window()->resize(900, ctxOf(win_).window()->height() + (target - base));
  EXPECT_TRUE(cvtest::waitUntil([&] { return viewport->height() == target; })) << viewport->height() << " vs " << target;
  EXPECT_TRUE(cvtest::waitUntil([&] { return page->view()->padding().top() == 2; })) << page->view()->padding().top();
  EXPECT_EQ(page->view()->padding().left(), 5);
  EXPECT_EQ(page->model()->terminal()->viewHeight(), target / cell);
}

TEST_F(TerminalWindowTest, TheClipboardNoticeAsksOnceAndRemembersTheAnswer) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "888999000"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  QStringList written;
  tabs->clipboardWriter = [&written](const QString &text) {
    written << text;
    return QtFuture::makeReadyFuture(true);
  };
  auto &bind = PlatformFFI::of(ctxOf(win_)).bind();
  const QString option = QStringLiteral("allow-terminal-clipboard-write");
  const QString key = QStringLiteral("888999000_1");
  // Two writes in quick succession: one consent notice, standing for the second text.
  typeLine(tabs, key, QStringLiteral("printf '\\033]52;c;aGk=\\a'; printf '\\033]52;c;dHdv\\a'"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabs->notice()->isVisible(); }));
  EXPECT_EQ(tabs->notice()->negativeButton()->text(), QStringLiteral("Decline"));
  EXPECT_EQ(tabs->notice()->positiveButton()->text(), QStringLiteral("Enable"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->coordinator().current() && tabs->coordinator().current()->text == QStringLiteral("two"); }));
  QTest::mouseClick(tabs->notice()->positiveButton(), Qt::LeftButton);
  EXPECT_TRUE(cvtest::waitUntil([&] { return !tabs->notice()->isVisible(); }));
  EXPECT_EQ(written, QStringList{QStringLiteral("two")});
  EXPECT_EQ(bind.mainGetLocalOption(option), QStringLiteral("Y"));

  // Declined: "N" is stored and later writes are refused without a notice.
  cvtest::await(bind.mainSetLocalOption(option, QString()));
  typeLine(tabs, key, QStringLiteral("printf '\\033]52;c;aGk=\\a'"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabs->notice()->isVisible(); }));
  QTest::mouseClick(tabs->notice()->negativeButton(), Qt::LeftButton);
  EXPECT_TRUE(cvtest::waitUntil([&] { return !tabs->notice()->isVisible(); }));
  EXPECT_EQ(bind.mainGetLocalOption(option), QStringLiteral("N"));
  typeLine(tabs, key, QStringLiteral("printf '\\033]52;c;aGk=\\a'; echo after-write"));
  ASSERT_TRUE(shows(tabs, key, QStringLiteral("after-write")));
  cvtest::drainPendingTasks(100);
  EXPECT_FALSE(tabs->notice()->isVisible());
  EXPECT_EQ(written.size(), 1);

  // A notice for one tab goes with that tab, not with another.
  cvtest::await(bind.mainSetLocalOption(option, QString()));
  tabs->addNewTerminalForCurrentPeer();
  ASSERT_TRUE(waitOpened(tabs, QStringLiteral("888999000_2")));
  typeLine(tabs, key, QStringLiteral("printf '\\033]52;c;aGk=\\a'"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabs->notice()->isVisible(); }));
  EXPECT_TRUE(twtest::runTask(tabs->closeTab(QStringLiteral("888999000_2"))));
  EXPECT_TRUE(tabs->notice()->isVisible());
  EXPECT_TRUE(twtest::runTask(tabs->closeTab(key)));
  EXPECT_FALSE(tabs->notice()->isVisible());
  EXPECT_FALSE(tabs->coordinator().isShowing());
}

}  // namespace

namespace {

TEST_F(TerminalWindowTest, CancellingConnectingClosesTheWholeWindow) {
  // A peer that never answers: the first tab waits behind "Connecting...".
  ASSERT_TRUE(sim(json{{"cmd", "peer"}, {"peer", "999000111"}, {"quiet", true}})["ok"]);
  win_ = openWindow({{"type", 5}, {"id", "999000111"}});
  TerminalTabPage *tabs = tabPage(win_);
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return labelWithText(win_, QStringLiteral("Connecting...")) != nullptr; }));
  // A second tab of the same peer joins the session.
  tabs->addNewTerminalForCurrentPeer();
  ASSERT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(sessionsAdded("999000111"), 1u);
  QPushButton *cancel = buttonWithText(win_, QStringLiteral("Cancel"));
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 0 && ctxOf(win_).window()->isHidden(); }));
}

}  // namespace

TEST_F(TerminalWindowTest, OnlyTheAdministratorRequestOpensAnAdministratorTerminal) {
  WindowEnv::of(mainContext).currentDesktopType = DesktopType::main;
  auto adminOf = [&](const std::string &peer) -> std::optional<bool> {
    for (const auto &s : sim(json{{"cmd", "sessions"}}).value("sessions", json::array()))
      if (s.value("peer", std::string()) == peer && s.contains("admin"))
        return s.value("admin", false);
    return std::nullopt;
  };
  auto opened = [&](const std::string &peer) { return cvtest::waitUntil([&] { return adminOf(peer).has_value(); }); };
  // A terminal window that is already open makes the next requests wait for its answer first.
  ASSERT_TRUE(twtest::runTask(openTerminal(mainContext, QStringLiteral("term-base"))));
  ASSERT_TRUE(opened("term-base"));
  // An administrator terminal is requested; while it is pending a plain one is requested too.
  auto admin = twtest::startTask(openTerminal(mainContext, QStringLiteral("term-admin"), {}, true));
  auto plainMeanwhile = twtest::startTask(openTerminal(mainContext, QStringLiteral("term-plain")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return *admin && *plainMeanwhile; }));
  ASSERT_TRUE(opened("term-admin"));
  ASSERT_TRUE(opened("term-plain"));
  ASSERT_TRUE(twtest::runTask(openTerminal(mainContext, QStringLiteral("term-later"))));
  ASSERT_TRUE(opened("term-later"));
  EXPECT_EQ(adminOf("term-base"), false);
  EXPECT_EQ(adminOf("term-admin"), true);
  EXPECT_EQ(adminOf("term-plain"), false);
  EXPECT_EQ(adminOf("term-later"), false);
  EXPECT_EQ(PlatformFFI::of(mainContext).bind().mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());
}

// The first tab opens behind "Connecting..."; once the prompt shows, what the user types goes to
// the shell without a click into the terminal first.
TEST_F(TerminalWindowTest, TypingRightAfterTheWindowOpensReachesTheShell) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "111222333"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  const QString key = QStringLiteral("111222333_1");
  ASSERT_TRUE(showsPrompt(tabs, key));
  TerminalPage *first = tabs->pageOf(key);
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == first->view(); }))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("echo typed-$((6*7))"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(shows(tabs, key, QStringLiteral("typed-42"))) << screenText(*first->model()).toStdString();
}

// The tab bar draws its icons in one colour: the selected tab's solid terminal keeps its prompt
// as a cut-out (painted white, it was tinted over and the tab showed a plain blot).
TEST_F(TerminalWindowTest, TheSelectedTabsIconKeepsItsPrompt) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "111222333"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  tabs->addNewTerminalForCurrentPeer();
  ASSERT_EQ(tabs->controller().length(), 2);
  tabs->controller().jumpToByKey(QStringLiteral("111222333_1"));
  auto iconOf = [&](const QString &key) {
    // A strip rebuilt leaves its old items hidden until they are deleted.
    for (auto *tab : ctxOf(win_).window()->findChildren<QWidget *>(QStringLiteral("cvTab_") + key))
      for (auto *l : tab->isVisible() ? tab->findChildren<QLabel *>() : QList<QLabel *>())
        if (!l->pixmap().isNull()) return l->pixmap().toImage();
    return QImage();
  };
  // On the 18-pixel icon: a point of the prompt's underline, and one of the screen's body.
  const QPoint underline(11, 11), body(14, 6);
  // The strip redraws its tabs after the selection has changed.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    const QImage i = iconOf(QStringLiteral("111222333_1"));
    return !i.isNull() && qAlpha(i.pixel(body)) > 200;
  }));
  const QImage selected = iconOf(QStringLiteral("111222333_1"));
  const QImage unselected = iconOf(QStringLiteral("111222333_2"));
  ASSERT_FALSE(unselected.isNull());
  EXPECT_GT(qAlpha(selected.pixel(body)), 200);
  EXPECT_LT(qAlpha(selected.pixel(underline)), 60) << "the prompt is cut out of the solid screen";
  EXPECT_LT(qAlpha(unselected.pixel(body)), 60);
  EXPECT_GT(qAlpha(unselected.pixel(underline)), 120) << "the outline's prompt is drawn";
}

// The tab menu's rows share one text size: the switch took the window font's point size as pixels
// and its label came out smaller than the "New tab" above it.
TEST_F(TerminalWindowTest, TheTabMenuRowsShareOneTextSize) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "111222333"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  QWidget *window = ctxOf(win_).window();
  auto closed = showMenu(window, tabs->tabMenu(QStringLiteral("111222333_1"), {}), QRect(10, 10, 1, 1));
  QWidget *menu = openPopupBarrier(window);
  ASSERT_NE(menu, nullptr);
  QMap<QString, int> sizes;
  for (QLabel *l : menu->findChildren<QLabel *>())
    if (!l->text().isEmpty()) sizes[l->text()] = QFontInfo(l->font()).pixelSize();
  ASSERT_TRUE(sizes.contains(QStringLiteral("New tab")));
  ASSERT_TRUE(sizes.contains(QStringLiteral("Keep terminal sessions on disconnect")));
  EXPECT_EQ(sizes[QStringLiteral("Keep terminal sessions on disconnect")], sizes[QStringLiteral("New tab")]);
  EXPECT_EQ(sizes[QStringLiteral("New tab")], QFontInfo(window->font()).pixelSize());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(closed.isFinished());
}

namespace {

// The keys come back to the selected tab's terminal after each transient of the window: the
// clipboard notice's Enable and Decline, and the tab menu closed with Escape. Typed right after,
// they reach the shell.
TEST_F(TerminalWindowTest, TypingRightAfterANoticeOrTheTabMenuReachesTheShell) {
  TerminalTabPage *tabs = openReady({{"type", 5}, {"id", "777888999"}}, &win_);
  ASSERT_NE(tabs, nullptr);
  tabs->clipboardWriter = [](const QString &) { return QtFuture::makeReadyFuture(true); };
  const QString key = QStringLiteral("777888999_1");
  TerminalPage *page = tabs->pageOf(key);
  ASSERT_TRUE(showsPrompt(tabs, key));
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == page->view(); }));
  auto &bind = PlatformFFI::of(ctxOf(win_)).bind();
  const QString option = QStringLiteral("allow-terminal-clipboard-write");
  // Types into whatever has the keys, as the keyboard does.
  auto typeNow = [&](const QString &line) {
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "the keys reach nothing";
    QTest::keyClicks(focus, line);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  };
  struct Row {
    const char *what;
    bool enable;
  };
  int n = 0;
  for (const Row &r : {Row{"Enable", true}, Row{"Decline", false}}) {
    SCOPED_TRACE(r.what);
    cvtest::await(bind.mainSetLocalOption(option, QString()));
    typeLine(tabs, key, QStringLiteral("printf '\\033]52;c;aGk=\\a'"));
    ASSERT_TRUE(cvtest::waitUntil([&] { return tabs->notice()->isVisible(); }));
    QPushButton *button = r.enable ? tabs->notice()->positiveButton() : tabs->notice()->negativeButton();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !tabs->notice()->isVisible(); }));
    cvtest::waitUntil([&] { return QApplication::focusWidget() == page->view(); });
    const QString marker = QStringLiteral("after-notice-%1").arg(++n);
    typeNow(QStringLiteral("echo after-notice-$((%1))").arg(n));
    EXPECT_TRUE(shows(tabs, key, marker)) << screenText(*page->model()).toStdString();
  }

  // The tab menu, opened with the right button on the tab and closed with Escape.
  QWidget *tab = nullptr;
  for (QWidget *w : ctxOf(win_).window()->findChildren<QWidget *>(QStringLiteral("cvTab_") + key))
    if (w->isVisible()) tab = w;
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(tab, Qt::RightButton, {}, tab->rect().center());
  QWidget *menu = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (menu = openPopupBarrier(ctxOf(win_).window())) != nullptr; }));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(cvtest::waitUntil([&] { return openPopupBarrier(ctxOf(win_).window()) == nullptr; }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == page->view(); }))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  typeNow(QStringLiteral("echo after-m''enu"));
  EXPECT_TRUE(shows(tabs, key, QStringLiteral("after-menu"))) << screenText(*page->model()).toStdString();
}

// With a password-protected peer the password box waits over the tab pages only: the tab strip's
// "+" and the window's shortcuts still add tabs, and a busy box never covers the password box,
// whichever came first.
TEST_F(TerminalWindowTest, ThePasswordBoxLeavesTheStripAndShortcutsAndIsNeverCovered) {
  ASSERT_TRUE(sim(json{{"cmd", "peer"}, {"peer", "321321321"}, {"password", "let-me-in"}})["ok"]);
  win_ = openWindow({{"type", 5}, {"id", "321321321"}});
  TerminalTabPage *tabs = tabPage(win_);
  ASSERT_NE(tabs, nullptr);
  QWidget *window = ctxOf(win_).window();
  // The session shows a dialog before the page's first frame asks for the busy box: the race that
  // put "Connecting..." over the password box.
  TerminalPage *first = tabs->pageOf(QStringLiteral("321321321_1"));
  ASSERT_NE(first, nullptr);
  QLineEdit *password = nullptr;
  auto passwordBox = [&] {
    for (QLineEdit *e : window->findChildren<QLineEdit *>())
      if (e->isVisible() && e->echoMode() == QLineEdit::Password) return e;
    return static_cast<QLineEdit *>(nullptr);
  };
  ASSERT_TRUE(cvtest::waitUntil([&] { return (password = passwordBox()) != nullptr; }, 30000));
  cvtest::drainPendingTasks(100);
  EXPECT_EQ(labelWithText(win_, QStringLiteral("Connecting...")), nullptr) << "the busy box covers the password box";
  // What the pointer reaches at the password box's centre is the box itself.
  const QPoint centre = password->mapTo(window, password->rect().center());
  QWidget *hit = window->childAt(centre);
  EXPECT_TRUE(hit == password || password->isAncestorOf(hit)) << (hit ? hit->metaObject()->className() : "nothing");

  // Ctrl+Shift+T typed into the password box adds a tab.
  password->setFocus();
  QTest::keyClick(password, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_TRUE(password->text().isEmpty());
  // The "+" takes the pointer where the user sees it.
  QWidget *plus = tabs->newTabButton();
  ASSERT_NE(plus, nullptr);
  const QPoint at = plus->mapTo(window, plus->rect().center());
  QWidget *under = window->childAt(at);
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window, at));
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 3; }));
}

// Whichever comes first, the busy box or the session's dialog, the busy box never ends up over the
// dialog: here the dialog is already up when the page asks for the busy box.
TEST_F(TerminalWindowTest, ABusyBoxAskedAfterASessionDialogStaysAway) {
  ASSERT_TRUE(sim(json{{"cmd", "peer"}, {"peer", "654654654"}, {"quiet", true}})["ok"]);
  win_ = openWindow({{"type", 5}, {"id", "654654654"}});
  TerminalTabPage *tabs = tabPage(win_);
  ASSERT_NE(tabs, nullptr);
  TerminalPage *first = tabs->pageOf(QStringLiteral("654654654_1"));
  ASSERT_NE(first, nullptr);
  // Before the page's first frame (its busy box), the session already shows a question.
  sessionDialogs(*first->ffi()).show(
      [](std::function<void()>, OverlayDialogManager::Close, QWidget *) -> QWidget * {
        return new QLabel(QStringLiteral("A question of the session"));
      },
      {});
  ASSERT_NE(labelWithText(win_, QStringLiteral("A question of the session")), nullptr);
  cvtest::drainPendingTasks(200);
  EXPECT_EQ(labelWithText(win_, QStringLiteral("Connecting...")), nullptr);
  sessionDialogs(*first->ffi()).dismissAll();
}

}  // namespace
