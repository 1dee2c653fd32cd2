#include "core_fixture.h"

#include "corvane_test_sim.h"
#include "utils/task_helpers.h"

#include <QThread>
#include <QTimer>
#include <algorithm>

namespace cvtest {

Core &Core::get() {
  static Core core;
  return core;
}

Core::Core() {
  const QString path = qEnvironmentVariableIsEmpty("CORVANE_CORE_LIBRARY")
                           ? QString::fromUtf8(CORVANE_CORE_PATH)
                           : qEnvironmentVariable("CORVANE_CORE_LIBRARY");
  if (!lib_.open(path)) throw std::runtime_error("cannot open the stand-in core: " + lib_.errorString().toStdString());
  // The tests read the calls the program made; a program in normal use keeps no such record.
  if (auto record = reinterpret_cast<corvane_test_record_calls_fn>(resolve("corvane_test_record_calls"))) record(1);
}

void Core::script(const std::string &op, const nlohmann::json &answer) {
  reinterpret_cast<corvane_test_script_fn>(resolve("corvane_test_script"))(op.c_str(), answer.dump().c_str());
}

void Core::clearScripts() { reinterpret_cast<corvane_test_clear_scripts_fn>(resolve("corvane_test_clear_scripts"))(); }

nlohmann::json Core::calls(bool clear) {
  flush();
  char *text = reinterpret_cast<corvane_test_take_calls_fn>(resolve("corvane_test_take_calls"))(clear ? 1 : 0);
  nlohmann::json out = nlohmann::json::parse(text);
  reinterpret_cast<corvane_test_free_string_fn>(resolve("corvane_test_free_string"))(text);
  return out;
}

std::vector<nlohmann::json> Core::callsOf(const std::string &op) {
  std::vector<nlohmann::json> out;
  for (const auto &c : calls())
    if (c["op"] == op) out.push_back(c["args"]);
  return out;
}

int64_t Core::lastPort(const std::string &op) {
  return reinterpret_cast<corvane_test_last_port_fn>(resolve("corvane_test_last_port"))(op.c_str());
}

void Core::postRaw(int64_t port, const nlohmann::json &raw) {
  reinterpret_cast<corvane_test_post_raw_fn>(resolve("corvane_test_post_raw"))(port, raw.dump().c_str());
}

int Core::postGlobalEvent(const std::string &appType, const nlohmann::json &event) {
  const std::string text = event.is_string() ? event.get<std::string>() : event.dump();
  return reinterpret_cast<corvane_test_post_global_event_fn>(resolve("corvane_test_post_global_event"))(
      appType.c_str(), text.c_str());
}

int Core::postSessionEvent(const std::string &sessionId, const nlohmann::json &event) {
  return reinterpret_cast<corvane_test_post_session_event_fn>(resolve("corvane_test_post_session_event"))(
      sessionId.c_str(), event.dump().c_str());
}

nlohmann::json Core::simText(const std::string &command) {
  char *answer = reinterpret_cast<corvane_test_sim_fn>(resolve("corvane_test_sim"))(command.c_str());
  nlohmann::json out = nlohmann::json::parse(answer ? answer : "null", nullptr, false);
  if (out.is_discarded()) ADD_FAILURE() << "the core's answer to " << command << " is not JSON: " << answer;
  if (answer) reinterpret_cast<corvane_test_free_string_fn>(resolve("corvane_test_free_string"))(answer);
  return out.is_discarded() ? nlohmann::json() : out;
}

void Core::flush() { reinterpret_cast<corvane_test_flush_fn>(resolve("corvane_test_flush"))(); }

bool waitUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(200);
  }
  return true;
}

void settle() {
  auto &core = Core::get();
  const auto callCount = reinterpret_cast<corvane_test_call_count_fn>(core.resolve("corvane_test_call_count"));
  const auto count = [&core, callCount] {
    core.flush();
    return callCount();
  };
  uint64_t last = count();
  // A posted answer resumes a task through a few more posted events (the future's watcher, a
  // deferred deletion): five passes without a new call is well past any such chain. Something that
  // never stops calling (a stream of output) ends the wait after a bounded number of passes.
  for (int quiet = 0, pass = 0; quiet < 5 && pass < 500; ++pass) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const uint64_t now = count();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

void waitPastTimers(int ms) {
  bool passed = false;
  QTimer marker;
  marker.setSingleShot(true);
  // A coarse timer may end up to 5 % early; a precise one ends in order with the others.
  marker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&marker, &QTimer::timeout, [&passed] { passed = true; });
  marker.start(ms + ms / 20 + 1);
  if (!waitUntil([&passed] { return passed; }, std::max(ms * 10, 60000)))
    ADD_FAILURE() << "a timer of " << ms << " ms did not fire";
  settle();
}

void CoreTest::TearDown() {
  cv::cancelSleeps();
  core().clearScripts();
}

void drainPendingTasks(int ms) {
  waitUntil([] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return false;
  }, ms);
  // The timers due by now have fired; what they started (calls to the core, their answers) is
  // followed to its end however slowly a busy machine runs it.
  settle();
}

}  // namespace cvtest
