// The terminal model against the stand-in core: the real shell behind a terminal session, the
// answers of the core as the model reads them, held input and output, persistence and replays.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "../session/session_fixture.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/terminal_model.h"
#include "window_env.h"

using namespace sessiontest;

namespace {

// The range starts at firstLine() rather than screenTop(), so rows above the visible screen count
// too and a test still finds text that has scrolled up. It ends at the last row of the view.
QString shownText(TerminalModel &m) {
  const auto *t = m.terminal();
  return t->textBetween({t->firstLine(), 0}, {t->screenTop() + t->viewHeight() - 1, t->viewWidth()});
}

// Joins the held chunks in arrival order, so a test can compare the text without caring how it was
// split. The result is empty when nothing is held.
QString heldText(TerminalModel &m) {
  QString all;
  for (const auto &c : m.outputChunks()) all += c;
  return all;
}

// Collects the model's own log lines for as long as it lives. The sink captures this object's
// address, so the destructor must remove it, and an instance must stay where it was built: a copy
// would remove the same id a second time. Lines logged before construction are not seen, so create
// it before the step under test.
struct TerminalLog {
  QStringList lines;
  int id;
  TerminalLog() {
    id = cv::addLogSink([this](const QString &l) {
      if (l.startsWith(QStringLiteral("[TerminalModel]"))) lines << l;
    });
  }
  ~TerminalLog() { cv::removeLogSink(id); }
  // Matches a whole line, prefix included. For messages with a variable ending, search lines
  // directly.
  bool has(const QString &l) const { return lines.contains(l); }
};

TEST(TerminalModelReaders, AnswersAreReadTolerantly) {
  struct Case {
    json event;
    int id;
    int exitCode;
    bool success;
  };
  // Numbers may arrive as numbers or as text: "7" gives 7 and "-2" gives -2. What is not a whole
  // number, such as "x7", 1.5, null or a missing key, falls back to 0. Success takes a boolean or
  // the word true in any case, so the number 1 counts as false.
  const Case cases[] = {
      {{{"terminal_id", 7}, {"exit_code", 3}, {"success", true}}, 7, 3, true},
      {{{"terminal_id", "7"}, {"exit_code", "-2"}, {"success", "TRUE"}}, 7, -2, true},
      {{{"terminal_id", "x7"}, {"exit_code", 1.5}, {"success", 1}}, 0, 0, false},
      {json::object(), 0, 0, false},
      {{{"terminal_id", nullptr}, {"success", "false"}}, 0, 0, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(c.event), c.id) << c.event.dump();
    EXPECT_EQ(TerminalModel::getExitCodeFromEvt(c.event), c.exitCode) << c.event.dump();
    EXPECT_EQ(TerminalModel::getSuccessFromEvt(c.event), c.success) << c.event.dump();
  }
}

TEST(TerminalModelOutput, OutputBeforeTheViewHasASizeKeepsTheNewestWholeChunks) {
  {
    // No session is given and the view is never sized, so all output stays in the held buffer
    // where the test can read it.
    TerminalModel m(nullptr, 1);
    // One chunk of 1808 + 8192 = 10000 characters exceeds the 8192 limit on its own. It cannot be
    // dropped whole without losing everything, so its front is cut and just the b part remains.
    const QString big = QString(1808, QLatin1Char('a')) + QString(8192, QLatin1Char('b'));
    m.handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", big.toUtf8().toBase64().toStdString()}});
    EXPECT_EQ(m.bufferedOutputLength(), 8192);
    EXPECT_EQ(heldText(m), QString(8192, QLatin1Char('b')));
  }
  {
    TerminalModel m(nullptr, 1);
    auto data = [&](int n, char c) {
      m.handleTerminalResponse(
          {{"terminal_id", 1}, {"type", "data"}, {"data", QByteArray(n, c).toBase64().toStdString()}});
    };
    data(5000, 'x');
    // 5000 + 4000 = 9000 is over 8192, so the older chunk goes as a whole. Trimming by length
    // would have left 4192 x characters in front of the y characters.
    data(4000, 'y');
    EXPECT_EQ(heldText(m), QString(4000, QLatin1Char('y')));
    // Once the view has a size the held output is written, and later output goes straight in.
    m.terminal()->resize(100, 50, 8, 16);
    // The model becomes ready some time after the resize, so the test has to wait before it checks
    // that the buffer was emptied.
    ASSERT_TRUE(cvtest::waitUntil([&] { return m.viewReady(); }));
    EXPECT_EQ(m.bufferedOutputLength(), 0);
    // The view is 100 columns wide, so a run of 100 y characters is one full row; the 4000 held
    // characters fill 40 of the 50 rows.
    EXPECT_TRUE(shownText(m).contains(QString(100, QLatin1Char('y'))));
    // A character whose bytes arrive in two answers is shown whole.
    const QByteArray word = QStringLiteral("\r\nsplit \u00e9t\u00e9 end").toUtf8();
    // The accented letter is the bytes C3 A9 in UTF-8. Cutting at A9 leaves C3 at the end of the
    // first answer, so the decoder has to carry it over to the next one.
    const qsizetype cut = word.indexOf('\xa9');  // between the two bytes of the first accented letter
    m.handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", word.left(cut).toBase64().toStdString()}});
    m.handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", word.mid(cut).toBase64().toStdString()}});
    EXPECT_TRUE(shownText(m).contains(QStringLiteral("split \u00e9t\u00e9 end")));
    // Decoding each answer by itself would turn the two stray halves into replacement characters.
    EXPECT_FALSE(shownText(m).contains(QChar(QChar::ReplacementCharacter)));
    m.dispose();
    m.dispose();  // twice is harmless
  }
}

TEST(TerminalModelOutput, BadAnswersShowALineOrNothingAndNeverCrash) {
  TerminalModel m(nullptr, 2);
  TerminalLog log;
  bool closedTab = false;
  m.onTerminalClosed = [&] { closedTab = true; };
  // Text that is not valid base64 is taken as it stands, which is why it appears unchanged in the
  // expected text below.
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "data"}, {"data", "%%not base64%%"}});
  // An array is read as byte values: 104 and 105 are "hi".
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "data"}, {"data", json::array({104, 105})}});
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "data"}, {"data", 42}});
  // 300 does not fit in a byte. The failure is logged and the model goes on to handle the next
  // answer.
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "data"}, {"data", json::array({300})}});
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "strange"}});
  m.handleTerminalResponse({{"terminal_id", 3}, {"type", "error"}, {"message", "not mine"}});
  // A failed opening arrives as an opened answer with success false; its message becomes the
  // reason shown.
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "opened"}, {"success", false}, {"message", "No shell"}});
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "error"}});
  // Without an exit code the closing line reports 0, and the close callback still runs.
  m.handleTerminalResponse({{"terminal_id", 2}, {"type", "closed"}});
  // The view has no size, so every line shown is still in the held buffer. Comparing the whole
  // text also proves that the number, the bad byte, the unknown type and the answer for terminal 3
  // added nothing.
  EXPECT_EQ(heldText(m), QStringLiteral("%%not base64%%hiFailed to open terminal: No shell\r\n\r\nTerminal error: Unknown "
                                        "error\r\n\r\nTerminal closed with exit code: 0\r\n"));
  EXPECT_TRUE(closedTab);
  EXPECT_FALSE(m.opened());
  EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Unknown data type: number")));
  EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Ignoring event for terminal 3 (not mine)")));
  // The text after the colon depends on the error raised, so only the start of the line is
  // compared.
  EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const QString &l) {
    return l.startsWith(QStringLiteral("[TerminalModel] Failed to process terminal data: "));
  }));
}

