// The environment for the program started by a test, with folders of its own.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <sys/stat.h>

namespace cvtest {

// This process's environment with the program's configuration and runtime folders under `home`
// (its own single-instance socket, hence a main window of its own) on the Qt platform `platform`.
inline QProcessEnvironment ownProgramEnvironment(const QString &home, const QString &platform) {
  QDir(home).mkdir(QStringLiteral("run"));
  ::chmod(QFile::encodeName(QDir(home).filePath(QStringLiteral("run"))).constData(), 0700);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
  env.insert(QStringLiteral("CORVANE_CONFIG_DIR"), QDir(home).filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(home).filePath(QStringLiteral("run")));
  return env;
}

}  // namespace cvtest
