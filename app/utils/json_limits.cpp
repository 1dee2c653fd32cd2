/*
 * Checks a JSON text's nesting before the parser sees it; a text too deep throws from one function
 * and reads as discarded from the other.
 */
#include "json_limits.h"

#include <stdexcept>

nlohmann::json parseBoundedJson(const std::string &text) {
  if (!jsonNestingWithin(text)) throw std::runtime_error("nested deeper than " + std::to_string(kMaxJsonNesting));
  return nlohmann::json::parse(text);
}

nlohmann::json parseBoundedJsonOrDiscarded(const std::string &text) {
  if (!jsonNestingWithin(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}
