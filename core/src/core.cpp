/*
 * Takes the program's calls, answers them from scripted answers or registered handlers, and sends
 * replies as message objects. A synchronous call is answered on the caller's thread, an
 * asynchronous one on a single worker thread that runs jobs one at a time; a stream's handler
 * starts on the caller's thread. Handler families enlist during static initialisation and are
 * registered when the core is first used, before the start-up script runs. One mutex guards the
 * tables of streams, scripts and recorded calls, another the job queues, and neither is held while
 * a handler or job runs.
 */
#include "core.h"

#include "corvane_secret_keys.h"
#include "http_client.h"
#include "private_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace cvcore {

namespace {

// Reads exactly 16 bytes and writes 36 characters: hyphens go before bytes 4, 6, 8 and 10, which
// gives groups of 8, 4, 4, 4 and 12 hex digits. The caller must check the length first, as argUuid
// does.
std::string uuidText(const uint8_t *b) {
  static const char *hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

constexpr size_t kMaxRecordedCalls = 200000;

// The copy comes from malloc because freeObject releases it with free. The extra byte carries the
// terminating zero.
char *dupString(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

// A URL with its user info, query values and fragment replaced by "***": tokens travel there.
std::string maskUrl(const std::string &url) {
  std::string out = url;
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = out.find_first_of("/?#", hostStart);
    // The search runs backwards from the end of the host part, so the last '@' there ends the user
    // info and a password that contains '@' is masked whole. An '@' in the path or query lies
    // beyond hostEnd and is not taken for one.
    const size_t at = out.rfind('@', hostEnd == std::string::npos ? out.size() : hostEnd);
    if (at != std::string::npos && at >= hostStart) out.replace(hostStart, at - hostStart, "***");
  }
  const size_t fragmentAt = out.find('#');
  // The fragment is masked before the query is looked for, so a '?' inside it is gone by then and
  // cannot be mistaken for the start of a query.
  if (fragmentAt != std::string::npos && fragmentAt + 1 < out.size()) out.replace(fragmentAt + 1, std::string::npos, "***");
  const size_t query = out.find('?');
  if (query == std::string::npos || (fragmentAt != std::string::npos && query > fragmentAt)) return out;
  const size_t fragment = out.find('#', query);
  const std::string tail = fragment == std::string::npos ? std::string() : out.substr(fragment);
  std::string masked = out.substr(0, query + 1);
  const std::string params = out.substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
  size_t start = 0;
  while (start <= params.size()) {
    size_t end = params.find('&', start);
    if (end == std::string::npos) end = params.size();
    const std::string param = params.substr(start, end - start);
    const size_t eq = param.find('=');
    // The name and its '=' are kept and the rest is replaced, even when the value is empty: "k="
    // also becomes "k=***".
    masked += eq == std::string::npos ? param : param.substr(0, eq + 1) + "***";
    if (end == params.size()) break;
    masked += '&';
    start = end + 1;
  }
  return masked + tail;
}

json maskSecrets(const CvOpInfo &info, const Args &args) {
  json out = json::object();
  // The smaller of the two counts is used, so a call that brings fewer arguments than the
  // operation table lists is not read past its end.
  const int count = std::min(info.argc, static_cast<int>(args.size()));
  for (int i = 0; i < count; ++i) {
    const std::string name = info.argNames[i];
    const json &value = args[i];
    bool secret = false;
    switch (info.argSecrecy[i]) {
      case CV_ARG_SECRET: secret = true; break;
      case CV_ARG_SECRET_IF_KEY: {
        // Whether this value is secret depends on another argument of the same call, the option
        // key; argKeyIndex gives its position. The index and the type are checked before the key
        // is read.
        const int k = info.argKeyIndex[i];
        const char *key = k >= 0 && k < count && args[k].is_string() ? args[k].get_ref<const std::string &>().c_str()
                                                                      : nullptr;
        // Options that hold a URL are handled before the secret test because they are masked in
        // part: the host stays visible in the record.
        if (key && value.is_string() && cv_is_url_option_key(key)) {
          out[name] = maskUrl(value.get_ref<const std::string &>());
          continue;
        }
        secret = key && cv_is_secret_option_key(key);
        break;
      }
      case CV_ARG_SECRET_QUERY:
        if (value.is_string()) {
          out[name] = maskUrl(value.get_ref<const std::string &>());
          continue;
        }
        break;
      default: break;
    }
    // Nothing and the empty text say only that no secret was given: they stay as they are.
    const bool empty = value.is_null() || (value.is_string() && value.get_ref<const std::string &>().empty());
    out[name] = secret && !empty ? json("***") : value;
  }
  return out;
}

// ---- arguments ----

json argText(wire_uint_8_list *list) {
  // Takes ownership of the list and frees both the bytes and the struct, so a list must be
  // converted once and not touched afterwards. A null list becomes JSON null, while a list of
  // length 0 becomes the empty text.
  if (!list) return json();
  std::string s(reinterpret_cast<const char *>(list->ptr), static_cast<size_t>(list->len));
  std::free(list->ptr);
  std::free(list);
  return s;
}

json argOptText(wire_uint_8_list *list) { return list ? argText(list) : json(); }

json argUuid(wire_uint_8_list *list) {
  if (!list) return json();
  // Any length other than 16 yields the empty text, since uuidText would read beyond a shorter
  // buffer.
  std::string s = list->len == 16 ? uuidText(list->ptr) : std::string();
  std::free(list->ptr);
  std::free(list);
  return s;
}

json argTextList(wire_StringList *list) {
  json out = json::array();
  if (!list) return out;
  // argText frees each element as it converts it, which leaves just the pointer array and the list
  // itself to free below. A null element becomes a null entry, so positions are kept.
  for (int32_t i = 0; i < list->len; ++i) out.push_back(argText(list->ptr[i]));
  std::free(list->ptr);
  std::free(list);
  return out;
}

json argInt32List(wire_int_32_list *list) {
  json out = json::array();
  if (!list) return out;
  for (int32_t i = 0; i < list->len; ++i) out.push_back(list->ptr[i]);
  std::free(list->ptr);
  std::free(list);
  return out;
}

WireSyncReturn dispatchSync(CvOpId op, Args args) { return Core::instance().callSync(op, std::move(args)); }
void dispatchAsync(CvOpId op, int64_t port, Args args) { Core::instance().callAsync(op, port, std::move(args)); }
void dispatchStream(CvOpId op, int64_t port, Args args) { Core::instance().callStream(op, port, std::move(args)); }

// ---- message objects ----

Host_CObject *buildObject(const json &v, bool raw) {
  // Each node is its own heap block, and children are built the same way, so the caller owns a
  // whole tree that freeObject can release. The zeroed memory means a field that no branch sets is
  // zero, not garbage.
  auto *o = static_cast<Host_CObject *>(std::calloc(1, sizeof(Host_CObject)));
  if (v.is_null()) {
    o->type = Host_CObject_kNull;
  } else if (v.is_boolean()) {
    o->type = Host_CObject_kBool;
    o->value.as_bool = v.get<bool>();
  } else if (v.is_number_integer()) {
    int64_t n = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
    // Integers take the smallest form that holds them: 5 travels as 32-bit, 3000000000 as 64-bit.
    // Where the result type demands 64 bits whatever the value, buildTyped widens the node
    // afterwards.
    if (n >= INT32_MIN && n <= INT32_MAX) {
      o->type = Host_CObject_kInt32;
      o->value.as_int32 = static_cast<int32_t>(n);
    } else {
      o->type = Host_CObject_kInt64;
      o->value.as_int64 = n;
    }
  } else if (v.is_number_float()) {
    o->type = Host_CObject_kDouble;
    o->value.as_double = v.get<double>();
  } else if (v.is_string()) {
    o->type = Host_CObject_kString;
    o->value.as_string = dupString(v.get<std::string>());
  } else if (v.is_array()) {
    o->type = Host_CObject_kArray;
    o->value.as_array.length = static_cast<intptr_t>(v.size());
    // At least one slot is requested, because calloc may return null for a size of zero and an
    // empty list should still have a valid pointer.
    o->value.as_array.values =
        static_cast<Host_CObject **>(std::calloc(v.size() ? v.size() : 1, sizeof(Host_CObject *)));
    for (size_t i = 0; i < v.size(); ++i) o->value.as_array.values[i] = buildObject(v[i], raw);
  } else if (raw && v.is_object() && v.contains("$kind")) {
    // Just the kind is set. The pointers and lengths stay zero from calloc, so freeObject can
    // release such a node even when its kind normally owns memory.
    o->type = v["$kind"].get<int32_t>();
  } else if (raw && v.is_object() && v.contains("$i64")) {
    o->type = Host_CObject_kInt64;
    o->value.as_int64 = v["$i64"].get<int64_t>();
  } else if (v.is_object() && v.contains("$i32list")) {
    // This marker is read without the raw flag too, because buildTyped uses it to turn an ordinary
    // list result into typed data.
    const auto &l = v["$i32list"];
    o->type = Host_CObject_kTypedData;
    o->value.as_typed_data.type = Host_TypedData_kInt32;
    o->value.as_typed_data.length = static_cast<intptr_t>(l.size());
    auto *buf = static_cast<int32_t *>(std::calloc(l.size() ? l.size() : 1, sizeof(int32_t)));
    for (size_t i = 0; i < l.size(); ++i) buf[i] = l[i].get<int32_t>();
    o->value.as_typed_data.values = reinterpret_cast<const uint8_t *>(buf);
  } else {
    // Any other object travels as its JSON text.
    o->type = Host_CObject_kString;
    o->value.as_string = dupString(v.dump());
  }
  return o;
}

// Shapes a value by the result type in the operation table, which the JSON alone cannot tell. A
// result of 7 declared as int64 would leave buildObject as a 32-bit node, so it is rewritten as
// 64-bit. Null stays null for any type.
Host_CObject *buildTyped(const json &value, const char *resultType) {
  const std::string t = resultType;
  if (value.is_null()) return buildObject(value);
  if (t == "int64" || t == "usize") {
    auto *o = buildObject(value);
    if (o->type == Host_CObject_kInt32) {
      const int32_t n = o->value.as_int32;
      o->type = Host_CObject_kInt64;
      o->value.as_int64 = n;
    }
    return o;
  }
  // A whole number such as 3 is stored by JSON as an integer and would be sent as one; the
  // conversion makes it 3.0.
  if (t == "double" && value.is_number()) return buildObject(json(value.get<double>()));
  if (t == "opt_int32_list" && value.is_array()) return buildObject(json{{"$i32list", value}});
  // The object is serialised before buildObject sees it, so even one that contains the key
  // "$i32list" travels as text and not as typed data.
  if ((t == "text" || t == "opt_text" || t == "stream_text") && value.is_object()) return buildObject(json(value.dump()));
  return buildObject(value);
}

// Undoes buildObject: children and buffers go first, the node last. It accepts null, and the tree
// must not be used afterwards.
void freeObject(Host_CObject *o) {
  if (!o) return;
  switch (o->type) {
    case Host_CObject_kString:
      std::free(o->value.as_string);
      break;
    case Host_CObject_kArray:
      for (intptr_t i = 0; i < o->value.as_array.length; ++i) freeObject(o->value.as_array.values[i]);
      std::free(o->value.as_array.values);
      break;
    case Host_CObject_kTypedData:
      std::free(const_cast<uint8_t *>(o->value.as_typed_data.values));
      break;
    default:
      break;
  }
  std::free(o);
}

// ---- Call ----

const json &Call::arg(const char *name) const {
  static const json &null = *new json();  // never destroyed: the worker may answer during exit
  // A name's place in the operation table is also its place in args. An unknown name, or one
  // beyond the arguments given, yields the shared null value, so a handler always gets something
  // to test.
  for (int i = 0; i < info.argc; ++i)
    if (std::strcmp(info.argNames[i], name) == 0 && i < static_cast<int>(args.size())) return args[i];
  return null;
}

std::string Call::text(const char *name) const {
  const json &v = arg(name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// ---- Handler families ----

namespace {
// The list lives inside a function so that it exists as soon as the first HandlerFamily object
// needs it. Those objects are built during static initialisation, whose order across source files
// is not fixed.
std::vector<void (*)(Core &)> &families() {
  static std::vector<void (*)(Core &)> f;
  return f;
}
}  // namespace

// This merely stores the function; it runs later, from registerAllHandlers. As the order of
// families is not fixed, one must not depend on another being registered first, and if two set the
// same operation the later one replaces the earlier.
HandlerFamily::HandlerFamily(void (*registerFn)(Core &core)) { families().push_back(registerFn); }

void registerAllHandlers(Core &core) {
  for (auto fn : families()) fn(core);
}

// ---- Scripted answers ----

namespace {

bool isInt32(const json &v) {
  if (!v.is_number_integer()) return false;
  // Unsigned values are compared as unsigned. Cast to a signed type first, 18446744073709551615
  // would become -1 and pass as a small number.
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX);
  const int64_t n = v.get<int64_t>();
  return n >= INT32_MIN && n <= INT32_MAX;
}

// Mirrors buildObject: every marker object it reads must hold what it reads.
std::string treeError(const json &v, bool raw, const std::string &where) {
  // Returns the path and reason of the first fault, such as "raw[2].$i64 must be a 64-bit
  // integer", or the empty text. Only lists are descended into, since buildObject sends an object
  // without a marker as text and does not look inside it.
  if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i)
      if (std::string e = treeError(v[i], raw, where + "[" + std::to_string(i) + "]"); !e.empty()) return e;
    return {};
  }
  if (!v.is_object()) return {};
  if (raw && v.contains("$kind")) return isInt32(v["$kind"]) ? std::string() : where + ".$kind must be a 32-bit integer";
  if (raw && v.contains("$i64"))
    return v["$i64"].is_number_integer() && !(v["$i64"].is_number_unsigned() && v["$i64"].get<uint64_t>() > INT64_MAX)
               ? std::string()
               : where + ".$i64 must be a 64-bit integer";
  if (v.contains("$i32list")) {
    const json &l = v["$i32list"];
    if (!l.is_array()) return where + ".$i32list must be a list";
    for (const auto &n : l)
      if (!isInt32(n)) return where + ".$i32list must hold 32-bit integers";
  }
  return {};
}

}  // namespace

int scriptDelayMs(const json &answer) {
  // The range is not tested here: scriptAnswerError has already limited the value when the answer
  // was queued, so the cast to int cannot lose anything.
  const auto it = answer.find("delay_ms");
  return it != answer.end() && it->is_number_integer() ? static_cast<int>(it->get<int64_t>()) : 0;
}

// Answers are checked when scripted because they are read much later. The scripted branches of
// callAsync and callStream read them on the worker outside any try block, where a type error
// thrown by the JSON library would end the process.
std::string scriptAnswerError(const std::string &op, const json &answer) {
  const CvOpInfo *info = nullptr;
  for (int i = 0; i < CV_OP_COUNT; ++i)
    if (op == cv_ops[i].name) info = &cv_ops[i];
  if (!info) return "unknown operation: " + op;
  if (!answer.is_object()) return "an answer is a JSON object";
  for (const char *flag : {"once", "end"})
    if (answer.contains(flag) && !answer[flag].is_boolean()) return std::string(flag) + " must be true or false";
  if (answer.contains("delay_ms")) {
    const json &d = answer["delay_ms"];
    // An unsigned number too large for a signed 64-bit integer turns negative in the conversion,
    // so the first comparison refuses it as well.
    if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > kMaxScriptDelayMs)
      return "delay_ms must be a whole number of milliseconds from 0 to " + std::to_string(kMaxScriptDelayMs);
  }
  if (answer.contains("error")) {
    const json &e = answer["error"];
    if (!e.is_object()) return "error must be an object";
    for (const char *key : {"code", "message"})
      if (e.contains(key) && !e[key].is_string()) return std::string("error.") + key + " must be a text";
  }
  if (answer.contains("raw"))
    if (std::string e = treeError(answer["raw"], true, "raw"); !e.empty()) return e;
  const bool intList = std::string(info->result) == "opt_int32_list";
  auto valueError = [&](const json &v, const std::string &where) {
    // An int32 list result turns a plain list into typed data.
    if (intList && v.is_array()) return treeError(json{{"$i32list", v}}, false, where);
    return treeError(v, false, where);
  };
  if (answer.contains("value"))
    if (std::string e = valueError(answer["value"], "value"); !e.empty()) return e;
  if (answer.contains("items")) {
    const json &items = answer["items"];
    if (!items.is_array()) return "items must be a list";
    for (size_t i = 0; i < items.size(); ++i)
      if (std::string e = valueError(items[i], "items[" + std::to_string(i) + "]"); !e.empty()) return e;
  }
  return {};
}

