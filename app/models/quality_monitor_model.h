// A session's quality-panel figures and whether the panel is shown (the session toggle
// "show-quality-monitor").
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

class FFI;

// The last figures as texts; none until the peer reported one.
struct QualityMonitorData {
  std::optional<QString> speed, fps, delay, targetBitrate, codecFormat, chroma;
  // Reads an "update_quality_status" event; fps may come as a text or as one value per display.
  static QualityMonitorData fromEvent(const nlohmann::json &event);
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;
  bool show = false;
  nlohmann::json lastStatus = nlohmann::json::object();
  QualityMonitorData data;

  void updateQualityStatus(const nlohmann::json &event);
  // Reads the session toggle "show-quality-monitor" into `show`.
  QCoro::Task<> checkShowQualityMonitor(QUuid sessionId);

 signals:
  void changed();
};
