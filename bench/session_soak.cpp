// Soak: remote sessions opened and closed in one process the way a user does it with a running
// program — a "--connect <id>" launch handed to the main window opens the remote-desktop window,
// the simulated peer streams its test pattern for a while, then the window is closed. Prints the
// resident memory, the live heap, threads and descriptors every 100 sessions and the growth from
// the end of a warm-up to the end. A resident growth with a flat live heap is allocator retention;
// a growing live heap is a leak.
// Usage: session_soak [sessions=1000] [milliseconds shown per session=250]
// Exits 1 when the resident growth after the warm-up exceeds 5 MiB per 1,000 sessions.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "corvane_test.h"
#include "corvane_test_sim.h"
#include "desktop/main_window.h"
#include "main_entry.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "native_library.h"
#include "window_context.h"

namespace {

const QString kPeer = QStringLiteral("123456789");

bool spinUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}
void spinFor(int ms) { spinUntil([] { return false; }, ms); }

// Drops the core's in-memory record of calls: a facility of the tests, which would otherwise be
// counted as growth.
void clearCoreCallRecord() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(qEnvironmentVariable("CORVANE_CORE_LIBRARY"));
  auto take = reinterpret_cast<corvane_test_take_calls_fn>(lib.resolve("corvane_test_take_calls"));
  auto release = reinterpret_cast<corvane_test_free_string_fn>(lib.resolve("corvane_test_free_string"));
  if (take && release) release(take(1));
}

struct Usage {
  double rssMiB = 0, heapMiB = 0;
  int threads = 0, fds = 0;
};

Usage usage() {
  clearCoreCallRecord();
  Usage u;
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  u.rssMiB = double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  const struct mallinfo2 mi = mallinfo2();
  u.heapMiB = double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
  u.threads = int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
  u.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
  return u;
}

void print(int sessions, const Usage &u) {
  std::printf("%6d sessions  rss %7.1f MiB  heap %7.1f MiB  threads %3d  fds %3d\n", sessions, u.rssMiB, u.heapMiB,
              u.threads, u.fds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int showMs = argc > 2 ? std::atoi(argv[2]) : 250;
  const int warmup = sessions >= 100 ? 20 : sessions / 5;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir configDir;
  qputenv("CORVANE_CONFIG_DIR", configDir.path().toUtf8());
  if (qEnvironmentVariableIsEmpty("CORVANE_CORE_LIBRARY")) qputenv("CORVANE_CORE_LIBRARY", CORVANE_CORE_PATH);
  QApplication app(argc, argv);

  // The main window, started by the entry routine as the program starts it.
  auto *context = new cv::WindowContext(0);  // lives to the end of the program, like the program's
  auto *mainWindow = new QWidget;
  context->attach(mainWindow);
  bool started = false;
  [](cv::WindowContext *ctx, bool *done) -> QCoro::Task<> {
    co_await corvaneMain(*ctx, {});
    *done = true;
  }(context, &started);
  if (!spinUntil([&] { return started; }, 20000)) {
    std::fprintf(stderr, "session_soak: the main window did not start\n");
    return 2;
  }
  auto facility = std::dynamic_pointer_cast<cv::QtMultiWindow>(cv::MultiWindow::of(*context));
  if (!facility) {
    std::fprintf(stderr, "session_soak: no window facility\n");
    return 2;
  }

  auto sessionOf = [&](int win) -> std::shared_ptr<FFI> {
    cv::WindowContext *c = facility->contextOf(win);
    return c ? c->registry().find<FFI>(kPeer) : nullptr;
  };
  Usage base;
  for (int i = 1; i <= sessions; ++i) {
    handleLaunchArguments(*context, {QStringLiteral("--connect"), kPeer});
    int win = -1;
    if (!spinUntil([&] {
          for (int id : facility->subWindowIds())
            if (sessionOf(id)) win = id;
          return win >= 0;
        }, 10000)) {
      std::fprintf(stderr, "session_soak: session %d did not open\n", i);
      return 2;
    }
    spinFor(showMs);
    facility->close(win);
    if (!spinUntil([&] { return !sessionOf(win); }, 10000)) {
      std::fprintf(stderr, "session_soak: session %d did not close\n", i);
      return 2;
    }
    spinFor(20);
    clearCoreCallRecord();
    if (i == warmup) {
      spinFor(1200);  // past the time a closed session's last frame stays readable
      base = usage();
      std::printf("after a warm-up of %d sessions:\n", warmup);
      print(i, base);
    } else if (i % 100 == 0) {
      spinFor(1200);
      print(i, usage());
    }
  }
  spinFor(1200);
  const Usage end = usage();
  print(sessions, end);
  const double growth = end.rssMiB - base.rssMiB;
  const double perThousand = growth * 1000.0 / double(sessions - warmup);
  std::printf("growth over %d sessions after the warm-up: rss %+.1f MiB (%+.2f MiB per 1,000), heap %+.1f MiB, "
              "threads %+d, fds %+d; target: under 5 MiB per 1,000\n",
              sessions - warmup, growth, perThousand, end.heapMiB - base.heapMiB, end.threads - base.threads,
              end.fds - base.fds);
  std::fflush(stdout);
  std::_Exit(perThousand < 5.0 ? 0 : 1);
}