// ---- Core ----

namespace {
// The core being set up on this thread: the start-up script's commands reach it while the
// first call to instance() has not returned yet.
// The core's few thread-locals take the initial-exec model: a slot in the static TLS block, set
// aside when the library is loaded, instead of a block glibc allocates for every thread on its
// first use. Besides sparing the lookup, this keeps the core's TLS out of the heap, where clang
// 14's sanitizer runtime misreads such a block when it starts 16 bytes into a page (its leak
// check then crashes at exit).
[[gnu::tls_model("initial-exec")]] thread_local Core *coreInSetUp = nullptr;
}  // namespace

Core &Core::instance() {
  // Entering the initialiser of a function-local static again from the same thread is undefined
  // behaviour, so calls made during set-up return here first. The pointer is thread-local: other
  // threads see null and wait at the static until set-up is complete.
  if (coreInSetUp) return *coreInSetUp;
  static Core *core = [] {
    auto *c = new Core();  // never destroyed: exports may be called during process exit
    // Set before the handlers are registered, so that their functions and the start-up script can
    // call instance() and reach this same object.
    coreInSetUp = c;
    registerAllHandlers(*c);
    // A write killed before its rename leaves its temporary file behind; nothing else removes it.
    files::removeStaleTemporaries();
    applyStartupScript();
    coreInSetUp = nullptr;
    return c;
  }();
  return *core;
}

