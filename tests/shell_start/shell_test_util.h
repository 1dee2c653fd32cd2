// Helpers shared by the start-up tests: a log recorder and a machine with known facts.
#pragma once

#include <QCoroTask>
#include <QMutex>
#include <QStringList>
#include <exception>
#include <memory>
#include <stdexcept>

#include "core_fixture.h"

#include "log.h"
#include "system_info.h"

namespace shelltest {

// Records every log line while it lives.
class LogRecorder {
 public:
  LogRecorder() {
    id_ = cv::addLogSink([this](const QString &line) {
      QMutexLocker lock(&mutex_);
      lines_ << line;
    });
  }
  ~LogRecorder() { cv::removeLogSink(id_); }
  QStringList lines() const {
    QMutexLocker lock(&mutex_);
    return lines_;
  }
  QStringList startingWith(const QString &prefix) const {
    QStringList out;
    for (const QString &l : lines())
      if (l.startsWith(prefix)) out << l;
    return out;
  }

 private:
  int id_ = 0;
  mutable QMutex mutex_;
  QStringList lines_;
};

// Answers with fixed facts, or fails the queries that are switched off.
class FakeSystemInfo : public cv::SystemInfo {
 public:
  QString documents = QStringLiteral("/home/u/Documents");
  QString name = QStringLiteral("box-7");
  int build = 19045;
  bool documentsFail = false;
  bool deviceFail = false;

  QString documentsDirectory() const override {
    if (documentsFail) throw std::runtime_error("documents unavailable");
    return documents;
  }
  int windowsBuildNumber() const override {
    if (deviceFail) throw std::runtime_error("device info unavailable");
    return build;
  }
  QString computerName() const override { return name; }
};

// Runs a task to its end (spinning the event loop) and rethrows its failure.
template <typename T>
T runTask(QCoro::Task<T> task, int ms = 30000) {
  struct State {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
  };
  auto state = std::make_shared<State>();
  [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await t;
      } else {
        s->value = co_await t;
      }
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
  }(std::move(task), state);
  if (!cvtest::waitUntil([&] { return state->done; }, ms)) throw std::runtime_error("task did not finish in time");
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return *state->value;
}

}  // namespace shelltest
