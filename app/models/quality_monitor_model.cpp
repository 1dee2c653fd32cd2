/*
 * Takes a session's quality figures from JSON events and tracks whether they are to be shown.
 * updateQualityStatus() copies the figures an event carries into data, and
 * checkShowQualityMonitor() asks the bridge for the toggle. Both lock parent for the time they
 * need it and cope with its being gone.
 */
#include "models/quality_monitor_model.h"

#include <QPointer>

#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

// A figure's value: none when absent or empty; throws for a value that is not a text.
std::optional<QString> figure(const json &event, const char *key) {
  auto it = event.find(key);
  // No value means the caller keeps the figure it already has.
  if (it == event.end()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
  QString value = QString::fromStdString(it->get<std::string>());
  if (value.isEmpty()) return std::nullopt;
  return value;
}

QString rateText(const json &value) {
  // Taken directly, because dump() would put quotes around a text.
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace

std::optional<QString> qualityFpsText(const json &fps, int currentDisplay, int displayCount) {
  // -1 lists every display by index, with 0 for a missing one: {"0":30,"2":25} and three displays
  // give "30 0 25".
  if (currentDisplay == -1) {
    if (fps.empty()) return std::nullopt;
    QStringList rates;
    for (int i = 0; i < displayCount; ++i) {
      auto it = fps.find(std::to_string(i));
      rates << (it == fps.end() ? QStringLiteral("0") : rateText(*it));
    }
    return rates.join(QLatin1Char(' '));
  }
  auto it = fps.find(std::to_string(currentDisplay));
  if (it == fps.end()) return std::nullopt;
  return rateText(*it);
}

void QualityMonitorModel::updateQualityStatus(const json &event) {
  try {
    if (auto v = figure(event, "speed")) data.speed = *v;
    if (auto v = figure(event, "fps")) {
      // The fps figure is itself JSON inside a text, hence the second parse. If it throws, speed
      // is already taken, while delay and the later figures keep their old values.
      const json map = parseBoundedJson(v->toStdString());
      if (!map.is_object()) throw std::invalid_argument("fps is not an object");
      auto ffi = parent.lock();
      if (!ffi) {
        data.fps.reset();
      } else if (PeerInfo *p = ffi->ffiModel()->peerInfo()) {
        if (auto rates = qualityFpsText(map, p->currentDisplay, static_cast<int>(p->displays.size()))) data.fps = rates;
      }
    }
    if (auto v = figure(event, "delay")) data.delay = *v;
    if (auto v = figure(event, "target_bitrate")) data.targetBitrate = *v;
    if (auto v = figure(event, "codec_format")) data.codecFormat = *v;
    if (auto v = figure(event, "chroma")) data.chroma = *v;
  } catch (const std::exception &) {
    return;  // what was taken so far stays; nobody is told
  }
  emit changed();
}

QCoro::Task<> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  auto ffi = parent.lock();
  if (!ffi) co_return;
  // The model can be destroyed while the coroutine is suspended; this pointer then turns null and
  // is tested before a member is touched.
  QPointer<QualityMonitorModel> self(this);
  cv::WindowContext &ctx = ffi->context();
  // Released before the wait, so that a pending answer does not keep the parent alive.
  ffi.reset();
  std::optional<bool> answer;
  try {
    answer = co_await PlatformFFI::of(ctx).bind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_get_toggle_option failed: ") + errorText(e));
  }
  if (!self) co_return;
  // A failed read counts as off.
  const bool v = answer.value_or(false);
  if (v == show) co_return;
  show = v;
  emit changed();
}
