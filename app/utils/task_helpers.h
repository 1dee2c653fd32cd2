// Starting work without waiting for it, with its failure logged instead of lost.
#pragma once

#include <QException>
#include <QFuture>
#include <QString>
#include <chrono>
#include <exception>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "log.h"

namespace task_detail {
inline QCoro::Task<> logFailure(QCoro::Task<> task, QString what) {
  try {
    co_await std::move(task);
  } catch (const std::exception &e) {
    cv::log(what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
  }
}

template <typename T>
QCoro::Task<> logFutureFailure(QFuture<T> future, QString what) {
  try {
    co_await future;
  } catch (const std::exception &e) {
    cv::log(what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
  }
}
}  // namespace task_detail

// Runs the started task to its end in the background; a failure becomes a log line.
inline void spawnLogged(QCoro::Task<> task, const QString &what) { task_detail::logFailure(std::move(task), what); }

// The same for a task with a result nobody reads.
template <typename T>
void spawnLogged(QCoro::Task<T> task, const QString &what) {
  spawnLogged([](QCoro::Task<T> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)), what);
}

// The same for a core call whose answer nobody waits for. On the hot input paths (a call per key or
// pointer move) use forgetLoggedQuick, which hangs a continuation on the future instead of
// starting a coroutine that waits for it.
template <typename T>
void forgetLogged(QFuture<T> future, const QString &what) {
  task_detail::logFutureFailure(std::move(future), what);
}

inline void forgetLoggedQuick(QFuture<void> future, const char *what) {
  future.onFailed([what](const QException &e) {
    cv::log(QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
  });
}

namespace cv {

// A pause inside a task, on this thread's event loop: true when the time passed, or false at once
// when cancelSleeps() ends it, and the task should then stop where it is. A task left waiting on a
// plain timer when its objects go never ends, and its frame is never freed.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds ms);
inline QCoro::Task<bool> sleepFor(int ms) { return sleepFor(std::chrono::milliseconds(ms)); }

// Ends every pause still waiting on this thread (each one's task sees false and stops). For the
// end of a test, whose objects go while tasks still wait on timers.
void cancelSleeps();

}  // namespace cv