// ---- against the core ----

class TerminalModelTest : public QuietPeerTest {
 protected:
  TerminalModelTest() : QuietPeerTest(QStringLiteral("term-quiet")) {}
  // A terminal model of a quiet session whose view has a size.
  std::shared_ptr<TerminalModel> quietModel(Window &w, int id = 1) {
    // The session is kept in the fixture so that inputs() can look up its calls and TearDown() can
    // close it. Call this once per test: a second call would replace the first session without
    // closing it.
    ffi_ = startQuiet(w.ctx);
    auto m = std::make_shared<TerminalModel>(ffi_, id);
    ffi_->registerTerminalModel(id, m);
    m->terminal()->resize(80, 24, 8, 16);
    EXPECT_TRUE(cvtest::waitUntil([&] { return m->viewReady(); }));
    return m;
  }
  // Lists the input calls recorded for this session, in order. The data is masked there, so tests
  // rely on the number of calls, not on what was typed.
  std::vector<QString> inputs() {
    std::vector<QString> out;
    for (const auto &c : callsFor("session_send_terminal_input", ffi_->sessionId))
      out.push_back(QString::fromStdString(c["data"].get<std::string>()));
    return out;
  }
  // Hands the model a successful opened answer directly, without waiting for the peer. Keys in
  // extra are added and replace those of the same name.
  void opened(TerminalModel &m, json extra = json::object()) {
    json e = {{"terminal_id", m.terminalId}, {"type", "opened"}, {"success", true}};
    e.update(extra);
    m.handleTerminalResponse(e);
  }
  void TearDown() override {
    // The session is closed before the base class tears down what it runs on. The check covers a
    // test that stopped before a session was started.
    if (ffi_) run(ffi_->close());
    QuietPeerTest::TearDown();
  }
  std::shared_ptr<FFI> ffi_;
};

