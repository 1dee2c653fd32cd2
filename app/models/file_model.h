// The file-transfer model of a session object. Its job controller and folder reads are complete;
// the dialog handlers still only log the event they got.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "log.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"

class FFI;

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {
    jobController.setSession([weak = this->parent] { return weak.lock(); });
    fileFetcher.setSession([weak = this->parent] { return weak.lock(); });
  }

  std::weak_ptr<FFI> parent;
  JobController jobController;
  FileFetcher fileFetcher;

  void receiveFileDir(const nlohmann::json &e) {
    fileFetcher.tryCompleteTask(member(e, "value"), member(e, "is_local"));
    emit handled(QStringLiteral("file_dir"));
  }
  void receiveEmptyDirs(const nlohmann::json &e) {
    fileFetcher.tryCompleteEmptyDirsTask(member(e, "value"), member(e, "is_local"));
    emit handled(QStringLiteral("empty_dirs"));
  }
  // A job error also fails the read it concerns: id 0 the single pending plain remote read, any
  // other id the recursive read of that act id.
  void handleJobError(const nlohmann::json &e) {
    if (const auto id = jsonInt(member(e, "id"))) {
      const nlohmann::json &err = member(e, "err");
      const QString text = err.is_string() ? QString::fromStdString(err.get<std::string>()) : QStringLiteral("Unknown error");
      if (*id == 0)
        fileFetcher.tryCompleteRemoteTaskWithError(text);
      else if (*id > 0 && *id <= INT32_MAX)
        fileFetcher.tryCompleteRecursiveTaskWithError(static_cast<int>(*id), text);
    }
    jobController.jobError(e);
  }
  void postOverrideFileConfirm(const nlohmann::json &) { log("override_file_confirm"); }
  QCoro::Task<> refreshAll() {
    log("refresh_all");
    co_return;
  }
  QCoro::Task<> onReady() {
    fileFetcher.beginRemoteSession();
    log("on_ready");
    co_return;
  }

 signals:
  void handled(const QString &event);

 private:
  static const nlohmann::json &member(const nlohmann::json &e, const char *key) {
    static const nlohmann::json none;
    if (!e.is_object()) return none;
    auto it = e.find(key);
    return it == e.end() ? none : *it;
  }
  void log(const char *what) {
    cv::log(QStringLiteral("[FileModel] not handled yet: ") + QString::fromLatin1(what));
    emit handled(QString::fromLatin1(what));
  }
};
