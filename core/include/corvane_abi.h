/*
 * The C interface between the application and the core library libcorvane.
 *
 * The application never links against the core: it opens the library at run time and resolves
 * these names. Every operation of the core is exported as "wire_" + its name; their prototypes
 * are generated from corvane_ops.table into corvane_ops.h next to the build.
 */
#ifndef CORVANE_ABI_H
#define CORVANE_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CORVANE_EXPORT __declspec(dllexport)
#else
#define CORVANE_EXPORT __attribute__((visibility("default")))
#endif

/* The largest width or height of a remote display, in pixels, that either side takes: a peer's
 * larger size is refused where it enters, so a frame (width * height * 4 bytes) stays below 1 GiB. */
#define CORVANE_MAX_DISPLAY_SIDE 16384

/* ---- Native list records: allocated by the core, filled by the application. ---- */

typedef struct wire_uint_8_list {
  uint8_t *ptr; /* UTF-8 bytes without a terminating NUL, or the 16 bytes of a session id */
  int32_t len;
} wire_uint_8_list;

typedef struct wire_StringList {
  wire_uint_8_list **ptr;
  int32_t len;
} wire_StringList;

typedef struct wire_int_32_list {
  int32_t *ptr; /* aligned to 4 bytes */
  int32_t len;
} wire_int_32_list;

/* ---- Message objects: how replies, stream items and synchronous results travel. ---- */

typedef enum Host_CObject_Type {
  Host_CObject_kNull = 0,
  Host_CObject_kBool = 1,
  Host_CObject_kInt32 = 2,
  Host_CObject_kInt64 = 3,
  Host_CObject_kDouble = 4,
  Host_CObject_kString = 5,
  Host_CObject_kArray = 6,
  Host_CObject_kTypedData = 7,
  Host_CObject_kExternalTypedData = 8
} Host_CObject_Type;

typedef enum Host_TypedData_Type {
  Host_TypedData_kUint8 = 0,
  Host_TypedData_kInt32 = 1,
  Host_TypedData_kInt64 = 2,
  Host_TypedData_kFloat64 = 3
} Host_TypedData_Type;

typedef void (*Host_ReleaseCallback)(void *peer);

typedef struct Host_CObject {
  int32_t type; /* Host_CObject_Type; any other number is invalid */
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char *as_string; /* NUL-terminated UTF-8 */
    struct {
      intptr_t length;
      struct Host_CObject **values;
    } as_array;
    struct {
      int32_t type; /* Host_TypedData_Type */
      intptr_t length; /* element count */
      const uint8_t *values;
    } as_typed_data;
    struct {
      int32_t type;
      intptr_t length;
      uint8_t *data;
      void *peer;
      Host_ReleaseCallback callback;
    } as_external_typed_data;
  } value;
} Host_CObject;

/* The application's posting function: copies the message and queues it to the port's owner.
 * Returns false when the port is unknown or closed. May be called from any thread. */
typedef bool (*Host_PostCObjectFn)(int64_t port, Host_CObject *message);

/* A synchronous operation returns the address of a message object holding [value, ok]. */
typedef Host_CObject *WireSyncReturn;

/* ---- Support exports ---- */

CORVANE_EXPORT void store_host_post_cobject(Host_PostCObjectFn post);
CORVANE_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len);
CORVANE_EXPORT wire_StringList *new_StringList_0(int32_t len);
CORVANE_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len);
CORVANE_EXPORT void free_WireSyncReturn(WireSyncReturn value);

/* Direct frame access: the latest RGBA frame of a display of a session, read in place. The core
 * keeps the memory unchanged until the application calls session_next_rgba for that display.
 * Returns NULL when there is no frame. */
CORVANE_EXPORT const uint8_t *session_get_rgba(const char *session_uuid_text, int32_t display);

/* Terminal output flow: the application reports the bytes of a terminal's "data" answers it has
 * taken in (written to the terminal's screen, or dropped). Once a terminal's window reports, the
 * core sends at most a bounded amount of that terminal's output ahead of what was taken in and
 * leaves the rest with the remote program until the window catches up; a window that never
 * reports gets the output unbounded. */
CORVANE_EXPORT void session_terminal_output_taken(const char *session_uuid_text, int32_t terminal_id, int64_t bytes);

/* ---- Pixel-buffer textures ----
 * A texture handle registered with session_register_pixelbuffer_texture is the address of this
 * record; the core calls `write` with each new frame of the display (RGBA, row stride = width*4)
 * from its own thread. The record stays valid until the core is told it is gone. */
typedef struct CorvanePixelbufferTexture {
  void *user;
  void (*write)(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride);
} CorvanePixelbufferTexture;

/* ---- Runner handshake ---- */

/* Hands the core the process's arguments (*count is set to 0 before the call). Returns NULL when
 * the core dealt with the launch itself (the runner then exits without a window), otherwise an
 * array of *count NUL-terminated UTF-8 arguments to append, released once with free_c_args. */
typedef char **(*corvane_core_main_args_fn)(int32_t *count);
typedef void (*free_c_args_fn)(char **args, int32_t count);
/* Optional: non-zero when installation is disabled in this build. */
typedef int32_t (*corvane_is_disable_installation_fn)(void);
/* Optional: writes the application name as UTF-16 into a zero-filled buffer of `capacity` units;
 * 0 means the buffer holds the NUL-terminated name. */
typedef int32_t (*get_corvane_app_name_fn)(uint16_t *buffer, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_ABI_H */