TEST_F(TerminalModelTest, InputWaitsForTheOpenedAnswer) {
  Window &w = window(1, DesktopType::terminal);
  auto m = quietModel(w);
  TerminalLog log;
  m->terminal()->textInput(QStringLiteral("a"));
  m->terminal()->textInput(QStringLiteral("b"));
  EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Terminal not opened yet, buffering input")));
  EXPECT_TRUE(inputs().empty());
  // Each piece of input is held as its own entry, so two keys later become two calls rather than
  // one joined call.
  EXPECT_EQ(m->pendingInput().size(), 2u);
  opened(*m);
  ASSERT_TRUE(cvtest::waitUntil([&] { return inputs().size() == 2; }));
  // Typed input is never written to the log of calls.
  EXPECT_EQ(inputs()[0], QStringLiteral("***"));
  // With the terminal open and nothing left waiting, a new key goes out without being held, as the
  // third call.
  m->terminal()->textInput(QStringLiteral("c"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return inputs().size() == 3; }));
}

TEST_F(TerminalModelTest, ReplayedOutputGetsNoSecondAutomaticReply) {
  Window &w = window(1, DesktopType::terminal);
  auto m = quietModel(w);
  // The flag marks the next data answer as a replay of old output.
  opened(*m, {{"replay_terminal_output", true}});
  // ESC [6n asks a terminal for its cursor position, and the emulator replies as if the reply had
  // been typed. When the request is replayed, the shell got its reply long ago and would read a
  // second one as input.
  const std::string statusQuery = QByteArray("\x1b[6n").toBase64().toStdString();
  m->handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", statusQuery}});
  // A call that must not happen cannot be waited for, so a late reply is given 100 ms to show up
  // before the check.
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(inputs().empty());
  m->handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", statusQuery}});
  // Only the second query is answered (the answer itself is masked in the log of calls).
  ASSERT_TRUE(cvtest::waitUntil([&] { return inputs().size() == 1; }));
  // Gives a delayed reply to the first query time to appear, which would raise the count to 2.
  cvtest::drainPendingTasks(100);
  EXPECT_EQ(inputs().size(), 1u);
}

