#include "native_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace cv {

bool NativeLibrary::open(const QString &fullPath) {
  if (!QFileInfo(fullPath).isAbsolute()) return false;
  lib_.setFileName(fullPath);
  // Never unloaded, not even by Qt's clean-up at exit: a library's own threads may still run then
  // (the core keeps a worker and request threads to the end and is built to be called during the
  // exit), and code unmapped under them would crash the exit.
  lib_.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
  return lib_.load();
}

void *NativeLibrary::resolve(const char *name) const {
  return lib_.isLoaded() ? reinterpret_cast<void *>(lib_.resolve(name)) : nullptr;
}

QString NativeLibrary::coreFileName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("libcorvane.dll");
#else
  return QStringLiteral("libcorvane.so");
#endif
}

QString NativeLibrary::corePathInProgramFolder() { return corePathInFolder(QCoreApplication::applicationDirPath()); }

QString NativeLibrary::corePathInFolder(const QString &programFolder) {
  // An explicit path (tests, or a packaged layout) wins; otherwise the program's own folder.
  const QByteArray overridePath = qgetenv("CORVANE_CORE_LIBRARY");
  if (!overridePath.isEmpty()) return QFileInfo(QString::fromLocal8Bit(overridePath)).absoluteFilePath();
  return QDir(programFolder).absoluteFilePath(coreFileName());
}

}  // namespace cv
