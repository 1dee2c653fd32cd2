// The core's support exports (allocators, posting, frames), the runner handshake, and the
// corvane_test_* controls that tests use to drive the stand-in.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_state.h"
#include "core.h"
#include "corvane_test.h"
#include "identity.h"
#include "bounded_json.h"
#include "sim_session.h"

using cvcore::Core;
using cvcore::json;

extern "C" {

// Plain C entry points through which the host application and tests reach the shared core. One
// group allocates the list structs that carry call arguments and frees returned messages and
// argument arrays; another answers the runner's start-up questions; the rest script, record and
// inject traffic. Injected messages are queued on the core's worker rather than posted by the
// caller, so they keep their order with other worker jobs, and corvane_test_flush waits for that
// queue. Storing the posting function comes first, since posting fails without one.
CORVANE_EXPORT void store_host_post_cobject(Host_PostCObjectFn post) { Core::instance().setPoster(post); }

CORVANE_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len) {
  auto *l = static_cast<wire_uint_8_list *>(std::malloc(sizeof(wire_uint_8_list)));
  // At least one byte is requested, so an empty list does not depend on what malloc(0) returns.
  l->ptr = static_cast<uint8_t *>(std::malloc(len > 0 ? static_cast<size_t>(len) : 1));
  l->len = len;
  return l;
}

CORVANE_EXPORT wire_StringList *new_StringList_0(int32_t len) {
  auto *l = static_cast<wire_StringList *>(std::malloc(sizeof(wire_StringList)));
  // Zeroed slots mean that each element reads as a null pointer until the caller fills it in.
  l->ptr = static_cast<wire_uint_8_list **>(std::calloc(len > 0 ? static_cast<size_t>(len) : 1, sizeof(void *)));
  l->len = len;
  return l;
}

CORVANE_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len) {
  auto *l = static_cast<wire_int_32_list *>(std::malloc(sizeof(wire_int_32_list)));
  l->ptr = static_cast<int32_t *>(std::calloc(len > 0 ? static_cast<size_t>(len) : 1, sizeof(int32_t)));
  l->len = len;
  return l;
}

CORVANE_EXPORT void free_WireSyncReturn(WireSyncReturn value) { cvcore::freeObject(value); }

// ---- Runner handshake ----

CORVANE_EXPORT char **corvane_core_main_args(int32_t *count) {
  // The stand-in handles no command line itself: every launch gets a window, nothing is added.
  *count = 0;
  // One null slot gives the caller an array to hand to free_c_args even though the count is 0.
  return static_cast<char **>(std::calloc(1, sizeof(char *)));
}

// Frees the strings first, because their pointers live in the array released last; a null array is
// accepted.
CORVANE_EXPORT void free_c_args(char **args, int32_t count) {
  if (!args) return;
  for (int32_t i = 0; i < count; ++i) std::free(args[i]);
  std::free(args);
}

CORVANE_EXPORT int32_t get_corvane_app_name(uint16_t *buffer, int32_t capacity) {
  // The same name main_get_app_name answers, so that the runner's windows and the app's agree.
  // The name is ASCII; its UTF-16 form is one unit per character.
  const std::string name = cvcore::kAppName;
  // Using <= keeps a unit free for the terminator: a 5-character name with capacity 5 returns 1
  // and writes nothing, while capacity 6 fits and returns 0.
  if (!buffer || capacity <= static_cast<int32_t>(name.size())) return 1;
  for (size_t i = 0; i < name.size(); ++i) buffer[i] = static_cast<unsigned char>(name[i]);
  buffer[name.size()] = 0;
  return 0;
}

// ---- Test controls ----

CORVANE_EXPORT void corvane_test_script(const char *op, const char *answer_json) {
  // A malformed answer is refused here, where the test made it, not in the call that would take it.
  json a = cvcore::parseBoundedJson(answer_json ? answer_json : "null");
  const std::string error = a.is_discarded() ? "not JSON" : Core::instance().script(op ? op : "", a);
  if (!error.empty()) std::fprintf(stderr, "corvane_test_script(%s) refused: %s\n", op ? op : "", error.c_str());
}