Core::Core() : handlers_(CV_OP_COUNT) {
  // One thread runs all jobs, so undelayed asynchronous calls are answered in the order they were
  // queued. When idle, it first moves due delayed jobs over, then takes a job, stops, spins once
  // or sleeps, in that order of preference.
  worker_ = std::thread([this] {
    bool spun = false;  // looked for more work without sleeping since the last job
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(workerMutex_);
        for (;;) {
          // Delayed jobs that are due join the queue in the order they fall due.
          const auto now = std::chrono::steady_clock::now();
          // Once stopping has begun, delayed jobs no longer move over and are discarded below, so
          // the exit does not wait for a scripted delay.
          while (!stopping_ && !delayedJobs_.empty() && delayedJobs_.begin()->first <= now) {
            jobs_.push_back(std::move(delayedJobs_.begin()->second));
            delayedJobs_.erase(delayedJobs_.begin());
          }
          // Work is tested before the stop flag, which is what lets jobs queued before the exit
          // finish.
          if (!jobs_.empty()) break;
          if (stopping_) {
            delayedJobs_.clear();
            workerDone_ = true;
            workerDoneCv_.notify_all();
            return;
          }
          if (!spun) {
            // Calls come in bursts (a pointer move, a key, their replies): a job that follows soon
            // finds the worker awake, and its caller does not pay for waking a sleeping thread.
            spun = true;
            // The counter is read while the lock is held and the queue is known to be empty, so
            // any later job changes it and ends the spin. Relaxed order is enough: it is a hint,
            // and the queue itself is examined again under the lock.
            const uint64_t seen = queued_.load(std::memory_order_relaxed);
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kWorkerSpin;
            while (queued_.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until)
              std::this_thread::yield();
            lock.lock();
            continue;
          }
          // Neither wait has a condition of its own. A spurious or early wake-up just goes round
          // the loop, which checks the queues, the due times and the stop flag afresh.
          if (delayedJobs_.empty())
            workerCv_.wait(lock);
          else
            workerCv_.wait_until(lock, delayedJobs_.begin()->first);
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      spun = false;
      // Runs without the lock, so a job can queue further jobs. With spun reset, the worker spins
      // at most once after each job and then sleeps.
      job();
    }
  });
  // Jobs use the handlers' tables and files: the exit waits until the queued ones are done (an
  // option write queued just before the exit still reaches its file), and nothing runs after.
  std::atexit([] { Core::instance().drainWorker(); });
}

