// A private X server (Xvfb) on a display number it picks itself, for tests that talk to a real
// X server. Stopped (and continued first, were it stopped) when it goes.
#pragma once

#include <QProcess>
#include <QStandardPaths>

#include <csignal>

#include "core_fixture.h"

namespace cvtest {

struct PrivateXServer {
  QProcess process;
  QString display;
  bool start() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return false;
    process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("320x240x24")});
    if (!process.waitForStarted(10000)) return false;
    waitUntil([&] { return process.canReadLine() || process.state() != QProcess::Running; }, 30000);
    display = QStringLiteral(":") + QString::fromLatin1(process.readLine()).trimmed();
    return display.size() > 1;
  }
  ~PrivateXServer() {
    if (process.state() != QProcess::Running) return;
    ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
    process.terminate();
    process.waitForFinished(10000);
  }
};

}  // namespace cvtest
