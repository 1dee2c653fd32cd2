// Test access to the real stand-in core: load it, script it, read its log of calls, and wait for
// the replies it posts.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "corvane_test.h"
#include "generated_bridge.h"
#include "native_library.h"

// Readable QStrings in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace cvtest {

// Whether this build runs under a sanitizer, where every step takes many times its normal time: a
// bound on how long something takes means nothing there, what the test checks besides still holds.
#if defined(CORVANE_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The stand-in core, loaded once per test program.
class Core {
 public:
  static Core &get();
  void *resolve(const char *name) const { return lib_.resolve(name); }
  CorvaneWire::Lookup lookup() const {
    return [this](const char *name) { return resolve(name); };
  }

  void script(const std::string &op, const nlohmann::json &answer);
  void clearScripts();
  nlohmann::json calls(bool clear = false);
  // The calls of one operation, in order: each entry's "args" object.
  std::vector<nlohmann::json> callsOf(const std::string &op);
  void clearCalls() { calls(true); }
  int64_t lastPort(const std::string &op);
  void postRaw(int64_t port, const nlohmann::json &raw);
  int postGlobalEvent(const std::string &appType, const nlohmann::json &event);
  int postSessionEvent(const std::string &sessionId, const nlohmann::json &event);
  void flush();
  // The stand-in's own test commands ({"cmd": "reset"}, peers, accounts, build switches ...): the
  // command's answer, or null (and a failure) when the answer is not JSON. `simText` sends a text
  // as it is, also one that is no valid command.
  nlohmann::json sim(const nlohmann::json &command) { return simText(command.dump()); }
  nlohmann::json simText(const std::string &command);

 private:
  Core();
  cv::NativeLibrary lib_;
};

// The stand-in's test command (Core::sim) outside a fixture.
inline nlohmann::json sim(const nlohmann::json &command) { return Core::get().sim(command); }

// Spins the event loop until `done` holds or `ms` passed; returns whether it holds. The bound is
// only the point where a test gives up on something that should happen: it is generous, since a
// loaded machine may take many times the usual time, and a passing test never waits for it.
bool waitUntil(const std::function<bool()> &done, int ms = 30000);

// Lets the core and this thread's event loop run until neither has anything left to do: every job
// queued on the core's worker has run, every answer it posted has been handled, and so have the
// continuations those answers resumed and the calls they made, until several passes in a row add
// no call to the core's log. It counts passes, not time, so a loaded machine only makes it slower.
// Timers still running are not waited for: wait for what a timer does by its effect.
void settle();

// Returns once a timer of `ms` started now has fired, then settles: every timer of at most `ms`
// started before the call (and not restarted) has fired by then, since timers end in the order of
// their ends. The marker for "what that timer would do has not happened".
void waitPastTimers(int ms);

// Spins the event loop for `ms`, deleting what waits for deletion, then settles (above): the
// coroutines waiting on a timer shorter than `ms` (a remote view's settle pause before it blocks
// input, a closing session's texture release) reach their end before the test's objects go. One
// left suspended at the end of a test is a leak the sanitizers report. A test that checks what such
// a timer did waits for that instead.
void drainPendingTasks(int ms = 250);

template <typename T>
T await(QFuture<T> f, int ms = 30000) {
  waitUntil([&] { return f.isFinished(); }, ms);
  if (!f.isFinished()) throw std::runtime_error("future did not finish in time");
  if constexpr (std::is_void_v<T>) {
    f.waitForFinished();  // rethrows a stored exception
  } else {
    return f.result();
  }
}

// Resets the core's scripts and call log around each test.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core().clearScripts();
    core().clearCalls();
  }
  // Ends the tasks still pausing on a timer (they stop where they are), then resets the scripts.
  void TearDown() override;
  static Core &core() { return Core::get(); }
  static nlohmann::json sim(const nlohmann::json &command) { return core().sim(command); }
};

}  // namespace cvtest