Core::~Core() = default;

void Core::drainWorkerBeforeExitHandlersSoFar() {
  // Exit handlers run in reverse order of registration, so registering the drain again makes it
  // run before those registered up to now, while what they tear down still exists.
  std::atexit([] { Core::instance().drainWorker(); });
}

void Core::drainWorker() {
  std::unique_lock<std::mutex> lock(workerMutex_);
  // From here on runOnWorker and runOnWorkerAfter drop new jobs, while those already in the queue
  // still run.
  stopping_ = true;
  workerCv_.notify_all();
  // The drain can be registered more than once. A later run finds the thread already joined or
  // detached and has nothing left to do.
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {  // a job ended the process
    worker_.detach();
    return;
  }
  // The wait releases the mutex, which the worker needs to take its remaining jobs and to report
  // that it is done.
  const bool done = workerDoneCv_.wait_for(lock, std::chrono::seconds(5), [this] { return workerDone_; });
  lock.unlock();
  if (done)
    worker_.join();
  else
    worker_.detach();  // a job that hangs must not hold the exit
}

void Core::setHandler(CvOpId op, Handler handler) { handlers_[op] = std::move(handler); }

void Core::setPoster(Host_PostCObjectFn fn) { poster_.store(fn); }

bool Core::post(int64_t port, Host_CObject *message) {
  // The pointer is loaded once, so the null test and the call use the same function even if
  // setPoster runs in between. Without a poster the message is freed and the result is false;
  // either way the caller must not use the message again.
  Host_PostCObjectFn fn = poster_.load();
  bool ok = fn ? fn(port, message) : false;
  freeObject(message);  // the application copies what it is posted
  return ok;
}

