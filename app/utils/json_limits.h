// JSON texts from the core and the peer are parsed only when their arrays and objects nest at most
// kMaxJsonNesting deep: copying, comparing or printing a parsed tree recurses once per level, so a
// deeper text (a peer can send ~100 KB of brackets) would overflow the stack later.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "corvane_json_limits.h"

inline constexpr int kMaxJsonNesting = CORVANE_MAX_JSON_NESTING;

// Whether the nesting of `text` stays within `limit` (brackets inside strings do not count).
inline bool jsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting) {
  return corvane_json_nesting_within(text.data(), text.size(), limit) != 0;
}

// nlohmann::json::parse(text), which throws json::parse_error on a malformed text, and
// std::runtime_error("nested deeper than 64") on a text nested too deep.
nlohmann::json parseBoundedJson(const std::string &text);
// The same without exceptions: a malformed text or one nested too deep gives a discarded value,
// as nlohmann::json::parse(text, nullptr, false) does for a malformed one.
nlohmann::json parseBoundedJsonOrDiscarded(const std::string &text);