CORVANE_EXPORT void corvane_test_clear_scripts(void) { Core::instance().clearScripts(); }

CORVANE_EXPORT char *corvane_test_take_calls(int clear) {
  // The replace handler substitutes invalid UTF-8 in recorded arguments; the default handler would
  // throw, here across a C boundary.
  std::string s = Core::instance().takeCalls(clear != 0).dump(-1, ' ', false, json::error_handler_t::replace);
  // The copy is malloc'd so that corvane_test_free_string can release it; the extra byte holds the
  // terminator.
  char *out = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

CORVANE_EXPORT uint64_t corvane_test_call_count(void) { return Core::instance().callCount(); }

CORVANE_EXPORT void corvane_test_record_calls(int on) { Core::instance().setRecordCalls(on != 0); }

CORVANE_EXPORT char *corvane_test_counts(void) {
  const auto [open, closing] = cvcore::SimSessions::instance().liveCounts();
  const std::string s = json{{"http_states", cvcore::identity::httpStateCount()},
                             {"open_sessions", open},
                             {"closing_sessions", closing}}.dump();
  char *out = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

CORVANE_EXPORT void corvane_test_free_string(char *s) { std::free(s); }

// Returns 0 when no port is known for the operation, the same value that synchronous calls carry
// as their port.
CORVANE_EXPORT int64_t corvane_test_last_port(const char *op) {
  return Core::instance().lastPort(op ? op : "").value_or(0);
}

CORVANE_EXPORT int corvane_test_post_raw(int64_t port, const char *raw_json) {
  json v = cvcore::parseBoundedJson(raw_json ? raw_json : "null");
  if (v.is_discarded()) return 0;
  // Built on the calling thread; the queued job then passes ownership to post. A return of 1 means
  // queued, not delivered.
  auto *msg = cvcore::buildObject(v, true);
  Core::instance().runOnWorker([port, msg] { Core::instance().post(port, msg); });
  return 1;
}

CORVANE_EXPORT int corvane_test_post_global_event(const char *app_type, const char *event_json) {
  const std::string type = app_type ? app_type : "";
  const std::string text = event_json ? event_json : "";
  // The receiving ports are fixed here, so a stream added before the job runs does not get this
  // event. The result counts these ports, not successful posts.
  auto ports = Core::instance().globalStreams(type);
  Core::instance().runOnWorker([ports, text] {
    for (int64_t p : ports) Core::instance().postValue(p, text, "stream_text");
  });
  return static_cast<int>(ports.size());
}

// Looks up the session's port at once and returns 0 if there is none. The item is an array whose
// first number tells the kinds apart: 0 for event text, 1 for an rgba notice, 2 for a texture
// notice.
static int postSessionItem(const char *session_id, json item) {
  auto port = Core::instance().sessionStream(session_id ? session_id : "");
  if (!port) return 0;
  Core::instance().runOnWorker([p = *port, item] { Core::instance().postValue(p, item, "stream_event"); });
  return 1;
}

CORVANE_EXPORT int corvane_test_post_session_event(const char *session_id, const char *event_json) {
  return postSessionItem(session_id, json::array({0, event_json ? event_json : ""}));
}

CORVANE_EXPORT int corvane_test_post_rgba_notice(const char *session_id, int32_t display) {
  return postSessionItem(session_id, json::array({1, display}));
}

CORVANE_EXPORT int corvane_test_post_texture_notice(const char *session_id, int32_t display, int gpu) {
  return postSessionItem(session_id, json::array({2, display, gpu != 0}));
}

// Must not be called from a worker job: the worker would wait for a job that only it can run.
// Delayed jobs that are not yet due are not waited for.
CORVANE_EXPORT void corvane_test_flush(void) {
  // Waits until every job queued on the core's worker before this call has run.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The job captures locals by reference, which holds only because this function does not return
  // before done is set. Notifying under the lock keeps the condition variable alive until the
  // notification has been made.
  Core::instance().runOnWorker([&] {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  // The predicate covers both a job that finished before the wait began and a spurious wake-up.
  cv.wait(lock, [&] { return done; });
}

}  // extern "C"