bool Core::postValue(int64_t port, const json &value, const char *resultType) {
  // Messages on a port start with a number: 0 is followed by a value, 1 by an error's code,
  // message and details, and 2 alone ends a stream. The null is a placeholder, freed and replaced
  // by a node that buildTyped has shaped to the result type.
  auto *msg = buildObject(json::array({0, nullptr}));
  freeObject(msg->value.as_array.values[1]);
  msg->value.as_array.values[1] = buildTyped(value, resultType);
  return post(port, msg);
}

bool Core::postError(int64_t port, const OpError &e) {
  return post(port, buildObject(json::array({1, e.code, e.message, e.details})));
}

bool Core::postEnd(int64_t port) { return post(port, buildObject(json::array({2}))); }

void Core::runOnWorker(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // Raised after the job is in the queue and under the same lock, so a spinning worker that
    // notices the change finds the job once it holds the mutex.
    queued_.fetch_add(1, std::memory_order_relaxed);
  }
  workerCv_.notify_one();
}

void Core::runOnWorkerAfter(int delayMs, std::function<void()> job) {
  // Without a delay the job goes straight into the ordinary queue and keeps its place among the
  // other calls.
  if (delayMs <= 0) return runOnWorker(std::move(job));
  {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (stopping_) return;
    // Due times come from the steady clock, so a change of the system time neither hastens nor
    // holds up a delayed answer.
    delayedJobs_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(job));
    queued_.fetch_add(1, std::memory_order_relaxed);
  }
  workerCv_.notify_one();
}