TEST_F(TerminalModelTest, PersistentTerminalsWithoutATabAreRestoredInThisWindow) {
  Window &w = window(1, DesktopType::terminal);
  // The restore request is addressed to the model's current window, and the filter below accepts
  // requests to window 1.
  WindowEnv::of(w.ctx).currentWindowId = 1;
  auto m = quietModel(w);
  auto restoreCalls = [&] {
    QStringList out;
    for (const auto &c : facility->calls)
      if (c.method == QStringLiteral("restore_terminal_sessions") && c.to == 1) out << c.argument.toString();
    return out;
  };
  // Id 1 already has its tab, 0 and -4 are not positive and "5" is text, so 2 and 3 remain. With
  // the 40 ids from 100 to 139 that makes 42, of which the first 32 are sent: 2, 3 and 100 to 129.
  json many = json::array({1, 2, 3, 0, -4, "5"});
  for (int i = 100; i < 140; ++i) many.push_back(i);
  opened(*m, {{"persistent_sessions", many}});
  ASSERT_EQ(restoreCalls().size(), 1);
  const json sent = json::parse(restoreCalls()[0].toStdString());
  EXPECT_EQ(sent["peer_id"], "term-quiet");
  ASSERT_EQ(sent["persistent_sessions"].size(), 32u);  // only real ids, at most 32
  EXPECT_EQ(sent["persistent_sessions"][0], 2);
  EXPECT_EQ(sent["persistent_sessions"][1], 3);
  EXPECT_EQ(sent["persistent_sessions"][2], 100);
  facility->calls.clear();
  // The only kept terminal is the model's own, so no request is sent at all, not even one with an
  // empty list.
  opened(*m, {{"persistent_sessions", json::array({1})}});
  EXPECT_TRUE(restoreCalls().isEmpty());
}

TEST_F(TerminalModelTest, OpenAndCloseGiveUpAfterTheirTimeOuts) {
  Window &w = window(1, DesktopType::terminal);
  auto m = quietModel(w);
  TerminalLog log;
  run(m->closeTerminal());  // never opened: no call
  EXPECT_TRUE(callsFor("session_close_terminal", ffi_->sessionId).empty());
  // With a limit of zero the wait ends before the quiet peer could answer. The failure is reported
  // both in the terminal and in the log.
  m->openTimeout = std::chrono::milliseconds(0);
  run(m->openTerminal());
  EXPECT_TRUE(shownText(*m).contains(QStringLiteral("Failed to open terminal: Connection timeout")));
  EXPECT_TRUE(log.has(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: sessionOpenTerminal timed out "
                                     "after 0 seconds")));
  // The model still accepts an opened answer after the time-out. It is needed here because closing
  // calls the core only for an open terminal.
  opened(*m);
  m->closeTimeout = std::chrono::milliseconds(0);
  run(m->closeTerminal());
  // The terminal counts as closed even though no answer came, and the core was asked exactly once.
  EXPECT_FALSE(m->opened());
  EXPECT_EQ(callsFor("session_close_terminal", ffi_->sessionId).size(), 1u);
}

TEST_F(TerminalModelTest, ClipboardWritesFollowTheOptionAndTheSessionPermission) {
  Window &w = window(1, DesktopType::terminal);
  auto m = quietModel(w);
  std::vector<QString> blocked, written;
  m->onClipboardWriteBlocked = [&](const QString &t) { blocked.push_back(t); };
  m->onClipboardWriteSucceeded = [&](const QString &t) { written.push_back(t); };
  // ESC ]52;c; asks the terminal to put base64 text on the clipboard; aGk= is "hi" and the bell
  // byte ends the request. The whole sequence is encoded once more because data answers carry
  // base64.
  const std::string request = QByteArray("\x1b]52;c;aGk=\x07").toBase64().toStdString();
  auto send = [&] { m->handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", request}}); };
  ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "allow-terminal-clipboard-write"}, {"value", ""}})["ok"]);
  send();
  EXPECT_EQ(blocked, std::vector<QString>{QStringLiteral("hi")});  // undecided: the consent notice asks
  ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "allow-terminal-clipboard-write"}, {"value", "Y"}})["ok"]);
  send();
  EXPECT_EQ(written, std::vector<QString>{QStringLiteral("hi")});
  // The session permission outranks the option: with the option still at Y, the third request
  // triggers neither callback and both counts stay at 1.
  ffi_->ffiModel()->permissions()[QStringLiteral("clipboard")] = false;
  send();
  EXPECT_EQ(written.size(), 1u);
  EXPECT_EQ(blocked.size(), 1u);
  // Sets the option back to the value the test began with, so that Y does not outlive it.
  ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "allow-terminal-clipboard-write"}, {"value", ""}})["ok"]);
}

// ---- the real shell of the stand-in ----

