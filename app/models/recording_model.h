// A session's recording state: `start` follows the core's record_status; `toggle` asks for the
// opposite (a start first refreshes the video, so the recording begins with a whole picture).
#pragma once

#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class FFI;

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;
  bool start = false;

  void updateStatus(bool recording) {
    if (start == recording) return;
    start = recording;
    emit changed();
  }
  QCoro::Task<> toggle();

 signals:
  void changed();
};
