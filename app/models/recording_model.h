// A session's recording: whether the peer's screen is being recorded, and the request to start or
// stop. `start` changes only when the core reports `record_status`.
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
    start = recording;
    emit changed();
  }
  // Takes the core's word on whether the session records already (a session that moved to another
  // window, or a peer that recorded before the picture came). A failure is logged and changes nothing.
  void readStatusFromCore();
  // Asks the core to start recording (after refreshing the shown video, so that the recording
  // begins with a whole picture) or to stop. Nothing without a live session object.
  QCoro::Task<> toggle();

 signals:
  void changed();
};
