#include "net_access.h"

#include <QDir>
#include <QFileInfo>

#include "log.h"
#include "native_library.h"

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace cv {

namespace {

QString netLibraryFileName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("libtaveron-net.dll");
#else
  return QStringLiteral("libtaveron-net.so");
#endif
}

// The folder of the library this code is in: the network library is built and shipped beside it.
// Tests and benchmarks load the application library from the build's program folder too.
QString ownLibraryFolder() {
#if defined(Q_OS_UNIX)
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&netLibraryFileName), &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
  return {};
}

CvNetAccessCreateFn loadFactory() {
  static CvNetAccessCreateFn factory = [] () -> CvNetAccessCreateFn {
    static NativeLibrary library;  // never unloaded: its objects live until the process ends
    const QString folder = ownLibraryFolder();
    const QString path = folder.isEmpty() ? QString() : QDir(folder).absoluteFilePath(netLibraryFileName());
    if (path.isEmpty() || !library.open(path)) {
      log(QStringLiteral("cannot load the network library ") + path + QStringLiteral(": ") + library.errorString());
      return nullptr;
    }
    auto fn = reinterpret_cast<CvNetAccessCreateFn>(library.resolve(kCvNetAccessCreateSymbol));
    if (!fn) log(QStringLiteral("the network library ") + path + QStringLiteral(" has no entry point"));
    return fn;
  }();
  return factory;
}

}  // namespace

NetAccess *NetAccess::create(QObject *parent) {
  CvNetAccessCreateFn factory = loadFactory();
  return factory ? factory(parent) : nullptr;
}

}  // namespace cv
