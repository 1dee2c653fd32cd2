// Soak: remote sessions opened and closed in one process the way a user does it with a running
// program — a "--connect <id>" launch handed to the main window opens the remote-desktop window,
// the simulated peer streams its test pattern for a while, then the window is closed.
// Resident memory and the live heap are sampled only at quiet points: no session open and every
// frame of the closed ones released by the application (the core's own count), then a short pause.
// It prints what the first closed session left behind against the idle main window (resident memory
// split into anonymous pages and file-backed ones), a sample every so many sessions, and the trend
// over all samples after the warm-up (least squares, per session), not the difference of two
// samples: resident memory moves in steps of whole frames.
// A resident trend with a flat live heap is allocator retention; a rising live heap is a leak.
// Usage: session_soak [sessions=1000] [milliseconds shown per session=250] [sessions per sample]
// Exits 1 when the live heap grows by 1 KiB or more per 1,000 sessions, or the resident memory by
// 5 MiB or more per 10,000 sessions, or when a thread the sessions started is still there past the
// idle pool's expiry.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#if defined(CORVANE_HAVE_QTDBUS)
#include <QDBusConnection>
#endif

#include "bench_main.h"
#include "bench_window.h"
#include "corvane_test.h"
#include "corvane_test_sim.h"
#include "desktop/main_window.h"
#include "main_entry.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "native_library.h"
#include "proc_status.h"
#include "window_context.h"

namespace {

using benchwindow::spinUntil;

const QString kPeer = QStringLiteral("123456789");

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

// The core's count of sessions still open and of closed ones whose last frame is still held.
std::pair<int, int> liveSessions() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(qEnvironmentVariable("CORVANE_CORE_LIBRARY"));
  auto counts = reinterpret_cast<corvane_test_counts_fn>(lib.resolve("corvane_test_counts"));
  auto release = reinterpret_cast<corvane_test_free_string_fn>(lib.resolve("corvane_test_free_string"));
  if (!counts || !release) return {-1, -1};
  char *text = counts();
  const auto v = nlohmann::json::parse(text, nullptr, false);
  release(text);
  if (!v.is_object()) return {-1, -1};
  return {v.value("open_sessions", -1), v.value("closing_sessions", -1)};
}

// Waits for a quiet point: nothing open, nothing held, and the deferred deletions done.
bool quiet() {
  const bool released = spinUntil([] { return liveSessions() == std::pair<int, int>(0, 0); }, 10000);
  spinFor(100);
  return released;
}

struct Usage {
  double rssMiB = 0, heapMiB = 0;
  double anonMiB = 0, fileMiB = 0;  // resident memory split: anonymous (allocated) and file-backed pages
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
  u.anonMiB = statusMiB(::getpid(), "RssAnon");
  u.fileMiB = statusMiB(::getpid(), "RssFile");
  const struct mallinfo2 mi = mallinfo2();
  u.heapMiB = double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
  u.threads = int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
  u.fds = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
  return u;
}

// The names of this process's threads, sorted.
QStringList threadNames() {
  QStringList names;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
  }
  names.sort();
  return names;
}

// The threads in `now` that `before` had not (by name, counted).
QStringList addedThreads(QStringList before, const QStringList &now) {
  QStringList added;
  for (const QString &name : now)
    if (!before.removeOne(name)) added << name;
  return added;
}

void print(int sessions, const Usage &u) {
  std::printf("%6d sessions  rss %7.2f MiB (anon %6.2f, file %6.2f)  heap %9.1f KiB  threads %3d  fds %3d\n",
              sessions, u.rssMiB, u.anonMiB, u.fileMiB, u.heapMiB * 1024.0, u.threads, u.fds);
  std::fflush(stdout);
}

// Least-squares slope of y over x, with the spread of the samples about the line.
struct Trend {
  double slope = 0, residual = 0;
};
Trend trend(const std::vector<double> &x, const std::vector<double> &y) {
  const size_t n = x.size();
  if (n < 2) return {};
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
  mx /= double(n);
  my /= double(n);
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
  Trend t;
  t.slope = sxx > 0 ? sxy / sxx : 0;
  double ss = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = y[i] - (my + t.slope * (x[i] - mx));
    ss += r * r;
  }
  t.residual = std::sqrt(ss / double(n));
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  // The allocator's per-thread caches hold freed chunks, which mallinfo counts as in use: each of
  // the threads filling its cache over the first hundreds of sessions read as a live heap rising
  // about 10 KiB and then flat, which the trend took for growth. Without them the figure is what the
  // program holds. The process restarts itself once with them off.
  if (!qEnvironmentVariable("GLIBC_TUNABLES").contains(QLatin1String("tcache_count"))) {
    QByteArray tunables = qgetenv("GLIBC_TUNABLES");
    tunables += (tunables.isEmpty() ? "" : ":") + QByteArray("glibc.malloc.tcache_count=0");
    qputenv("GLIBC_TUNABLES", tunables);
    ::execv("/proc/self/exe", argv);  // returns only when it failed: measured with the caches then
  }
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int showMs = argc > 2 ? std::atoi(argv[2]) : 250;
  const int every = argc > 3 ? std::max(1, std::atoi(argv[3])) : std::max(1, sessions / 50);
  const int warmup = std::min(sessions, std::max(every, 20));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir configDir;
  qputenv("CORVANE_CONFIG_DIR", configDir.path().toUtf8());
  if (qEnvironmentVariableIsEmpty("CORVANE_CORE_LIBRARY")) qputenv("CORVANE_CORE_LIBRARY", CORVANE_CORE_PATH);
  QApplication app(argc, argv);
  printBenchContext();
  std::printf("allocator's per-thread caches: %s\n",
              qEnvironmentVariable("GLIBC_TUNABLES").contains(QLatin1String("tcache_count=0")) ? "off" : "on");
