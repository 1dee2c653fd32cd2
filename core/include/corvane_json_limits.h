/*
 * The nesting bound for JSON texts that come from outside (the control socket, a peer's events):
 * copying, comparing or printing a parsed tree recurses once per level, so a text nested deeper
 * than this is refused before it is parsed. Shared by the core and the application.
 */
#ifndef CORVANE_JSON_LIMITS_H
#define CORVANE_JSON_LIMITS_H

#include <stddef.h>

#define CORVANE_MAX_JSON_NESTING 64

/* Non-zero when the arrays and objects of `text` nest at most `limit` deep; brackets inside
 * strings do not count. Does not check that the text is JSON. */
static inline int corvane_json_nesting_within(const char *text, size_t length, int limit) {
  int depth = 0;
  int in_string = 0;
  for (size_t i = 0; i < length; ++i) {
    const char ch = text[i];
    if (in_string) {
      if (ch == '\\')
        ++i; /* the escaped character cannot end the string */
      else if (ch == '"')
        in_string = 0;
    } else if (ch == '"') {
      in_string = 1;
    } else if (ch == '[' || ch == '{') {
      if (++depth > limit) return 0;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return 1;
}

#endif /* CORVANE_JSON_LIMITS_H */
