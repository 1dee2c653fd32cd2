// Ctrl+C under a flood of terminal output, on the program's real path: the main window started by
// the entry routine, a terminal window opened by the connect routine, the stand-in core's shell on a
// real pseudo-terminal, the real terminal page and view. Each round types "cat" of a large text
// file into the view, lets the output pour for a while, then types Ctrl+C into the view and
// watches the terminal's screen: the figure is the time from the key to the last change of the
// screen (output stopped on screen), and the prompt must be back. Meanwhile a probe timer on the
// window's thread keeps the longest gap between two turns of its event loop, in wall time and in
// the thread's own CPU time (the part no other program on the machine can cause).
// Usage: terminal_interrupt_bench [rounds=7] [megabytes of text=64] [milliseconds of flood=1500]
// Targets: output stops on screen within 500 ms of Ctrl+C; no turn of the window's thread over 50 ms.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench_main.h"
#include "bench_window.h"
#include "common/connect.h"
#include "corvane_test.h"
#include "corvane_test_sim.h"
#include "desktop/pages/terminal_page.h"
#include "main_entry.h"
#include "models/terminal_model.h"
#include "multi_window.h"
#include "native_library.h"
#include "terminal/terminal_view.h"
#include "window_context.h"

namespace {

using benchwindow::spinUntil;

using nlohmann::json;

const QString kPeer = QStringLiteral("987654321");

cv::NativeLibrary &coreLibrary() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(qEnvironmentVariable("CORVANE_CORE_LIBRARY"));
  return lib;
}

json sim(const json &command) {
  auto fn = reinterpret_cast<corvane_test_sim_fn>(coreLibrary().resolve("corvane_test_sim"));
  auto release = reinterpret_cast<corvane_test_free_string_fn>(coreLibrary().resolve("corvane_test_free_string"));
  if (!fn || !release) return json();
  char *answer = fn(command.dump().c_str());
  json out = json::parse(answer ? answer : "null", nullptr, false);
  if (answer) release(answer);
  return out;
}

double threadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Ticks on the window's thread as often as the event loop lets it and keeps the longest gaps.
class StallProbe {
 public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    worstWallMs = worstCpuMs = 0;
    wall_.start();
    lastWall_ = 0;
    lastCpu_ = threadCpuMs();
    timer_.start();
  }
  void stop() { timer_.stop(); }
  double worstWallMs = 0, worstCpuMs = 0;

 private:
  void tick() {
    const double wall = double(wall_.nsecsElapsed()) / 1e6, cpu = threadCpuMs();
    worstWallMs = std::max(worstWallMs, wall - lastWall_);
    worstCpuMs = std::max(worstCpuMs, cpu - lastCpu_);
    lastWall_ = wall;
    lastCpu_ = cpu;
  }
  QTimer timer_;
  QElapsedTimer wall_;
  double lastWall_ = 0, lastCpu_ = 0;
};

QString screenText(const TerminalModel &m) {
  const auto *t = m.terminal();
  return t->textBetween({t->screenTop(), 0}, {t->screenTop() + t->viewHeight() - 1, t->viewWidth()});
}

// Whether the line under the cursor is the shell's prompt ("$ ", or "# " for root).
bool atPrompt(const TerminalModel &m) {
  const auto *t = m.terminal();
  const auto c = t->cursor();
  const QString line = t->textBetween({c.line, 0}, {c.line, t->viewWidth()});
  return line.startsWith(QLatin1Char('$')) || line.startsWith(QLatin1Char('#'));
}

void typeKey(QWidget *view, int key, Qt::KeyboardModifiers mods, const QString &text) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(view, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(view, &release);
}

