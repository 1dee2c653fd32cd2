/* The one list of option keys whose values are secrets (passwords, tokens, codes). Whatever shows
 * or records an option's value -- the log of calls, log lines, files meant for people -- masks the
 * value of these keys. They compare without regard to ASCII case: a key spelt in another case must
 * not slip a secret past the masks. */
#ifndef CORVANE_SECRET_KEYS_H
#define CORVANE_SECRET_KEYS_H

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

static const char *const cv_secret_option_keys[] = {
    "password",          /* a peer's remembered or offered password */
    "os-password",       /* the peer's operating-system sign-in password */
    "rdp_password",
    "permanent-password",
    "temporary-password",
    "unlock-pin",
    "unlock_pin",
    "proxy-password",
    "socks-password",
    "access_token",      /* the signed-in account */
    "refresh_token",
    "token",
    "conn-token",
    "connToken",
    "2fa",               /* a second-factor secret or code */
    "tfa_code",
    "verification_code",
    "bot",
    "meeting-service-token", /* shared with the user's meeting web application */
};

/* Nonzero when `a` and `b` are the same text but for the case of ASCII letters. */
static inline int cv_equal_ignoring_case(const char *a, const char *b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return 0;
    if (!x) return 1;
  }
}

/* Nonzero when `key` is one of cv_secret_option_keys, in any case. */
static inline int cv_is_secret_option_key(const char *key) {
  if (!key) return 0;
  for (size_t i = 0; i < sizeof(cv_secret_option_keys) / sizeof(cv_secret_option_keys[0]); ++i)
    if (cv_equal_ignoring_case(key, cv_secret_option_keys[i])) return 1;
  return 0;
}

/* Option keys whose values are URLs that may carry a secret in their user info or query (a
 * server's address with a user name and password, or a key in its query): shown and recorded with
 * those parts masked, as every URL that may carry a token is. */
static const char *const cv_url_option_keys[] = {
    "api-server",
};

/* Nonzero when `key` is one of cv_url_option_keys, in any case. */
static inline int cv_is_url_option_key(const char *key) {
  if (!key) return 0;
  for (size_t i = 0; i < sizeof(cv_url_option_keys) / sizeof(cv_url_option_keys[0]); ++i)
    if (cv_equal_ignoring_case(key, cv_url_option_keys[i])) return 1;
  return 0;
}

#ifdef __cplusplus
}
#endif

#endif
