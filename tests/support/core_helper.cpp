// A second process of the program for tests of what two processes sharing one config folder do:
// it loads the stand-in core like the program does and runs one command, printing one line per
// result on standard output.
//   ids <dir>...            for each folder: meet the other helper there, then start fresh on that
//                           folder and print the own ID it answers
//   pins <prefix> <count>   sets the unlock PIN <count> times; prints how many settings failed
//   identity <pin>          prints the own ID (or "error <message>"), then sets the unlock PIN
//                           and prints "saved" or why not
//   alias <id> <alias>      sets a recent peer's alias
//   option <key> <value>    sets a global option
//   churn                   sets the global option "churn" and the favourites (peers.json) to n,
//                           n + 1, ... (from one above what is stored) alternately, printing
//                           "o <n>" / "f <n>" once each write is acknowledged, until killed
//   read                    prints "o <n>" and "f <n>": the values churn left (0 for none)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <unistd.h>

#include "corvane_test_identity.h"
#include "generated_bridge.h"
#include "native_library.h"
#include "window_context.h"

namespace {

template <typename T>
T await(QFuture<T> f) {
  while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return f.result();
}

void await(QFuture<void> f) {
  while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Both helpers wait here until each has come to `dir`, so that they act on it at the same moment.
void meet(const QString &dir) {
  QFile(dir + QStringLiteral("/.ready.") + QString::number(::getpid())).open(QIODevice::WriteOnly);
  const QDir d(dir);
  while (d.entryList({QStringLiteral(".ready.*")}, QDir::Files | QDir::Hidden).size() < 2) QThread::usleep(50);
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return 2;
  cv::NativeLibrary lib;
  // The same core the test uses (CORVANE_CORE_LIBRARY overrides the built one, as for the tests).
  const QString core = qEnvironmentVariableIsEmpty("CORVANE_CORE_LIBRARY") ? QString::fromUtf8(CORVANE_CORE_PATH)
                                                                           : qEnvironmentVariable("CORVANE_CORE_LIBRARY");
  if (!lib.open(core)) return 3;
  cv::WindowContext context(0);
  CorvaneImpl impl(context, [&lib](const char *name) { return lib.resolve(name); });
  const QString command = args.first();

  if (command == QLatin1String("ids")) {
    auto reload = reinterpret_cast<corvane_test_identity_reload_fn>(lib.resolve("corvane_test_identity_reload"));
    for (const QString &dir : args.mid(1)) {
      meet(dir);
      qputenv("CORVANE_CONFIG_DIR", QFile::encodeName(dir));
      reload(0);
      std::printf("%s\n", await(impl.mainGetMyId()).toUtf8().constData());
    }
  } else if (command == QLatin1String("pins") && args.size() == 3) {
    int failures = 0;
    for (int i = 0; i < args[2].toInt(); ++i)
      if (!impl.mainSetUnlockPin(args[1] + QString::number(i)).isEmpty()) ++failures;
    std::printf("%d\n", failures);
  } else if (command == QLatin1String("identity") && args.size() == 2) {
    try {
      std::printf("%s\n", await(impl.mainGetMyId()).toUtf8().constData());
    } catch (const std::exception &e) {
      std::printf("error %s\n", e.what());
    }
    const QString answer = impl.mainSetUnlockPin(args[1]);
    std::printf("%s\n", answer.isEmpty() ? "saved" : answer.toUtf8().constData());
  } else if (command == QLatin1String("option") && args.size() == 3) {
    await(impl.mainSetOption(args[1], args[2]));
    std::printf("ok\n");
  } else if (command == QLatin1String("alias") && args.size() == 3) {
    await(impl.mainSetPeerAlias(args[1], args[2]));
    std::printf("ok\n");
  } else if (command == QLatin1String("churn")) {
    const qint64 stored = await(impl.mainGetOption(QStringLiteral("churn"))).toLongLong();
    for (qint64 n = stored + 1;; ++n) {
      await(impl.mainSetOption(QStringLiteral("churn"), QString::number(n)));
      std::printf("o %lld\n", static_cast<long long>(n));
      std::fflush(stdout);
      await(impl.mainStoreFav({QStringLiteral("fav-") + QString::number(n)}));
      std::printf("f %lld\n", static_cast<long long>(n));
      std::fflush(stdout);
    }
  } else if (command == QLatin1String("read")) {
    std::printf("o %lld\n", await(impl.mainGetOption(QStringLiteral("churn"))).toLongLong());
    const QStringList favs = await(impl.mainGetFav());
    std::printf("f %lld\n", favs.isEmpty() ? 0LL : favs.first().mid(4).toLongLong());
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
