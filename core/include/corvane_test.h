/*
 * Test controls of the stand-in core. Tests resolve these like any other export.
 *
 * Scripted answers (corvane_test_script) are JSON objects:
 *   {"value": V}                         answer V (of the operation's result type)
 *   {"error": {"code", "message", "details"}}
 *                                        async/stream: the failure reply; sync: [message, false]
 *   {"raw": R}                           post (async) or return (sync) exactly the message tree R;
 *                                        in R, {"$kind": N} is an object of kind N without a value,
 *                                        {"$i64": n} a 64-bit integer, {"$i32list": [...]} typed data
 *   {"items": [...], "end": true}        stream: post these items, then end (or "error": {...})
 *   "once": true                         the answer is used once; otherwise the last answer of an
 *                                        operation's queue repeats
 *   "delay_ms": n                        the answer comes n milliseconds (0 to 60000) late, as from a
 *                                        slow core: a synchronous call waits that long; an async or
 *                                        stream answer is posted later, after answers that were
 *                                        asked later but are not delayed
 * An answer for an unknown operation, or with a field of the wrong type (an error "code" that is not
 * a text, say), is refused when it is scripted: it is reported on stderr and nothing is queued.
 */
#ifndef CORVANE_TEST_H
#define CORVANE_TEST_H

#include "corvane_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*corvane_test_script_fn)(const char *op, const char *answer_json);
typedef void (*corvane_test_clear_scripts_fn)(void);
/* A JSON array of {"op", "args"} with secrets masked; free with corvane_test_free_string. */
typedef char *(*corvane_test_take_calls_fn)(int clear);
typedef void (*corvane_test_free_string_fn)(char *s);
/* How many calls the program has made to the core since it was loaded (recorded or not). */
typedef uint64_t (*corvane_test_call_count_fn)(void);
/* The port of the last asynchronous or stream call of an operation, 0 when none. */
typedef int64_t (*corvane_test_last_port_fn)(const char *op);
/* Posts a raw message tree to a port from the core's worker thread. */
typedef int (*corvane_test_post_raw_fn)(int64_t port, const char *raw_json);
/* Posts a global event to every global stream of an app type ("" = all); returns the count. */
typedef int (*corvane_test_post_global_event_fn)(const char *app_type, const char *event_json);
typedef int (*corvane_test_post_session_event_fn)(const char *session_id, const char *event_json);
typedef int (*corvane_test_post_rgba_notice_fn)(const char *session_id, int32_t display);
typedef int (*corvane_test_post_texture_notice_fn)(const char *session_id, int32_t display, int gpu);
/* Returns once every job queued on the core's worker before the call has run. */
typedef void (*corvane_test_flush_fn)(void);
/* Turns the in-memory record of calls (corvane_test_take_calls) on or off; it is off until a test
 * turns it on, so a program in normal use keeps no record. */
typedef void (*corvane_test_record_calls_fn)(int on);
/* Sizes of the core's bounded tables, as a JSON object ({"http_states": n, "open_sessions": n,
 * "closing_sessions": n: closed sessions whose last frame is still held}); free with
 * corvane_test_free_string. */
typedef char *(*corvane_test_counts_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_TEST_H */
