// A session's quality-panel figures and visibility. Filled in by the quality monitor work.
#pragma once

#include <QObject>
#include <QUuid>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class FFI;

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;
  bool show = false;
  nlohmann::json lastStatus = nlohmann::json::object();

  void updateQualityStatus(const nlohmann::json &event) {
    lastStatus = event;
    emit changed();
  }
  QCoro::Task<> checkShowQualityMonitor(QUuid) { co_return; }

 signals:
  void changed();
};
