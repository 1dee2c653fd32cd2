#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

#include "task_helpers.h"

namespace cv {

namespace {

// What co_await waits on in sleepFor. Its state stays put while the awaiter itself may be moved.
class Sleep {
 public:
  struct State;
  explicit Sleep(std::chrono::milliseconds ms);
  Sleep(Sleep &&) noexcept;
  Sleep &operator=(Sleep &&) = delete;
  ~Sleep();

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle);
  bool await_resume() const noexcept;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace

struct Sleep::State {
  explicit State(std::chrono::milliseconds ms) : ms(ms) {}
  void wake(bool wasCancelled);

  std::chrono::milliseconds ms;
  QTimer timer;
  std::coroutine_handle<> handle;
  bool cancelled = false;
};

namespace {
// Pauses of this thread that still wait, in the order they began.
std::vector<Sleep::State *> &waitingSleeps() {
  thread_local std::vector<Sleep::State *> list;
  return list;
}

void forgetSleep(Sleep::State *s) {
  auto &list = waitingSleeps();
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
}
}  // namespace

void Sleep::State::wake(bool wasCancelled) {
  forgetSleep(this);
  timer.stop();
  cancelled = wasCancelled;
  // The task may end, and this state with it, inside resume(): nothing of it is touched after.
  if (auto h = std::exchange(handle, {})) h.resume();
}

Sleep::Sleep(std::chrono::milliseconds ms) : state_(std::make_unique<State>(ms)) {}
Sleep::Sleep(Sleep &&) noexcept = default;

Sleep::~Sleep() {
  if (state_) forgetSleep(state_.get());
}

void Sleep::await_suspend(std::coroutine_handle<> handle) {
  State *s = state_.get();
  s->handle = handle;
  waitingSleeps().push_back(s);
  s->timer.setSingleShot(true);
  QObject::connect(&s->timer, &QTimer::timeout, &s->timer, [s] { s->wake(false); });
  s->timer.start(s->ms);
}

bool Sleep::await_resume() const noexcept { return !state_->cancelled; }

QCoro::Task<bool> sleepFor(std::chrono::milliseconds ms) {
  Sleep pause(ms);
  const bool elapsed = co_await std::move(pause);
  co_return elapsed;
}

void cancelSleeps() {
  // One at a time: a woken task can end other pauses, or begin one that it then sees cancelled.
  for (int guard = 0; guard < 100000 && !waitingSleeps().empty(); ++guard) waitingSleeps().back()->wake(true);
}

}  // namespace cv
