/*
 * Turns JSON texts from the core into Qt values. The readers share one path: the text goes through
 * parseBoundedJson, typed reads throw on a wrong shape, and a catch in the same reader logs the
 * error and picks the fallback. The fallback differs by reader: the rectangles read so far, no
 * value, default flags or an empty list.
 */
#include "common/local_media.h"

#include <nlohmann/json.hpp>

#include "log.h"
#include "models/native_model.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace local_media {

namespace {

QString mediaErrorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

void logMediaDecodeFailure(const QString &text, const QString &error) {
  cv::log(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + error);
}

// Pairs of two texts; throws on any other shape.
KeyLabelPairs mediaPairsOf(const json &list) {
  KeyLabelPairs out;
  // get_ref throws unless the value is an array; looping over the json itself would accept an
  // object's values and take null for an empty list.
  for (const auto &pair : list.get_ref<const json::array_t &>()) {
    if (!pair.is_array() || pair.size() != 2) throw std::invalid_argument("a pair is not a list of two texts");
    out.append({QString::fromStdString(pair.at(0).get<std::string>()),
                QString::fromStdString(pair.at(1).get<std::string>())});
  }
  return out;
}

}  // namespace

QList<QRectF> parseDisplays(const QString &text) {
  QList<QRectF> out;
  if (text.isEmpty()) return out;
  try {
    // Kept in a named local because the loop below walks a reference into it.
    const json list = parseBoundedJson(text.toStdString());
    for (const auto &d : list.get_ref<const json::array_t &>()) {
      const double x = d.at("x").get<double>(), y = d.at("y").get<double>();
      // The core gives a size, while this QRectF takes two corners: x 1920 with w 1280 puts the
      // right edge at 3200.
      out.append(QRectF(QPointF(x, y), QPointF(x + d.at("w").get<double>(), y + d.at("h").get<double>())));
    }
  } catch (const std::exception &e) {
    // The rectangles read so far stay.
    cv::log(QStringLiteral("Failed to parse displays: ") + mediaErrorText(e));
  }
  return out;
}

std::optional<QSize> parseMainDisplay(const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  try {
    const json d = parseBoundedJson(text.toStdString());
    if (!d.is_object() || !d.contains("w") || !d.contains("h")) return std::nullopt;
    return QSize(d.at("w").get<int>(), d.at("h").get<int>());
  } catch (const std::exception &e) {
    logMediaDecodeFailure(text, mediaErrorText(e));
    return std::nullopt;
  }
}

std::optional<QSize> readMainDisplay(cv::WindowContext &context) {
  // Catches failures of the core call itself; parseMainDisplay handles its own decode errors.
  try {
    return parseMainDisplay(PlatformFFI::of(context).bind().mainGetMainDisplay());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get main display: ") + mediaErrorText(e));
    return std::nullopt;
  }
}

HwDecodings parseHwdecodings(const QString &text) {
  HwDecodings out;
  try {
    const json d = parseBoundedJson(text.toStdString());
    if (!d.is_object()) throw std::invalid_argument("not an object");
    if (d.contains("h264")) out.h264 = d.at("h264").get<bool>();
    if (d.contains("h265")) out.h265 = d.at("h265").get<bool>();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("failed to parse supported hwdecodings, err=") + mediaErrorText(e));
    // Drops flags already read: a good h264 followed by a non-boolean h265 yields both false.
    return {};
  }
  return out;
}

KeyLabelPairs parseInputSources(const QString &text) {
  if (text.isEmpty()) return {};
  try {
    return mediaPairsOf(parseBoundedJson(text.toStdString()));
  } catch (const std::exception &e) {
    logMediaDecodeFailure(text, mediaErrorText(e));
    return {};
  }
}

std::optional<KeyLabelPairs> parsePrivacyModeImpls(const QString &text) {
  try {
    // The text "[]" gives a present but empty list, which a caller can tell from the nullopt of a
    // failed decode.
    return mediaPairsOf(parseBoundedJson(text.toStdString()));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("failed to parse supported privacy mode impls, err=") + mediaErrorText(e));
    return std::nullopt;
  }
}

}  // namespace local_media
