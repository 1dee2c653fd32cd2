#include "core_fixture.h"

#include "models/task_helpers.h"

#include <QThread>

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

void CoreTest::TearDown() {
  cv::cancelSleeps();
  core().clearScripts();
}

void drainPendingTasks(int ms) {
  waitUntil([] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return false;
  }, ms);
}

}  // namespace cvtest
