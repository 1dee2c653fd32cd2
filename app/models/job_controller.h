// The job table of one file-transfer session: rows for transfers and removals, the core's job
// events applied to them, conflict batches (the transfers of one send action share one overwrite
// decision), and a one-shot waiter that lets the removal walk wait for each single removal.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/file_records.h"
#include "models/job_state.h"

class FFI;
namespace cv {
class WindowContext;
}

// Act ids of one window: the core's "transfer-job-id", or a window counter when that read fails.
// The counter runs above 2^30, far from the ids the core hands out.
class JobID {
 public:
  static constexpr int kFallbackBase = 1 << 30;
  static JobID &of(cv::WindowContext &context);
  int next(cv::WindowContext &context);

 private:
  int counter_ = kFallbackBase;
};

// Waits for one event map; a second wait while one is pending fails at once ("Already start
// listen"); without an event within `timeoutMs` the wait fails with "Time out". A wait for a job id
// is completed only by an event of that job: another job's result must not answer it.
class JobResultListener : public QObject {
  Q_OBJECT
 public:
  int timeoutMs = 5000;
  QFuture<nlohmann::json> start(std::optional<int> jobId = std::nullopt);
  void complete(const nlohmann::json &event);
  bool waiting() const { return promise_ != nullptr; }

 private:
  std::shared_ptr<QPromise<nlohmann::json>> promise_;
  std::optional<int> jobId_;
  QTimer timer_;
};

class JobController : public QObject {
  Q_OBJECT
 public:
  JobController();
  // The session object the controller serves; its id and context are read through it.
  void setSession(std::function<std::shared_ptr<FFI>()> session) { session_ = std::move(session); }

  std::vector<JobProgress> jobTable;
  JobResultListener jobResultListener;
  int nextConflictBatchId = 1;
  std::map<int, int> conflictBatchOf;
  std::optional<int> rememberedBatchId;
  std::optional<bool> rememberedOverrideConfirm;
  qint64 lastOneWayTipTime;
  qint64 oneWayTipIntervalMs = 3000;

  int nextId();
  int addTransferJob(const Entry &entry, bool isRemote);
  int addDeleteFileJob(const Entry &entry, bool isRemote);
  int addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount);
  int getJob(int id) const;
  void updateJobStatus(int id, std::optional<int> fileNum = std::nullopt, std::optional<JobState> state = std::nullopt);
  QCoro::Task<> cancelJob(int id);
  void resumeJob(int id);

  void registerTransferConflictBatch(const std::vector<int> &ids);
  std::optional<int> transferConflictBatchId(int id) const;
  bool hasTransferConflictJob(int id) const { return conflictBatchOf.count(id) > 0; }
  void unregisterTransferConflictJob(int id);
  void rememberTransferConflictBatch(int id, std::optional<bool> overrideConfirm);
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batchId) const;
  QCoro::Task<> cancelTransferConflictBatch(int id);

  // Act ids of operations without a row (renames, folder creations) whose failure the user must see:
  // their "job_error" shows the error in a message box; "job_done" or the error forgets the id.
  std::set<int> shownOperationErrors;
  void showErrorsOf(int id) { shownOperationErrors.insert(id); }

  void tryUpdateJobProgress(const nlohmann::json &event);
  // True when both sides should be read again.
  QCoro::Task<bool> jobDone(nlohmann::json event);
  void jobError(const nlohmann::json &event);
  QCoro::Task<> loadLastJob(nlohmann::json event);
  void updateFolderFiles(const nlohmann::json &event);

 signals:
  void changed();
  void handled(const QString &event);  // after each core event, for whoever follows them

 private:
  int addRow(JobProgress row);
  JobProgress *row(int id);
  void forget(int id);  // out of its batch, forgetting the remembered choice when it empties
  std::function<std::shared_ptr<FFI>()> session_;
};

// The integer in a JSON value or its text; nullopt otherwise.
std::optional<qint64> jsonInt(const nlohmann::json &v);