void Core::addGlobalStream(const std::string &appType, int64_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  globalStreams_.emplace(appType, port);
}

// Returns a copy made under the lock. The caller can then post to the ports without holding
// mutex_, and streams added meanwhile do not disturb its loop.
std::vector<int64_t> Core::globalStreams(const std::string &appType) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> out;
  for (const auto &[type, port] : globalStreams_)
    if (appType.empty() || type == appType) out.push_back(port);
  return out;
}

void Core::setSessionStream(const std::string &sessionId, int64_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A session has one stream: setting it again replaces the earlier port.
  sessionStreams_[sessionId] = port;
}

std::optional<int64_t> Core::sessionStream(const std::string &sessionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessionStreams_.find(sessionId);
  if (it == sessionStreams_.end()) return std::nullopt;
  return it->second;
}

void Core::removeSessionStream(const std::string &sessionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionStreams_.erase(sessionId);
}

std::string Core::configDir() const {
  // The first usable setting wins: the program's own variable as it stands, then the XDG folder,
  // then the home folder. The last two must be absolute, since a relative path would depend on the
  // working directory.
  if (const char *d = std::getenv("CORVANE_CONFIG_DIR"); d && *d) return d;
  if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') return std::string(x) + "/corvane";
  if (const char *h = std::getenv("HOME"); h && *h && h[0] == '/') return std::string(h) + "/.config/corvane";
  // Never a shared folder such as /tmp, which another user could have made first: the user's home
  // from the password database, or nothing (every write then fails).
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd *found = nullptr;
  // getpwuid_r returns 0 even when no entry exists, so found is tested too. The entry's texts
  // point into buf, hence the path is built as a separate string before buf goes away.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir) + "/.config/corvane";
  return {};
}

