// Taveron: binds the core library from the program's folder, settles the launch arguments with it,
// keeps one main window per application name and user, and starts the first window.
#include <QApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <thread>

#if defined(CORVANE_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif
#if defined(CORVANE_HAVE_QTDBUS)
#include <QDBusConnection>
#endif

#include "common/links.h"
#include "generated_bridge.h"
#include "log.h"
#include "desktop/main_window.h"
#include "main_entry.h"
#include "multi_window.h"
#include "native_library.h"
#include "runner_core.h"
#include "start_memory.h"
#include "utils/platform_channel.h"
#include "window_context.h"

namespace {

// Start-up failures go to standard output as one line.
void writeFailure(const QString &line) {
  std::fputs(line.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QList<cvrunner::ScreenArea> screenAreas() {
  QList<cvrunner::ScreenArea> out;
  for (QScreen *s : QGuiApplication::screens()) out.append({s->geometry(), s->availableGeometry()});
  return out;
}

// Runs the application's entry routine; a failure ends the process with code 1.
QCoro::Task<> runApplication(cv::WindowContext &context, QStringList args) {
  try {
    co_await corvaneMain(context, std::move(args));
  } catch (...) {
    cv::log(QStringLiteral("start-up failed: ") + errorText(std::current_exception()));
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  }
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
  // The C library gives each thread that allocates an arena of its own, up to eight per core, and
  // each arena keeps the pages it once used. This program's threads (the loading thread below, the
  // bus and font thread, the core's workers, a session's threads) allocate little and seldom at the
  // same moment, so they share two: the idle main window holds about half a MiB less (37.8 against
  // 38.3 MiB, measured), and the fonts read ahead on their own thread cost no memory. Set before
  // any thread starts.
  mallopt(M_ARENA_MAX, 2);
#endif
  // The heap the start is about to use, faulted in by a thread of its own while this one goes on:
  // about 750 fewer page faults on this thread before the first frame. The main window's start
  // allocates more than this, so the idle program holds no more memory for it. Then, before
  // anything opens the session bus, the attempt to start one where none can start is left out.
  constexpr std::size_t kStartHeapBytes = 3 * 1024 * 1024;
  cvrunner::HeapWarmup startHeap(kStartHeapBytes);
  std::jthread warmup([&startHeap] { startHeap.warm(); });
  cvrunner::skipSessionBusLaunchWhereNoneCanStart();
  // While the application connects to the display, one thread reads what the start needs next:
  // the font configuration (some milliseconds of reading and parsing its files, which Qt's own
  // initialisation then finds loaded, instead of at the first text the window measures) and the core
  // library (mapped and relocated, a few milliseconds; the open below then finds it loaded: the same
  // file by the same rule, the program's folder being the running executable's).
  std::thread preload([] {
#if defined(CORVANE_HAVE_FONTCONFIG)
    FcInit();
#endif
    cv::NativeLibrary library;
    library.open(cv::NativeLibrary::corePathInFolder(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath()));
  });
  QApplication app(argc, argv);  // takes its own options out of argv
  // Once the application exists, one thread does two things the window would otherwise wait for.
  // The first turn of the event loop opens the session bus for the accessibility bridge and waits
  // for it; where no bus runs, the attempt to start one alone takes about 8 ms (none is made where
  // none can start). Then the fonts: the first text a widget measures has Qt list every installed
  // font and work out the fallback families of the application font (4 to 5 ms), which all threads
  // share. Font engines are per thread, so that is as far as another thread can go for the window;
  // it is done before the window measures its first text, and were it not, the window would wait
  // for it under the font database's lock rather than do it again. Joined when main returns: a bus
  // that never answers would have held the first turn anyway.
  std::jthread ahead([] {
#if defined(CORVANE_HAVE_QTDBUS)
    QDBusConnection::sessionBus();
#endif
    QFontMetrics(QFont()).height();
  });
  QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
  const QStringList processArgs = cvrunner::decodeArguments(argc, argv);

  preload.join();
  // Only the library in the program's own folder: a library planted anywhere else is never loaded.
  cv::NativeLibrary core;
  const QString corePath = cv::NativeLibrary::corePathInProgramFolder();
  if (!core.open(corePath)) {
    cv::log(QStringLiteral("cannot open the core library ") + corePath + QStringLiteral(": ") + core.errorString());
    writeFailure(QStringLiteral("Failed to load ") + cv::NativeLibrary::coreFileName() + QStringLiteral("."));
    return 1;
  }

  const cvrunner::Handshake handshake =
      cvrunner::coreHandshake([&core](const char *name) { return core.resolve(name); }, processArgs);
  if (handshake.exitCode) {
    if (!handshake.failure.isEmpty()) writeFailure(handshake.failure);
    return *handshake.exitCode;
  }

  const QString serverName = cvrunner::instanceServerName(handshake.appName, cvrunner::currentUserKey());
  if (!cvrunner::bypassesSingleInstance(handshake.processArgs) &&
      cvrunner::handOverToRunningInstance(serverName, handshake.processArgs))
    return 1;

  const cvrunner::WindowKind kind = cvrunner::windowKindOf(handshake.processArgs);
  cv::WindowContext context(0);
  cv::FrameWindow window;  // window 0 of the window facility
  context.attach(&window);
  window.setWindowTitle(cvrunner::windowTitle(handshake.appName, kind));
  if (!cvrunner::showsInTaskbar(kind)) window.setWindowFlag(Qt::Tool);
  window.setGeometry(cvrunner::initialGeometry(screenAreas()));

  cvrunner::InstanceServer instances(serverName);
  if (kind == cvrunner::WindowKind::Main) {
    if (serverName.isEmpty())
      cv::log(QStringLiteral("no private folder with a path short enough for the single-instance socket; later launches will open new windows"));
    else if (!instances.listen())
      cv::log(QStringLiteral("cannot listen for later launches on ") + serverName);
    QPointer<QWidget> main(&window);
    QObject::connect(&instances, &cvrunner::InstanceServer::showRequested, &window, [main] {
      main->showNormal();
      main->raise();
      main->activateWindow();
    });
    QObject::connect(&instances, &cvrunner::InstanceServer::argumentsReceived, &window,
                     [&context](const QStringList &args) {
                       cv::log(QStringLiteral("arguments from a later launch: ") + launchArgsForLog(args));
                       // A later launch's link is handled like one the program was started with.
                       handleLaunchArguments(context, args);
                     });
  }

  CvPlatformChannel::of(context).setHost(&cvrunner::serveHostMethod);
  runApplication(context, handshake.processArgs + handshake.coreArgs);
  return app.exec();
}
