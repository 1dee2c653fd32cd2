// A shell pours 32 MB of mixed output into a tab and the tab shows all of it, while the window's
// thread never works longer than 50 ms between two turns of its event loop (measured in the
// thread's own CPU time, so that other programs on a busy machine do not count). Ctrl+C typed
// into a program that writes without end stops its output.
#include <time.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "thread_cpu.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/terminal_window.h"
#include "models/terminal_model.h"
#include "terminal/terminal_view.h"
#include "window_fixture.h"

using nlohmann::json;

namespace {

QString terminalScreenOf(TerminalModel &m) {
  const auto *t = m.terminal();
  return t->textBetween({t->screenTop(), 0}, {t->screenTop() + t->viewHeight() - 1, t->viewWidth()});
}

// Whether the shell's prompt ("$ ", or "# " for root) is under the cursor: the output has ended.
bool atPrompt(const cv::TerminalEmulator &screen) {
  const auto at = screen.cursor();
  const QString line = screen.textBetween({at.line, 0}, {at.line, screen.viewWidth()});
  return line.startsWith(QLatin1Char('$')) || line.startsWith(QLatin1Char('#'));
}

class TerminalStallTest : public twtest::SubWindowTest {
 protected:
  TerminalStallTest() : SubWindowTest(WindowType::Terminal, DesktopTerminalScreen::build) {}
  void beforeTearDown() override {
    for (int id : facility->subWindowIds())
      if (auto *ctx = facility->contextOf(id); ctx && ctx->window())
        if (auto *p = ctx->window()->findChild<TerminalTabPage *>()) p->controller().clear();
  }
  // A terminal window to the peer, its first tab's page once its shell runs and its view is ready;
  // null when the window has no such page or it never gets ready.
  TerminalPage *openReadyTerminal(const char *peer) {
    const int win = openWindow({{"type", 5}, {"id", peer}});
    TerminalTabPage *tabs = ctxOf(win).window()->findChild<TerminalTabPage *>();
    TerminalPage *page = tabs ? tabs->pageOf(QString::fromUtf8(peer) + QStringLiteral("_1")) : nullptr;
    const bool ready =
        page && cvtest::waitUntil([&] { return page->model()->opened() && page->model()->viewReady(); });
    return ready ? page : nullptr;
  }
};

TEST_F(TerminalStallTest, ALargeCatIsShownWholeAndCtrlCStopsEndlessOutput) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  sim(json{{"cmd", "terminal_root"}, {"peer", "*"}, {"path", root.path().toStdString()}});
  // 32 MB of text, colours, cursor moves and UTF-8.
  {
    QFile big(root.filePath(QStringLiteral("big.txt")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    QByteArray chunk;
    for (int i = 0; i < 1000; ++i)
      chunk += "\x1b[1;3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i) +
               "\x1b[0m plain text \xc3\xa4\xc3\xb6\xc3\xbc \xe6\xbc\xa2\xe5\xad\x97 \x1b[2C moved \x1b[7mreverse\x1b[27m\r\n";
    qint64 written = 0;
    while (written < (32 << 20)) written += big.write(chunk);
  }
  TerminalPage *page = openReadyTerminal("stall-peer");
  ASSERT_NE(page, nullptr);
  auto type = [&](const QString &line) {
    QTest::keyClicks(page->view(), line);
    QTest::keyClick(page->view(), Qt::Key_Return);
  };

  cvtest::StallProbe probe;
  type(QStringLiteral("cat big.txt; echo cat-$((6*7))-done"));
  // Under a sanitizer the whole text still has to arrive, only later.
  const bool done = cvtest::waitUntil([&] { return terminalScreenOf(*page->model()).contains(QStringLiteral("cat-42-done")); },
                                      cvtest::kSanitizedBuild ? 400000 : 240000);
  ASSERT_TRUE(done);
  RecordProperty("worst_gui_stall_ms", std::to_string(probe.worstRawMs));
  std::printf("worst GUI stall during a 32 MB cat: %.1f ms of thread CPU\n", probe.worstRawMs);
#if defined(__OPTIMIZE__)
  EXPECT_LE(probe.worstRawMs, 50.0);
#else
  // Unoptimised, one 64 KiB answer alone (its JSON, the emulator, the lines it scrolls out) can
  // take longer than 50 ms; still no turn may hold a backlog of them.
  if (!cvtest::kSanitizedBuild) {
    EXPECT_LE(probe.worstRawMs, 200.0);
  }
#endif

  // Output without end; Ctrl+C ends it, and the screen settles (optimised: within half a second).
  type(QStringLiteral("yes 'endless output line'"));
  // The program's own lines, not the command line's echo: a Ctrl+C that reaches the shell before
  // it has started the program stops nothing, as in any terminal.
  const QRegularExpression ownLine(QStringLiteral("^endless output line$"), QRegularExpression::MultilineOption);
  ASSERT_TRUE(cvtest::waitUntil([&] { return terminalScreenOf(*page->model()).count(ownLine) >= 2; }));
  QTest::keyClick(page->view(), Qt::Key_C, Qt::ControlModifier);
  QElapsedTimer sinceInterrupt;
  sinceInterrupt.start();
  // Slowed by a sanitizer, the output only has to end.
  const qint64 settleLimitMs = cvtest::kSanitizedBuild ? 60000 : 10000;
  // The output has stopped when the shell shows its prompt again.
  const cv::TerminalEmulator &screen = *page->model()->terminal();
  cvtest::waitUntil([&] { return atPrompt(screen); }, int(settleLimitMs));
  const qint64 lastChange = sinceInterrupt.elapsed();
  std::printf("output stopped %lld ms after Ctrl+C\n", static_cast<long long>(lastChange));
#if defined(__OPTIMIZE__)
  EXPECT_LE(lastChange, 500) << "output went on " << lastChange << " ms after Ctrl+C";
#else
  // Unoptimised, the window handles output more slowly than the stand-in's link delivers it, so
  // what was already sent before Ctrl+C still arrives for a while: the output must end, though.
  EXPECT_LT(lastChange, settleLimitMs - 1000) << "output went on " << lastChange << " ms after Ctrl+C";
#endif
}

// Ctrl+C typed while a shell pours out a file faster than the window shows it: the prompt comes
// back, and what reaches the screen after the key is only the little that was already on its way,
// not the backlog of a window that fell behind. The file's lines are 64 bytes each, so the lines the
// screen scrolls after the key count the bytes that came after it.
TEST_F(TerminalStallTest, CtrlCUnderAFloodShowsThePromptAfterOnlyWhatWasOnItsWay) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  sim(json{{"cmd", "terminal_root"}, {"peer", "*"}, {"path", root.path().toStdString()}});
  constexpr qint64 kLineBytes = 64;
  {
    QFile flood(root.filePath(QStringLiteral("flood.txt")));
    ASSERT_TRUE(flood.open(QIODevice::WriteOnly));
    QByteArray block;
    for (int i = 0; i < 4096; ++i) {
      QByteArray line = "flood " + QByteArray::number(i).rightJustified(6, '0') + " ";
      line = line.leftJustified(kLineBytes - 1, 'x') + "\n";
      block += line;
    }
    for (qint64 written = 0; written < (qint64(96) << 20);) written += flood.write(block);
  }
  TerminalPage *page = openReadyTerminal("flood-peer");
  ASSERT_NE(page, nullptr);
  const cv::TerminalEmulator &screen = *page->model()->terminal();
  ASSERT_GE(screen.viewWidth(), kLineBytes);  // a line of the file is one line of the screen

  QTest::keyClicks(page->view(), QStringLiteral("cat flood.txt"));
  QTest::keyClick(page->view(), Qt::Key_Return);
  // Long enough for a window slower than the shell to fall well behind.
  const int64_t start = screen.screenTop();
  ASSERT_TRUE(cvtest::waitUntil([&] { return (screen.screenTop() - start) * kLineBytes >= (qint64(32) << 20); },
                                cvtest::kSanitizedBuild ? 600000 : 240000));
  ASSERT_FALSE(atPrompt(screen)) << "the file ran out before Ctrl+C";

  QTest::keyClick(page->view(), Qt::Key_C, Qt::ControlModifier);
  const int64_t atKey = screen.screenTop();
  ASSERT_TRUE(cvtest::waitUntil([&] { return atPrompt(screen); }, cvtest::kSanitizedBuild ? 600000 : 120000)) << "no prompt after Ctrl+C";
  const qint64 after = (screen.screenTop() - atKey) * kLineBytes;
  std::printf("%lld bytes of output reached the screen after Ctrl+C\n", static_cast<long long>(after));
  // What may follow the key: the output sent ahead of the window (a few hundred KiB), what the
  // shell wrote into the terminal, and what the window took in while the key was on its way (on
  // a busy machine that way is long). A window that fell behind shows tens of megabytes.
  EXPECT_LE(after, qint64(8) << 20) << "a backlog of output was shown after Ctrl+C";
}

}  // namespace