void Core::record(CvOpId op, const Args &args, int64_t port) {
  const CvOpInfo &info = cv_ops[op];
  const char *path = std::getenv("CORVANE_CORE_CALL_LOG");
  const bool toFile = path && *path;
  const bool toMemory = recordCalls_;
  json entry;
  // Secrets are masked before anything is kept or written. Building the entry copies the
  // arguments, so it happens outside the lock and just when a record is wanted.
  if (toFile || toMemory) entry = json{{"op", info.name}, {"args", maskSecrets(info, args)}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++callCount_;
    if (toMemory) {
      // Bounded even while on: a running program calls the frame operations many times a second.
      if (calls_.size() >= kMaxRecordedCalls) calls_.erase(calls_.begin(), calls_.begin() + kMaxRecordedCalls / 2);
      calls_.push_back(entry);
    }
    // Synchronous calls pass port 0 and leave the last port of their operation alone.
    if (port) lastPorts_[info.name] = port;
  }
  if (!toFile) return;
  // Written outside the lock: a slow disk (or a log that is a pipe nobody reads yet) holds up only
  // this call, never the other threads' calls. One append per line keeps lines whole.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);  // private: it shows what the user did
  if (fd < 0) return;
  const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

std::optional<json> Core::takeScript(CvOpId op) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = scripts_.find(cv_ops[op].name);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  json s = it->second.front();
  // The last answer stays in the queue and repeats unless marked "once". With A and then B queued,
  // the first call gets A and later calls get B.
  if (it->second.size() > 1 || s.value("once", false)) it->second.pop_front();
  return s;
}

json Core::answer(const Call &call) {
  // An operation without a handler has an empty function here, which tests as false and falls
  // through to the defaults by result type.
  if (const Handler &h = handlers_[call.op]) return h(call);
  const std::string r = call.info.result;
  if (r == "text" || r == "stream_text") return "";
  if (r == "bool") return false;
  if (r == "int32" || r == "int64" || r == "usize") return 0;
  if (r == "double") return 0.0;
  if (r == "text_list") return json::array();
  return json();  // nothing and the optional results
}

