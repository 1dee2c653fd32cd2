// The file-transfer side of one session object: its folder reads, its job table, the two browser
// sides, the session's file events, and the queue of overwrite questions, which are shown one at a
// time; "Do this for all conflicts" answers the rest of the question's conflict batch.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/base_event_loop.h"
#include "models/file_controller.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"

class FFI;
class FileModel;

enum class FileDialogType { overwrite };

// One overwrite question: the core's "override_file_confirm" event and the answer that applies to
// it before it is asked (filled by the loop just before it is handled).
class FileDialogEvent : public BaseEvent<FileDialogType, nlohmann::json> {
 public:
  FileDialogEvent(FileDialogType type, nlohmann::json data, QPointer<FileModel> fileModel)
      : BaseEvent(type, std::move(data)), fileModel(std::move(fileModel)) {}
  QPointer<FileModel> fileModel;
  std::optional<bool> overrideConfirm;
  bool skip = false;

  std::optional<Callback> findCallback(FileDialogType type) const override;
};

class FileDialogEventLoop : public BaseEventLoop<FileDialogEvent> {
 public:
  std::optional<int> currentBatchId;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 protected:
  QCoro::Task<> onPreConsume(FileDialogEvent &event) override;
  QCoro::Task<> onEventsClear() override;
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(std::weak_ptr<FFI> parent);

  std::weak_ptr<FFI> parent;
  FileFetcher fileFetcher;
  JobController jobController;
  FileController localController;
  FileController remoteController;
  FileDialogEventLoop evtLoop;
  bool overrideForAll = false;  // "Do this for all conflicts" of the open overwrite dialog

  // ---- The session's file events ----
  void receiveFileDir(const nlohmann::json &e);
  void receiveEmptyDirs(const nlohmann::json &e);
  // A job error also fails the read it concerns: id 0 the single pending plain remote read, any
  // other id the recursive read of that act id.
  void handleJobError(const nlohmann::json &e);
  // Queues the question when its job belongs to a conflict batch of this session.
  void postOverrideFileConfirm(const nlohmann::json &e);

  // The connection is ready (again): pending remote reads fail, the question queue runs, both
  // sides open their folders.
  QCoro::Task<> onReady();
  // The page goes away: the queue stops (its questions stay), the session's dialogs close, both
  // sides store their state.
  QCoro::Task<> close();
  QCoro::Task<> refreshAll();

  // Answers one question: from the remembered answer, or by asking the user.
  QCoro::Task<> overrideFileConfirm(nlohmann::json event, std::optional<bool> overrideConfirm, bool skip);
  // The overwrite dialog: true OK, nullopt Skip (or no dialog), false Cancel.
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                         bool isIdentical);

 signals:
  void handled(const QString &event);

 private:
  void applyFileDir(std::optional<FileDirectory> dir, const QString &error, bool fromPeer);
  int pendingDecodes_ = 0;
};
