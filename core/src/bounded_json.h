// Parsing a JSON text that came from a file, a peer or the control socket: a text nested deeper
// than CORVANE_MAX_JSON_NESTING is refused like a malformed one, since copying, comparing or
// printing the parsed tree recurses once per level.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "corvane_json_limits.h"

namespace cvcore {

// A discarded value for a malformed or too deeply nested text.
inline nlohmann::json parseBoundedJson(const std::string &text) {
  if (!corvane_json_nesting_within(text.data(), text.size(), CORVANE_MAX_JSON_NESTING))
    return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace cvcore