class TerminalShellTest : public SessionTest {
 protected:
  // A terminal session of `peer` in window `w` with terminal `id`, opened by the peer's information.
  std::shared_ptr<TerminalModel> startTerminal(Window &w, const QString &peer, int id, std::shared_ptr<FFI> &ffi) {
    // The caller receives the session through the reference and has to close it. The view gets its
    // size and the model is registered before start(), so both are in place when the terminal
    // opens.
    ffi = FFI::create(w.ctx);
    auto m = std::make_shared<TerminalModel>(ffi, id);
    m->terminal()->resize(80, 24, 8, 16);
    ffi->registerTerminalModel(id, m);
    FfiStartOptions o;
    o.isTerminal = true;
    ffi->start(peer, o);
    return m;
  }
  // Polls the shown text for up to ms milliseconds and returns false on time-out, leaving the
  // caller to decide whether the test stops.
  static bool shows(TerminalModel &m, const QString &text, int ms = 8000) {
    return cvtest::waitUntil([&] { return shownText(m).contains(text); }, ms);
  }
};

TEST_F(TerminalShellTest, ShellEchoesFollowsResizesAndReportsItsExit) {
  Window &w = window(1, DesktopType::terminal);
  std::shared_ptr<FFI> ffi;
  auto m = startTerminal(w, QStringLiteral("shell-a"), 1, ffi);
  bool tabClosed = false;
  m->onTerminalClosed = [&] { tabClosed = true; };
  // Typed before the shell runs: it arrives after the opened answer, in order.
  m->terminal()->textInput(QStringLiteral("echo o''ne\r"));
  // The empty quotes vanish when the shell runs the command. The echo of the keys reads t''wo, so
  // a plain "two" can only come from the output. The other commands split their words for the same
  // reason.
  m->terminal()->textInput(QStringLiteral("echo t''wo\r"));
  // (The shell's prompt may come before or after the echo of early keys: only output is matched.)
  ASSERT_TRUE(shows(*m, QStringLiteral("two")));
  const QString text = shownText(*m);
  EXPECT_LT(text.indexOf(QStringLiteral("one")), text.indexOf(QStringLiteral("two")));
  m->terminal()->textInput(QStringLiteral("echo h''i7\r"));
  EXPECT_TRUE(shows(*m, QStringLiteral("hi7")));
  m->terminal()->resize(100, 30, 8, 16);
  m->terminal()->textInput(QStringLiteral("stty size\r"));
  // stty prints rows before columns, so a view of 100 by 30 reads "30 100". Seeing it proves that
  // the resize reached the shell.
  EXPECT_TRUE(shows(*m, QStringLiteral("30 100")));
  m->terminal()->textInput(QStringLiteral("exit 3\r"));
  EXPECT_TRUE(shows(*m, QStringLiteral("Terminal closed with exit code: 3")));
  EXPECT_TRUE(tabClosed);
  EXPECT_FALSE(m->opened());
  run(ffi->close());
}

TEST_F(TerminalShellTest, KeysTypedWhileHeldInputGoesOutWaitBehindIt) {
  Window &w = window(1, DesktopType::terminal);
  std::shared_ptr<FFI> ffi;
  auto m = startTerminal(w, QStringLiteral("shell-d"), 1, ffi);
  m->terminal()->textInput(QStringLiteral("ec"));
  m->terminal()->textInput(QStringLiteral("ho $((40+2))"));
  // The moment the terminal opens (the held keys start going out), more is typed.
  bool typed = false;
  // The signal can fire again, also because of the input typed here, so the flag lets the extra
  // keys go out once. Typing inside the handler hits the moment when the terminal is open but held
  // input is still on its way.
  QObject::connect(m.get(), &TerminalModel::changed, m.get(), [&] {
    if (typed || !m->opened()) return;
    typed = true;
    m->terminal()->textInput(QStringLiteral("Y\r"));
  });
  // The pieces must join as echo $((40+2))Y, which prints 42Y. Had Y overtaken the held keys, the
  // command would be broken. The sum keeps the typed text itself from matching.
  EXPECT_TRUE(shows(*m, QStringLiteral("42Y"))) << shownText(*m).toStdString();
  run(ffi->close());
}

