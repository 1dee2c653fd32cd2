// The file-transfer model of a session object. Its job controller is complete; the listing and
// dialog handlers still only log the event they got.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "log.h"
#include "models/job_controller.h"

class FFI;

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {
    jobController.setSession([weak = this->parent] { return weak.lock(); });
  }

  std::weak_ptr<FFI> parent;
  JobController jobController;

  void receiveFileDir(const nlohmann::json &) { log("file_dir"); }
  void receiveEmptyDirs(const nlohmann::json &) { log("empty_dirs"); }
  void handleJobError(const nlohmann::json &e) {
    log("job_error");
    jobController.jobError(e);
  }
  void postOverrideFileConfirm(const nlohmann::json &) { log("override_file_confirm"); }
  QCoro::Task<> refreshAll() {
    log("refresh_all");
    co_return;
  }
  QCoro::Task<> onReady() {
    log("on_ready");
    co_return;
  }

 signals:
  void handled(const QString &event);

 private:
  void log(const char *what) {
    cv::log(QStringLiteral("[FileModel] not handled yet: ") + QString::fromLatin1(what));
    emit handled(QString::fromLatin1(what));
  }
};
