// Loads a native library by its full path and looks up its exports.
#pragma once

#include <QLibrary>
#include <QString>

namespace cv {

class NativeLibrary {
 public:
  // Opens the library at exactly `fullPath`; no search path is consulted.
  bool open(const QString &fullPath);
  bool isOpen() const { return lib_.isLoaded(); }
  QString errorString() const { return lib_.errorString(); }
  void *resolve(const char *name) const;
  QString path() const { return lib_.fileName(); }

  // The core library's file name on this platform, and its full path in the program's folder: the
  // running application's, or `programFolder` (before the application exists).
  static QString coreFileName();
  static QString corePathInProgramFolder();
  static QString corePathInFolder(const QString &programFolder);

 private:
  mutable QLibrary lib_;
};

}  // namespace cv
