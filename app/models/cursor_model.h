// The remote cursor of a session: its position, origin and images. Filled in by the cursor work;
// until then it keeps the ids and positions the session reports and logs what it receives.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "log.h"

class FFI;

class CursorModel : public QObject {
  Q_OBJECT
 public:
  explicit CursorModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;
  QString peerId;
  QString id;  // the current cursor id
  double x = 0;
  double y = 0;
  double displayOriginX = 0;
  double displayOriginY = 0;

  void updateDisplayOrigin(double ox, double oy, bool updateCursorPos = false) {
    (void)updateCursorPos;
    displayOriginX = ox;
    displayOriginY = oy;
    emit changed();
  }
  QCoro::Task<> updateCursorPosition(nlohmann::json event, QString peer) {
    (void)peer;
    if (event.contains("x") && event["x"].is_number()) x = event["x"].get<double>();
    if (event.contains("y") && event["y"].is_number()) y = event["y"].get<double>();
    emit changed();
    co_return;
  }
  QCoro::Task<> updateCursorData(nlohmann::json event) {
    (void)event;
    if (!loggedCursorData_) cv::log(QStringLiteral("[CursorModel] cursor data not drawn yet"));
    loggedCursorData_ = true;
    co_return;
  }
  void updateCursorId() { emit changed(); }
  // Puts the cursor at the remote point under the view's top-left corner and notifies.
  void moveLocal();
  void clear() {
    id.clear();
    x = y = 0;
    displayOriginX = displayOriginY = 0;
  }

 signals:
  void changed();

 private:
  bool loggedCursorData_ = false;
};
