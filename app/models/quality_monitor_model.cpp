#include "models/quality_monitor_model.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"

namespace {
std::optional<QString> qualityFigureText(const nlohmann::json &e, const char *key) {
  auto it = e.find(key);
  if (it == e.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  if (it->is_number()) return QString::number(it->get<double>());
  return std::nullopt;
}
}  // namespace

QualityMonitorData QualityMonitorData::fromEvent(const nlohmann::json &e) {
  QualityMonitorData d;
  if (!e.is_object()) return d;
  d.speed = qualityFigureText(e, "speed");
  d.delay = qualityFigureText(e, "delay");
  d.targetBitrate = qualityFigureText(e, "target_bitrate");
  d.codecFormat = qualityFigureText(e, "codec_format");
  d.chroma = qualityFigureText(e, "chroma");
  auto fps = e.find("fps");
  if (fps != e.end() && (fps->is_object() || fps->is_array())) {
    QStringList parts;
    for (const auto &v : *fps) {
      if (v.is_string()) parts << QString::fromStdString(v.get<std::string>());
      else if (v.is_number()) parts << QString::number(v.get<double>());
    }
    d.fps = parts.join(QLatin1Char(' '));
  } else {
    d.fps = qualityFigureText(e, "fps");
  }
  return d;
}

void QualityMonitorModel::updateQualityStatus(const nlohmann::json &event) {
  lastStatus = event;
  data = QualityMonitorData::fromEvent(event);
  emit changed();
}

QCoro::Task<> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  QPointer<QualityMonitorModel> self(this);
  auto ffi = parent.lock();
  if (!ffi) co_return;
  bool on = false;
  try {
    on = (co_await PlatformFFI::of(ffi->context()).bind().sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor")))
             .value_or(false);
  } catch (...) {
    cv::log(QStringLiteral("Failed to read show-quality-monitor: ") + errorText(std::current_exception()));
    co_return;
  }
  if (!self || on == show) co_return;
  show = on;
  emit changed();
}
