// Lenient readers of one field of a JSON object from the core or another window: a missing key or
// a value of another type reads as absent.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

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