void typeLine(QWidget *view, const QString &line) {
  for (QChar ch : line) typeKey(view, 0, Qt::NoModifier, QString(ch));
  typeKey(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

int fail(const char *what) {
  std::fprintf(stderr, "terminal_interrupt_bench: %s\n", what);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
  const int floodMs = argc > 3 ? std::max(100, std::atoi(argv[3])) : 1500;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir configDir, shellRoot;
  qputenv("CORVANE_CONFIG_DIR", configDir.path().toUtf8());
  if (qEnvironmentVariableIsEmpty("CORVANE_CORE_LIBRARY")) qputenv("CORVANE_CORE_LIBRARY", CORVANE_CORE_PATH);
  QApplication app(argc, argv);
  printBenchContext();

  // The text: plain lines as a log or a source file has them.
  {
    QFile big(shellRoot.filePath(QStringLiteral("big.txt")));
    if (!big.open(QIODevice::WriteOnly)) return fail("cannot write the text file");
    QByteArray block;
    for (int i = 0; i < 2000; ++i)
      block += "line " + QByteArray::number(i) + ": the quick brown fox jumps over the lazy dog, 0123456789 ABCDEF\n";
    for (qint64 written = 0; written < qint64(megabytes) << 20;) written += big.write(block);
  }
  sim({{"cmd", "terminal_root"}, {"peer", "*"}, {"path", shellRoot.path().toStdString()}});

  cv::WindowContext *context = benchwindow::startMainWindow(30000);
  if (!context) return fail("the main window did not start");
  auto facility = std::dynamic_pointer_cast<cv::QtMultiWindow>(cv::MultiWindow::of(*context));
  if (!facility) return fail("no window facility");

  ConnectOptions terminal;
  terminal.isTerminal = true;
  [](cv::WindowContext *ctx, ConnectOptions o) -> QCoro::Task<> { co_await connect(*ctx, kPeer, o); }(context, terminal);
  TerminalPage *page = nullptr;
  if (!spinUntil(
          [&] {
            for (int id : facility->subWindowIds())
              if (auto *c = facility->contextOf(id); c && c->window())
                if (auto *p = c->window()->findChild<TerminalPage *>()) page = p;
            return page && page->model() && page->model()->opened() && page->model()->viewReady() && page->view();
          },
          30000))
    return fail("the terminal did not open");
  TerminalModel &model = *page->model();
  QWidget *view = page->view();
  view->window()->activateWindow();
  view->setFocus();
  typeLine(view, QStringLiteral("echo ready-$((6*7))"));
  if (!spinUntil([&] { return screenText(model).contains(QStringLiteral("ready-42")); }, 30000))
    return fail("the shell does not answer");
  std::printf("terminal %dx%d in a %dx%d window; %d MB of text, Ctrl+C after %d ms of output\n", model.terminal()->viewWidth(),
              model.terminal()->viewHeight(), view->window()->width(), view->window()->height(), megabytes, floodMs);

  StallProbe probe;
  std::vector<double> quietMs;
  double worstWall = 0, worstCpu = 0;
  for (int round = 1; round <= rounds; ++round) {
    const QString before = screenText(model);
    probe.start();
    typeLine(view, QStringLiteral("cat big.txt"));
    if (!spinUntil([&] { return screenText(model).contains(QStringLiteral("the lazy dog")) && screenText(model) != before; },
                   30000))
      return fail("no output came");
    spinUntil([] { return false; }, floodMs);
    if (atPrompt(model)) return fail("the text ran out before Ctrl+C: give it more megabytes");
    typeKey(view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QElapsedTimer sinceKey;
    sinceKey.start();
    QString last = screenText(model);
    double lastChange = 0;
    // Quiet: the screen stays as it is for a whole second.
    while (double(sinceKey.nsecsElapsed()) / 1e6 < lastChange + 1000.0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      const QString now = screenText(model);
      if (now != last) {
        last = now;
        lastChange = double(sinceKey.nsecsElapsed()) / 1e6;
      }
      if (sinceKey.elapsed() > 60000) return fail("the output did not stop within a minute");
    }
    probe.stop();
    if (!atPrompt(model)) return fail("no prompt after Ctrl+C");
    quietMs.push_back(lastChange);
    worstWall = std::max(worstWall, probe.worstWallMs);
    worstCpu = std::max(worstCpu, probe.worstCpuMs);
    std::printf(
        "round %d: output stopped on screen %.0f ms after Ctrl+C; longest turn of the window's thread "
        "%.1f ms wall, %.1f ms of its CPU\n",
        round, lastChange, probe.worstWallMs, probe.worstCpuMs);
    std::fflush(stdout);
  }
  std::printf("Ctrl+C to quiet screen over %d rounds: median %.0f ms, max %.0f ms (target: at most 500 ms)\n", rounds,
              median(quietMs), *std::max_element(quietMs.begin(), quietMs.end()));
  std::printf("longest turn of the window's thread: %.1f ms wall, %.1f ms of its CPU (target: at most 50 ms)\n", worstWall,
              worstCpu);
  std::fflush(stdout);
  std::_Exit(0);
}
