/*
 * Test controls of the stand-in core's identity family (own ID, passwords, PIN, proxy).
 */
#ifndef CORVANE_TEST_IDENTITY_H
#define CORVANE_TEST_IDENTITY_H

#include "corvane_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Drops the identity state held in memory; the next call reads it again from the config folder.
 * With wipe != 0 the files are deleted first, as on a machine that never ran the program. */
typedef void (*corvane_test_identity_reload_fn)(int wipe);
/* Writes a global option where the identity family reads it. */
typedef void (*corvane_test_identity_set_option_fn)(const char *key, const char *value);
/* 1 when the text is the permanent password in force, else 0. */
typedef int (*corvane_test_identity_check_permanent_password_fn)(const char *password);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_TEST_IDENTITY_H */
