// What the benchmarks that run the real main window share: a wait that keeps the event loop
// turning, and the main window started by the entry routine as the program starts it.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

#include "main_entry.h"
#include "window_context.h"

namespace benchwindow {

// Turns the event loop (deferred deletions too) until `done` or `ms` have passed.
inline bool spinUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// The main window's context, started as the program starts it; it lives to the end of the
// program, as the program's does. Null when the start did not end within `ms`.
inline cv::WindowContext *startMainWindow(int ms) {
  auto *context = new cv::WindowContext(0);
  auto *mainWindow = new QWidget;
  context->attach(mainWindow);
  bool started = false;
  [](cv::WindowContext *ctx, bool *done) -> QCoro::Task<> {
    co_await corvaneMain(*ctx, {});
    *done = true;
  }(context, &started);
  return spinUntil([&] { return started; }, ms) ? context : nullptr;
}

}  // namespace benchwindow
