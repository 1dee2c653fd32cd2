// The stand-in core library: the state shared by every export.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core_dispatch.h"

namespace cvcore {

using json = nlohmann::json;

// A failure answer of an operation: [1, code, message, details] for async and stream calls,
// [message, false] for synchronous ones.
struct OpError {
  std::string code;
  std::string message;
  json details;
};

// What a call's handler sees.
struct Call {
  CvOpId op;
  const CvOpInfo &info;
  const Args &args;
  int64_t port;  // 0 for synchronous calls

  const json &arg(const char *name) const;
  std::string text(const char *name) const;  // a text or session-id argument ("" when null)
};

// A handler answers with a value of the operation's result type (a JSON value), or throws OpError.
// Stream handlers usually keep the port and answer nothing (return value ignored).
using Handler = std::function<json(const Call &)>;

// Message objects built by the core: json values turned into Host_CObject trees. A raw tree may
// use {"$kind": N} (an object of that kind with no value), {"$i32list": [...]}, {"$i64": n}.
Host_CObject *buildObject(const json &value, bool raw = false);
Host_CObject *buildTyped(const json &value, const char *resultType);
void freeObject(Host_CObject *obj);

class Core {
 public:
  static Core &instance();

  void setHandler(CvOpId op, Handler handler);

  // Posting to the application (any thread). Returns false when no posting function is known.
  bool post(int64_t port, Host_CObject *message);  // takes ownership of message
  bool postValue(int64_t port, const json &value, const char *resultType);
  bool postError(int64_t port, const OpError &error);
  bool postEnd(int64_t port);
  void setPoster(Host_PostCObjectFn fn);

  // Runs work on the core's own worker thread, in order. At process exit the worker finishes the
  // jobs queued until then (for a few seconds at most) before the exit goes on; later jobs are dropped.
  void runOnWorker(std::function<void()> job);
  // The same once `delayMs` has passed; jobs queued meanwhile run first. Delayed jobs not yet due at
  // process exit are dropped.
  void runOnWorkerAfter(int delayMs, std::function<void()> job);

  // Streams that stay open: the global event streams by app type, session streams by session id.
  void addGlobalStream(const std::string &appType, int64_t port);
  std::vector<int64_t> globalStreams(const std::string &appType) const;  // "" = every window
  void setSessionStream(const std::string &sessionId, int64_t port);
  std::optional<int64_t> sessionStream(const std::string &sessionId) const;
  void removeSessionStream(const std::string &sessionId);

  // The three call kinds, used by the generated exports.
  WireSyncReturn callSync(CvOpId op, Args args);
  void callAsync(CvOpId op, int64_t port, Args args);
  void callStream(CvOpId op, int64_t port, Args args);

  // Test control. A scripted answer is checked first: script() returns why it cannot be used (an
  // unknown operation, a field of the wrong type) and keeps nothing, or "" once it is queued. The
  // in-memory record of calls is kept only while a test has it on.
  std::string script(const std::string &op, const json &answer);
  void clearScripts();
  void setRecordCalls(bool on) { recordCalls_ = on; }
  json takeCalls(bool clear);
  // Every call made since the core started, whether recorded or not.
  uint64_t callCount() const;
  std::optional<int64_t> lastPort(const std::string &op) const;

  // The folder where the stand-in keeps its files.
  std::string configDir() const;

  // Exit handlers run last first. A library that registers its own exit clean-up while the core
  // runs (the TLS and crypto libraries, which keep per-thread state the worker holds) calls this
  // right after it: the worker is then drained once more, before that clean-up.
  void drainWorkerBeforeExitHandlersSoFar();

 private:
  // Runs the queued jobs, then ends the worker; later calls do nothing. Exit handlers call it.
  void drainWorker();
  Core();
  ~Core();
  void record(CvOpId op, const Args &args, int64_t port);
  std::optional<json> takeScript(CvOpId op);
  json answer(const Call &call);

  std::vector<Handler> handlers_;
  std::atomic<Host_PostCObjectFn> poster_{nullptr};

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<json>> scripts_;  // per operation; the last one repeats
  std::atomic<bool> recordCalls_{false};
  std::vector<json> calls_;
  uint64_t callCount_ = 0;
  std::map<std::string, int64_t> lastPorts_;
  std::multimap<std::string, int64_t> globalStreams_;
  std::map<std::string, int64_t> sessionStreams_;

  std::mutex workerMutex_;
  std::condition_variable workerCv_;
  std::deque<std::function<void()>> jobs_;
  // Jobs queued so far: the idle worker watches it for a moment before it sleeps.
  std::atomic<uint64_t> queued_{0};
  static constexpr std::chrono::microseconds kWorkerSpin{50};
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayedJobs_;
  bool stopping_ = false;
  bool workerDone_ = false;
  std::condition_variable workerDoneCv_;
  std::thread worker_;
};

// A copy of args/values with secrets replaced by "***", for logs.
json maskSecrets(const CvOpInfo &info, const Args &args);
// A URL with its user info, query values and fragment replaced by "***".
std::string maskUrl(const std::string &url);

// Each family of operations registers its handlers from its own file:
//   static cvcore::HandlerFamily family([](cvcore::Core &core) { core.setHandler(...); });
// The core runs every family once, when it is first used.
struct HandlerFamily {
  explicit HandlerFamily(void (*registerFn)(Core &core));
};
void registerAllHandlers(Core &core);

// Why a scripted answer of `op` cannot be used, or "" when it can.
// The longest delay a scripted answer may ask for ("delay_ms").
inline constexpr int kMaxScriptDelayMs = 60000;
std::string scriptAnswerError(const std::string &op, const json &answer);
// The delay a (checked) scripted answer asks for, 0 when none.
int scriptDelayMs(const json &answer);

// Runs the control commands of the file named by CORVANE_CORE_SCRIPT, one JSON command a line, once
// when the core starts and before it answers its first call; failures go to stderr.
void applyStartupScript();

}  // namespace cvcore