// The reply is a pair: the value and true, or an error message and false. It is returned, not
// posted, so it is not freed here and passes to the caller.
WireSyncReturn Core::callSync(CvOpId op, Args args) {
  record(op, args, 0);
  const CvOpInfo &info = cv_ops[op];
  if (auto s = takeScript(op)) {
    // A slow core: the caller waits, as it waits for any synchronous answer.
    if (const int delay = scriptDelayMs(*s); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (s->contains("raw")) return buildObject((*s)["raw"], true);
    if (s->contains("error")) return buildObject(json::array({(*s)["error"].value("message", ""), false}));
    auto *msg = buildObject(json::array({nullptr, true}));
    freeObject(msg->value.as_array.values[0]);
    msg->value.as_array.values[0] = buildTyped(s->value("value", json()), info.result);
    return msg;
  }
  Call call{op, info, args, 0};
  // Both kinds of exception become a failed reply, so a handler can report an error by throwing
  // and it still reaches the caller as a message.
  try {
    json v = answer(call);
    auto *msg = buildObject(json::array({nullptr, true}));
    freeObject(msg->value.as_array.values[0]);
    msg->value.as_array.values[0] = buildTyped(v, info.result);
    return msg;
  } catch (const OpError &e) {
    return buildObject(json::array({e.message, false}));
  } catch (const std::exception &e) {
    return buildObject(json::array({std::string(e.what()), false}));
  }
}

void Core::callAsync(CvOpId op, int64_t port, Args args) {
  record(op, args, port);
  // The script is taken on the calling thread, not when the job runs, so scripted answers are
  // handed out in the order of the calls even when their delays differ.
  auto scripted = takeScript(op);
  const int delay = scripted ? scriptDelayMs(*scripted) : 0;
  runOnWorkerAfter(delay, [this, op, port, args = std::move(args), scripted = std::move(scripted)] {
    const CvOpInfo &info = cv_ops[op];
    if (scripted) {
      if (scripted->contains("raw")) {
        post(port, buildObject((*scripted)["raw"], true));
      } else if (scripted->contains("error")) {
        const json &e = (*scripted)["error"];
        postError(port, {e.value("code", ""), e.value("message", ""), e.value("details", json())});
      } else {
        postValue(port, scripted->value("value", json()), info.result);
      }
      return;
    }
    Call call{op, info, args, port};
    // An exception that escaped a job would end the whole process, so anything derived from
    // std::exception is posted as an error; those that are not OpError get the code "CORE".
    try {
      postValue(port, answer(call), info.result);
    } catch (const OpError &e) {
      postError(port, e);
    } catch (const std::exception &e) {
      postError(port, {"CORE", e.what(), json()});
    }
  });
}

void Core::callStream(CvOpId op, int64_t port, Args args) {
  record(op, args, port);
  const CvOpInfo &info = cv_ops[op];
  if (auto s = takeScript(op)) {
    // A scripted stream answers with the items given, then ends (or fails).
    runOnWorkerAfter(scriptDelayMs(*s), [this, port, s = *s, result = info.result] {
      for (const auto &item : s.value("items", json::array())) postValue(port, item, result);
      // A scripted stream finishes in one of three ways: with an error and no end message, with an
      // end message by default, or left open when "end" is false.
      if (s.contains("error")) {
        const json &e = s["error"];
        postError(port, {e.value("code", ""), e.value("message", ""), e.value("details", json())});
      } else if (s.value("end", true)) {
        postEnd(port);
      }
    });
    return;
  }
  Call call{op, info, args, port};
  try {
    // The handler runs at once on the caller's thread and its return value is ignored. It gets the
    // port through the call and can keep it for values posted later, as the global event stream
    // does.
    answer(call);
  } catch (const OpError &e) {
    // The error is copied into the job because the caught exception is gone by the time the worker
    // posts it.
    runOnWorker([this, port, e] { postError(port, e); });
  } catch (const std::exception &e) {
    runOnWorker([this, port, msg = std::string(e.what())] { postError(port, {"CORE", msg, json()}); });
  }
}

std::string Core::script(const std::string &op, const json &answer) {
  // The answer is checked before the lock is taken, and a faulty one leaves the queue unchanged.
  // An empty result means it was queued.
  if (std::string error = scriptAnswerError(op, answer); !error.empty()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[op].push_back(answer);
  return {};
}

void Core::clearScripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An answer already taken by a delayed call lives in that call's job and is still posted.
  scripts_.clear();
}

uint64_t Core::callCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callCount_;
}

json Core::takeCalls(bool clear) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copying and clearing happen under one lock, so a call recorded by another thread in the
  // meantime is neither lost nor returned twice.
  json out(calls_);
  if (clear) calls_.clear();
  return out;
}

std::optional<int64_t> Core::lastPort(const std::string &op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = lastPorts_.find(op);
  if (it == lastPorts_.end()) return std::nullopt;
  return it->second;
}

}  // namespace cvcore
