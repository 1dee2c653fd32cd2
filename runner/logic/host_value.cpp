/*
 * Reads a cursor move out of a decoded channel value by testing which alternative each variant
 * holds, so input of an unexpected shape yields zeros, not an exception.
 */
#include "host_value.h"

namespace cvrunner::logic {

const HostValue *findKey(const HostValue &map, std::string_view key) {
  const auto *entries = std::get_if<HostMap>(&map.value);
  if (!entries) return nullptr;
  for (const HostMapEntry &e : *entries) {
    const auto *text = std::get_if<std::string>(&e.key.value);
    // Keys of other types are skipped; among duplicates the first entry wins.
    if (text && *text == key) return &e.value;
  }
  return nullptr;
}

MouseDelta bumpMouseDelta(const HostValue &arguments) {
  const auto int32Of = [](const HostValue *v) {
    const auto *i = v ? std::get_if<int32_t>(&v->value) : nullptr;
    return i ? *i : 0;
  };
  if (std::holds_alternative<HostMap>(arguments.value))
    return {int32Of(findKey(arguments, "dx")), int32Of(findKey(arguments, "dy"))};
  if (const auto *list = std::get_if<HostList>(&arguments.value)) {
    // The size check precedes each access, so a list holding only 5 gives (5, 0).
    return {int32Of(list->size() > 0 ? &(*list)[0] : nullptr), int32Of(list->size() > 1 ? &(*list)[1] : nullptr)};
  }
  return {};
}

}  // namespace cvrunner::logic
