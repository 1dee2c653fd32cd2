// Lenient readers of one field of a JSON object from the core or another window: a missing key or
// a value of another type reads as absent.
#pragma once

#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

// The largest byte count or rate taken from a peer: 2^53 bytes (8 PiB), beyond any real file and
// still exact in a double. A larger figure is a damaged or hostile one.
inline constexpr double kMaxPeerByteCount = 9007199254740992.0;

// `v` within [lo, hi]: NaN reads as lo, a figure beyond the range as the nearer end. Numbers from a
// peer go through here before they are cast to an integer type (out of range that cast is
// undefined) or shown.
inline double clampedFigure(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return v < lo ? lo : v > hi ? hi : v;
}

// A byte count from a peer as a qint64 in [0, kMaxPeerByteCount].
inline qint64 clampedByteCount(double v) { return static_cast<qint64>(std::trunc(clampedFigure(v, 0, kMaxPeerByteCount))); }

// A JSON integer within the range of T (an unsigned one above INT64_MAX included).
template <typename T>
T clampedJsonInteger(const nlohmann::json &v) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(hi) ? hi : static_cast<T>(u);
  }
  const auto i = v.get<std::int64_t>();
  return i < static_cast<std::int64_t>(lo) ? lo : i > static_cast<std::int64_t>(hi) ? hi : static_cast<T>(i);
}

inline std::optional<QString> optText(const nlohmann::json &j, const char *key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

inline std::optional<int> optInt(const nlohmann::json &j, const char *key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

inline std::optional<bool> optBool(const nlohmann::json &j, const char *key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

inline QString textOr(const nlohmann::json &j, const char *key, const QString &fallback = {}) {
  return optText(j, key).value_or(fallback);
}

// The member `key` of an object; null when `j` is not an object or has no such member.
inline const nlohmann::json &jsonMember(const nlohmann::json &j, const char *key) {
  static const nlohmann::json none;
  if (!j.is_object()) return none;
  const auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// A value as compact JSON text for log lines; bytes that are not UTF-8 are replaced.
inline QString dumpedJson(const nlohmann::json &v) {
  return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
