// A queue of events handled one at a time on the window's event loop: a 100 ms timer looks at the
// queue; when it holds events the timer stops and the queue is drained, each event waited for
// (onPreConsume, then consume) before the next, including events that arrive meanwhile; then
// onEventsClear runs and a new timer starts. There is never more than one timer, so two events are
// never handled at once.
#pragma once

#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "log.h"

// One queued event: its type picks the callback that handles its data.
template <typename Type, typename Data>
class BaseEvent {
 public:
  BaseEvent(Type type, Data data) : type(type), data(std::move(data)) {}
  virtual ~BaseEvent() = default;
  Type type;
  Data data;

  using Callback = std::function<QCoro::Task<>(BaseEvent &)>;
  virtual std::optional<Callback> findCallback(Type type) const = 0;
  QCoro::Task<> consume() {
    if (auto cb = findCallback(type)) co_await (*cb)(*this);
  }
};

template <typename Event>
class BaseEventLoop {
 public:
  virtual ~BaseEventLoop() { *alive_ = false; }

  std::deque<std::shared_ptr<Event>> events;
  std::unique_ptr<QTimer> timer;
  int intervalMs = 100;

  // Starts the drain timer; a loop whose timer runs (or that is draining) keeps it.
  void onReady() {
    running_ = true;
    if (!timer && !draining_) startTimer();
  }
  void pushEvent(std::shared_ptr<Event> event) { events.push_back(std::move(event)); }
  // Stops the timer; queued events stay for the next onReady.
  void close() {
    running_ = false;
    dropTimer();
  }

 protected:
  virtual QCoro::Task<> onPreConsume(Event &) { co_return; }
  virtual QCoro::Task<> onEventsClear() { co_return; }

 private:
  // The timer may be the one whose signal runs now: it goes once that has returned.
  void dropTimer() {
    if (!timer) return;
    timer->stop();
    timer.release()->deleteLater();
  }
  void startTimer() {
    timer = std::make_unique<QTimer>();
    timer->setInterval(intervalMs);
    QObject::connect(timer.get(), &QTimer::timeout, [this] {
      if (events.empty() || draining_) return;
      dropTimer();
      drain();
    });
    timer->start();
  }
  QCoro::Task<> drain() {
    auto alive = alive_;
    draining_ = true;
    try {
      // A close stops the drain too; what is left waits for the next onReady.
      while (running_ && !events.empty()) {
        auto event = events.front();
        events.pop_front();
        co_await onPreConsume(*event);
        if (!*alive) co_return;
        co_await event->consume();
        if (!*alive) co_return;
      }
      if (events.empty()) co_await onEventsClear();
    } catch (const std::exception &e) {
      if (*alive) cv::log(QStringLiteral("Event loop: an event failed: ") + QString::fromUtf8(e.what()));
    }
    if (!*alive) co_return;
    draining_ = false;
    if (running_ && !timer) startTimer();
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = false;
  bool draining_ = false;
};
