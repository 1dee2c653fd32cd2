// The file-transfer model of a session object and its job controller. Filled in by the file
// transfer work; until then each handler logs the event it got.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "log.h"

class FFI;

class JobController : public QObject {
  Q_OBJECT
 public:
  void tryUpdateJobProgress(const nlohmann::json &) { log("job_progress"); }
  void loadLastJob(const nlohmann::json &) { log("load_last_job"); }
  void updateFolderFiles(const nlohmann::json &) { log("update_folder_files"); }
  // True when both panes should be refreshed.
  QCoro::Task<bool> jobDone(nlohmann::json) {
    log("job_done");
    co_return jobDoneRefresh;
  }
  bool jobDoneRefresh = false;

 signals:
  void handled(const QString &event);

 private:
  void log(const char *what) {
    cv::log(QStringLiteral("[JobController] not handled yet: ") + QString::fromLatin1(what));
    emit handled(QString::fromLatin1(what));
  }
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;
  JobController jobController;

  void receiveFileDir(const nlohmann::json &) { log("file_dir"); }
  void receiveEmptyDirs(const nlohmann::json &) { log("empty_dirs"); }
  void handleJobError(const nlohmann::json &) { log("job_error"); }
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