TEST_F(TerminalShellTest, APersistentShellIsTakenUpAgainWithItsOutputAndNoSecondReply) {
  ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "toggle"}, {"peer", "shell-b"}, {"key", "terminal-persistent"},
                   {"value", true}})["ok"]);
  // The shell's folder: the test tells it when to write (only once no session listens, or the
  // first session would answer its cursor request into the shell's input) and learns when it did.
  QTemporaryDir root;
  ASSERT_TRUE(sim({{"cmd", "terminal_root"}, {"peer", "shell-b"}, {"path", root.path().toStdString()}})["ok"]);
  Window &w = window(1, DesktopType::terminal);
  WindowEnv::of(w.ctx).currentWindowId = 1;
  std::shared_ptr<FFI> first;
  auto m1 = startTerminal(w, QStringLiteral("shell-b"), 1, first);
  // The loop blocks the shell until the file go exists; then it prints "later" with a cursor
  // request and creates written as a sign that it is done. Both names are relative to the folder
  // set above.
  m1->terminal()->textInput(QStringLiteral(
      "echo rea''dy; while [ ! -e go ]; do sleep 0.05; done; printf 'la''ter\\033[6n'; : > written\r"));
  // The session may end only once the shell has taken the command; otherwise the loop might never
  // have started.
  ASSERT_TRUE(shows(*m1, QStringLiteral("ready")));
  run(first->close());  // the session ends with its terminal still open
  // Closing the session leaves the terminal running, so the core must still list it.
  ASSERT_TRUE(cvtest::waitUntil([&] { return sim({{"cmd", "terminals"}})["terminals"].size() == 1; }));
  // Opening for writing creates the empty file, and the temporary object closes it at once.
  ASSERT_TRUE(QFile(root.filePath(QStringLiteral("go"))).open(QIODevice::WriteOnly));
  ASSERT_TRUE(cvtest::waitUntil([&] { return QFile::exists(root.filePath(QStringLiteral("written"))); }, 30000));
  cvtest::drainPendingTasks(300);  // the core reads what the shell wrote while no session listens

  std::shared_ptr<FFI> second;
  core().clearCalls();
  auto m2 = startTerminal(w, QStringLiteral("shell-b"), 1, second);
  ASSERT_TRUE(shows(*m2, QStringLiteral("later")));
  cvtest::drainPendingTasks(200);
  for (const auto &c : callsFor("session_send_terminal_input", second->sessionId))
    EXPECT_EQ(c["data"].get<std::string>().find("\x1b["), std::string::npos) << "an automatic reply went out";
  // The kept shell must also take new input, not just replay what it wrote before.
  m2->terminal()->textInput(QStringLiteral("echo s''till\r"));
  EXPECT_TRUE(shows(*m2, QStringLiteral("still")));

  // A second tab: the peer lists both kept terminals; the one with a tab is not restored.
  auto m3 = std::make_shared<TerminalModel>(second, 2);
  second->registerTerminalModel(2, m3);
  // The session is already running, so this second terminal is opened by hand rather than by the
  // session's start.
  run(m3->openTerminal());
  ASSERT_TRUE(cvtest::waitUntil([&] { return m3->opened(); }));
  bool restoredOther = false;
  for (const auto &c : facility->calls)
    if (c.method == QStringLiteral("restore_terminal_sessions")) restoredOther = true;
  EXPECT_FALSE(restoredOther);
  // Unlike closing the session, closing a terminal ends its kept shell, so the core lists none at
  // the end.
  run(m2->closeTerminal());
  run(m3->closeTerminal());
  run(second->close());
  EXPECT_TRUE(sim({{"cmd", "terminals"}})["terminals"].empty());
}

TEST_F(TerminalShellTest, ARefusingPeerShowsItsReason) {
  // The refusal is set before the session starts, so the first attempt to open already meets it.
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "shell-c"}, {"terminal_refuse", "Terminal disabled"}})["ok"]);
  Window &w = window(1, DesktopType::terminal);
  std::shared_ptr<FFI> ffi;
  auto m = startTerminal(w, QStringLiteral("shell-c"), 1, ffi);
  EXPECT_TRUE(shows(*m, QStringLiteral("Failed to open terminal: Terminal disabled")));
  EXPECT_FALSE(m->opened());
  run(ffi->close());
}

}  // namespace
