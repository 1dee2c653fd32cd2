// The values of the application's host method channel, as its standard codec carries them: 32-bit
// and 64-bit integers stay apart, so a rule that wants a 32-bit integer can refuse a 64-bit one.
// And the one host method the runner answers, "bumpMouse".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace cvrunner::logic {

struct HostValue;
using HostList = std::vector<HostValue>;
struct HostMapEntry;
using HostMap = std::vector<HostMapEntry>;

struct HostValue {
  std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, HostList, HostMap> value;

  HostValue() = default;
  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, HostValue>)
  HostValue(T v) : value(std::move(v)) {}
  HostValue(const char *text);
};

struct HostMapEntry {
  HostValue key;
  HostValue value;
};

// Defined once HostMapEntry is complete: building the variant may destroy a HostMap, and clang
// instantiates that destructor where the constructor's body stands.
inline HostValue::HostValue(const char *text) : value(std::string(text)) {}

// The value under the text key `key` of a map; nullptr when absent or when `map` is no map.
const HostValue *findKey(const HostValue &map, std::string_view key);

struct MouseDelta {
  int32_t dx = 0, dy = 0;
  friend bool operator==(const MouseDelta &, const MouseDelta &) = default;
};
// The cursor move "bumpMouse" asks for: a map with the text keys "dx" and "dy", or a list whose
// first two elements are dx and dy. A missing value, or one that is not a 32-bit integer, counts
// as 0; arguments that are neither a map nor a list count as (0, 0).
MouseDelta bumpMouseDelta(const HostValue &arguments);

inline constexpr const char *kHostChannel = "org.corvane.corvane/host";
inline constexpr const char *kBumpMouseMethod = "bumpMouse";

}  // namespace cvrunner::logic
