/*
 * Test controls of the stand-in core's option stores, build configuration and system answers.
 * Tests resolve these like any other export.
 */
#ifndef CORVANE_TEST_OPTIONS_H
#define CORVANE_TEST_OPTIONS_H

#include "corvane_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Drops every option store from memory; the next use reads it again from its file. */
typedef void (*corvane_test_reload_options_fn)(void);
/* Turns a build switch ("is_custom_client", "is_disable_ab", ...) on or off; 0 for an unknown name. */
typedef int (*corvane_test_set_build_switch_fn)(const char *name, int on);
/* Sets a build-in option (the empty text unsets it). */
typedef void (*corvane_test_set_buildin_option_fn)(const char *key, const char *value);
/* Marks an option key as fixed by the build, or not. */
typedef void (*corvane_test_set_option_fixed_fn)(const char *key, int fixed);
/* What the next update check finds: the release address and version (empty texts: no update). */
typedef void (*corvane_test_set_update_fn)(const char *url, const char *version);
/* Writes the core's private store ("installed" = "Y", "permanent-password", ...). */
typedef void (*corvane_test_set_private_option_fn)(const char *key, const char *value);
/* The outcome of the core's last job that finishes later (" " running, "" success, else an error). */
typedef void (*corvane_test_set_async_status_fn)(const char *status);
/* The time of the latest mouse input the core saw, in milliseconds since the epoch. */
typedef void (*corvane_test_set_mouse_time_fn)(double ms);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_TEST_OPTIONS_H */
