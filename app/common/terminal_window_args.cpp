/*
 * Turns JSON and text from outside into checked values for terminal and port-forward windows. The
 * two argument readers throw when a required field is unusable, because a tab cannot start without
 * it; the other parsers report bad input as an empty optional, a skipped element or a fallback
 * value. Integers are range-checked in 64 bits before they are narrowed to int. No state is kept
 * between calls.
 */
#include "common/terminal_window_args.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "log.h"
#include "utils/json_fields.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

QString requiredPeerId(const json &params) {
  if (!params.is_object()) throw std::invalid_argument("the argument is not a JSON object");
  // The type is tested before get, so a wrong type ends in this message and not in the JSON
  // library's own exception.
  auto id = params.find("id");
  if (id == params.end() || !id->is_string() || id->get<std::string>().empty())
    throw std::invalid_argument("id is not a text");
  return QString::fromStdString(id->get<std::string>());
}

std::optional<int> positiveTerminalId(const json &params) {
  auto it = params.find("terminalId");
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  const int64_t v = clampedJsonInteger<int64_t>(*it);
  // Checked before the cast: 2147483648 reads as absent and does not wrap to a negative id.
  if (v < 1 || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<int> portOf(const json &v) {
  if (!v.is_number_integer()) return std::nullopt;
  const int64_t p = clampedJsonInteger<int64_t>(v);
  if (p < 0 || p > 65535) return std::nullopt;
  return static_cast<int>(p);
}

}  // namespace

TerminalTabArgs terminalTabArgsFromJson(const json &params) {
  TerminalTabArgs a;
  a.id = requiredPeerId(params);
  a.terminalId = positiveTerminalId(params);
  a.password = optText(params, "password");
  a.isSharedPassword = optBool(params, "isSharedPassword").value_or(false);
  a.forceRelay = optBool(params, "forceRelay").value_or(false);
  a.connToken = optText(params, "connToken");
  a.isTerminalAdmin = optBool(params, "isTerminalAdmin").value_or(false);
  return a;
}

PortForwardArgs portForwardArgsFromJson(const json &params) {
  PortForwardArgs a;
  a.id = requiredPeerId(params);
  auto rdp = params.find("isRDP");
  // Unlike the other flags, isRDP has no default: a missing one is an error, while a missing
  // forceRelay counts as false.
  if (rdp == params.end() || !rdp->is_boolean()) throw std::invalid_argument("isRDP is not a boolean");
  a.isRDP = rdp->get<bool>();
  a.password = optText(params, "password");
  a.isSharedPassword = optBool(params, "isSharedPassword").value_or(false);
  a.forceRelay = optBool(params, "forceRelay").value_or(false);
  a.connToken = optText(params, "connToken");
  return a;
}

std::optional<std::pair<QString, int>> parseTerminalTabKey(const QString &key) {
  const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
  // Covers both a key without "_" (-1) and one that starts with its last "_" (0), which would give
  // an empty peer id. "a_b_3" splits at 3 into "a_b" and 3.
  if (at <= 0) {
    cv::log(QStringLiteral("[TerminalTabPage] Invalid tabKey format: ") + key);
    return std::nullopt;
  }
  bool ok = false;
  // An empty tail or a number too large for int clears ok. The sign is not checked, so "peer_-1"
  // parses to -1.
  const int id = key.mid(at + 1).toInt(&ok, 10);
  if (!ok) {
    cv::log(QStringLiteral("[TerminalTabPage] Invalid terminalId in tabKey: ") + key);
    return std::nullopt;
  }
  return std::pair<QString, int>{key.left(at), id};
}

QString terminalTabKey(const QString &peerId, int terminalId) {
  return peerId + QLatin1Char('_') + QString::number(terminalId);
}

std::vector<int> restorableTerminalIds(const json &ids, int limit) {
  // The set sorts and removes repeats before the limit applies, so the smallest ids are the ones
  // kept: [5, 2, 5, 0] with limit 1 gives [2].
  std::set<int> kept;
  if (!ids.is_array()) return {};
  for (const auto &v : ids) {
    if (!v.is_number_integer()) continue;
    const int64_t id = clampedJsonInteger<int64_t>(v);
    if (id < 1 || id > INT32_MAX) continue;
    kept.insert(static_cast<int>(id));
  }
  std::vector<int> out(kept.begin(), kept.end());
  // A negative limit means no limit.
  if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  return out;
}

std::optional<std::vector<PortForwardRule>> portForwardRulesFromRecord(const std::string &recordText) {
  const json record = parseBoundedJsonOrDiscarded(recordText);
  if (!record.is_object()) return std::nullopt;
  auto list = record.find("port_forwards");
  if (list == record.end() || !list->is_array()) return std::nullopt;
  std::vector<PortForwardRule> rules;
  for (const auto &e : *list) {
    // One malformed element rejects the whole list, so a caller never gets part of the rules. The
    // size is tested before the elements are indexed.
    if (!e.is_array() || e.size() != 3 || !e[1].is_string()) return std::nullopt;
    auto local = portOf(e[0]);
    auto remote = portOf(e[2]);
    if (!local || !remote) return std::nullopt;
    rules.push_back({*local, QString::fromStdString(e[1].get<std::string>()), *remote});
  }
  return rules;
}

// One branch for each range of numbers, up to 65535. "65535" matches the last branch; "65536",
// "080" and an empty text match none.
const char *const kPortFieldPattern =
    "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$";

bool isPortFieldText(const QString &text) {
  static const QRegularExpression re(QString::fromLatin1(kPortFieldPattern));
  return re.match(text).hasMatch();
}

QMarginsF terminalPadding(double height, std::optional<double> cellHeight) {
  const QMarginsF fallback(5, 2, 5, 2);
  if (!std::isfinite(height) || height <= 0) return fallback;
  if (!cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0) return fallback;
  // For height 100 and cells of 18, 5 rows fit and 10 px are left, 5 above and 5 below. A height
  // below one cell gives 0 rows and takes the fallback.
  const double rows = std::floor(height / *cellHeight);
  if (rows <= 0) return fallback;
  const double leftover = height - rows * *cellHeight;
  // Rounding, or a quotient that overflowed to infinity, can make the leftover negative; a
  // negative margin must not get out.
  if (std::isnan(leftover) || leftover < 0) return fallback;
  return QMarginsF(5, leftover / 2, 5, leftover / 2);
}