#if defined(CORVANE_HAVE_QTDBUS)
  QDBusConnection::sessionBus();  // the program's start opens it (and its thread) before the window
#endif

  // The main window, started by the entry routine as the program starts it.
  cv::WindowContext *context = benchwindow::startMainWindow(20000);
  if (!context) {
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
  spinFor(1000);
  quiet();
  const Usage idle = usage();
  const QStringList idleThreads = threadNames();
  std::printf("idle main window:\n");
  print(0, idle);
  std::vector<double> xs, rss, heap;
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
    clearCoreCallRecord();
    if (i != 1 && i != warmup && i % every != 0 && i != sessions) continue;
    if (!quiet()) {
      std::fprintf(stderr, "session_soak: the frames of session %d were not released\n", i);
      return 2;
    }
    // Past the time the application keeps freed memory before handing it back.
    spinFor(1600);
    const Usage u = usage();
    if (i == 1) {
      // What the session allocated is the anonymous part; the file-backed part is the program's own
      // code and read-only data that the session ran for the first time, shared with the library
      // files and dropped by the kernel when memory is short, which no program hands back itself.
      std::printf("after the first session closed: kept rss %+.2f MiB: anonymous %+.2f MiB (target: at most 2 MiB), "
                  "file-backed code and data %+.2f MiB; heap %+.1f KiB\n",
                  u.rssMiB - idle.rssMiB, u.anonMiB - idle.anonMiB, u.fileMiB - idle.fileMiB,
                  (u.heapMiB - idle.heapMiB) * 1024.0);
      print(i, u);
      std::printf("threads it left: %s\n", qPrintable(addedThreads(idleThreads, threadNames()).join(QStringLiteral(", "))));
    }
    if (i == warmup) {
      base = u;
      std::printf("after a warm-up of %d sessions:\n", warmup);
    }
    if (i >= warmup) {
      xs.push_back(i);
      rss.push_back(u.rssMiB);
      heap.push_back(u.heapMiB * 1024.0);
      if (i != 1) print(i, u);
    }
  }
  const Usage end = usage();
  const Trend rssTrend = trend(xs, rss), heapTrend = trend(xs, heap);
  std::printf("trend over %zu quiet samples from session %d to %d (least squares):\n", xs.size(), warmup, sessions);
  std::printf("  live heap %+.4f KiB per session (%+.1f KiB per 1,000; spread about the line %.1f KiB)\n",
              heapTrend.slope, heapTrend.slope * 1000.0, heapTrend.residual);
  std::printf("  resident  %+.4f MiB per 1,000 sessions (%+.2f MiB per 10,000; spread about the line %.2f MiB)\n",
              rssTrend.slope * 1000.0, rssTrend.slope * 10000.0, rssTrend.residual);
  std::printf("  first to last sample: rss %+.2f MiB, heap %+.1f KiB, threads %+d, fds %+d\n", end.rssMiB - base.rssMiB,
              (end.heapMiB - base.heapMiB) * 1024.0, end.threads - base.threads, end.fds - base.fds);
  std::printf("targets: live heap growth 0 per session; resident growth under 5 MiB per 10,000 sessions\n");
  std::fflush(stdout);
  // Idle pooled threads end at their pool's expiry; any other thread the sessions started and left
  // behind stays for good.
  spinFor(QThreadPool::globalInstance()->expiryTimeout() + 1000);
  const QStringList left = addedThreads(idleThreads, threadNames());
  std::printf("threads left past the pool's expiry: %s (target: none)\n",
              left.isEmpty() ? "none" : qPrintable(left.join(QStringLiteral(", "))));
  std::fflush(stdout);
  const bool ok = heapTrend.slope * 1000.0 < 1.0 && rssTrend.slope * 10000.0 < 5.0 && left.isEmpty();
  std::_Exit(ok ? 0 : 1);
}
