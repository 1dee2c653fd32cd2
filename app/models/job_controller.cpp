/*
 * Rows are created under ids from the window's JobID and are afterwards found again by that id, so
 * the id ties a user action, a core call and the core's later events together. Event handlers read
 * loosely typed JSON, clamp many of the figures, change the row and then emit changed(); handled()
 * goes out even when the event is rejected. A finished or failed row also leaves its conflict
 * batch, and a batch's remembered overwrite choice goes with its last member. Core calls are
 * coroutines, so state is copied or looked up again around each wait.
 */
#include "models/job_controller.h"

#include <QDateTime>
#include <cmath>
#include <cstdint>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "utils/json_fields.h"
#include "window_context.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

// A number held as text (or as a number); nullopt when it is neither.
std::optional<double> jsonNumber(const json &v) {
  // Text such as "inf" or "nan" converts successfully, hence the finiteness check on the text
  // path: a speed built from it could not be clamped sensibly.
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  bool ok = false;
  const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
  return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

}  // namespace

// Surrounding blanks are tolerated, a fraction is not: 5, "5" and " 5 " give 5, while 5.0 and
// "5.0" give nullopt.
std::optional<qint64> jsonInt(const json &v) {
  if (v.is_number_integer()) return v.get<qint64>();
  if (!v.is_string()) return std::nullopt;
  bool ok = false;
  const qint64 i = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(i) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------

JobID &JobID::of(cv::WindowContext &context) {
  // One instance per registry, created on first use, so the fallback counter carries on between
  // calls. The returned reference relies on the registry keeping the object, as the local pointer
  // ends here.
  auto ids = context.registry().find<JobID>();
  if (!ids) ids = context.registry().put(std::make_shared<JobID>(), {}, true);
  return *ids;
}

// A reply that is not a number and a call that throws are both logged and end at the counter
// below.
int JobID::next(cv::WindowContext &context) {
  try {
    bool ok = false;
    const int id = PlatformFFI::of(context).bind().mainGetCommonSync(QStringLiteral("transfer-job-id")).toInt(&ok);
    if (ok) return id;
    cv::log(QStringLiteral("Failed to get transfer job id: not a number"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get transfer job id: ") + QString::fromUtf8(e.what()));
  }
  // The increment comes first, so the first fallback id is 2^30 + 1 = 1073741825.
  return ++counter_;
}

QFuture<json> JobResultListener::start(std::optional<int> jobId) {
  // The refusal travels in a future of its own, already finished with the exception; the wait in
  // progress keeps its promise, job id and timer.
  if (promise_) {
    QPromise<json> failed;
    failed.start();
    failed.setException(CoreCallError(QString(), QStringLiteral("Already start listen")));
    failed.finish();
    return failed.future();
  }
  promise_ = std::make_shared<QPromise<json>>();
  promise_->start();
  jobId_ = jobId;
  timer_.setSingleShot(true);
  // The timer is reused for each wait. Without dropping the old connection, every start would add
  // another timeout handler.
  timer_.disconnect();
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // The promise is taken out before it is finished, so the listener is already free when the
    // waiter learns the result and may start its next wait.
    auto p = std::exchange(promise_, nullptr);
    if (!p) return;
    p->setException(CoreCallError(QString(), QStringLiteral("Time out")));
    p->finish();
  });
  timer_.start(timeoutMs);
  return promise_->future();
}

void JobResultListener::complete(const json &event) {
  if (!promise_) return;
  // While waiting for job 7, an event with id 7 or "7" passes; one with id "8" or no readable id
  // is ignored, and the timer keeps running. A wait started without a job id takes the first event
  // that comes.
  if (jobId_ && jsonInt(jsonMember(event, "id")) != std::optional<qint64>(*jobId_)) return;
  auto p = std::exchange(promise_, nullptr);
  if (!p) return;
  timer_.stop();
  p->addResult(event);
  p->finish();
}

// ---------------------------------------------------------------------------------------------

JobController::JobController() : lastOneWayTipTime(QDateTime::currentMSecsSinceEpoch()) {}

// Answers -1 when no session is set or the session object is gone.
int JobController::nextId() {
  auto ffi = session_ ? session_() : nullptr;
  if (!ffi) return -1;
  return JobID::of(ffi->context()).next(ffi->context());
}

// The id is assigned here, whatever the given row held. Adding may move the whole table in memory,
// so pointers from row() must not be kept across it.
int JobController::addRow(JobProgress r) {
  r.id = nextId();
  jobTable.push_back(std::move(r));
  emit changed();
  return jobTable.back().id;
}

// The row starts as in progress, unlike the removal rows below, which keep the default state of
// JobProgress.
int JobController::addTransferJob(const Entry &entry, bool isRemote) {
  JobProgress r;
  r.type = JobType::transfer;
  r.state = JobState::inProgress;
  r.fileName = entry.path;
  r.totalSize = entry.size;
  r.isRemote = isRemote;
  return addRow(std::move(r));
}

int JobController::addDeleteFileJob(const Entry &entry, bool isRemote) {
  JobProgress r;
  r.type = JobType::deleteFile;
  r.fileName = entry.path;
  r.totalSize = entry.size;
  r.isRemote = isRemote;
  return addRow(std::move(r));
}

int JobController::addDeleteDirJob(const Entry &entry, bool isRemote, int fileCount) {
  JobProgress r;
  r.type = JobType::deleteDir;
  r.fileName = entry.path;
  r.totalSize = entry.size;
  // jobDone measures progress against this count to decide when the directory removal is complete.
  r.numEntries = fileCount;
  r.isRemote = isRemote;
  return addRow(std::move(r));
}

int JobController::getJob(int id) const {
  for (size_t i = 0; i < jobTable.size(); ++i)
    if (jobTable[i].id == id) return static_cast<int>(i);
  return -1;
}

// The pointer leads into jobTable and is good only until the table grows or shrinks; look the row
// up again after anything that may do that. Null for an unknown id.
JobProgress *JobController::row(int id) {
  const int i = getJob(id);
  return i < 0 ? nullptr : &jobTable[static_cast<size_t>(i)];
}

// An unknown id changes nothing and emits nothing. Without a given state the row ends in error;
// without a file number the old one stays.
void JobController::updateJobStatus(int id, std::optional<int> fileNum, std::optional<JobState> state) {
  JobProgress *r = row(id);
  if (!r) return;
  r->hasProgress = true;
  if (fileNum) r->fileNum = *fileNum;
  r->err = QStringLiteral("cancel");
  r->state = state.value_or(JobState::error);
  emit changed();
}

QCoro::Task<> JobController::cancelJob(int id) {
  // Done before the session check, so the job leaves its batch even when there is no session to
  // tell. The row itself is left as it is.
  unregisterTransferConflictJob(id);
  auto ffi = session_ ? session_() : nullptr;
  if (!ffi) co_return;
  co_await PlatformFFI::of(ffi->context()).bind().sessionCancelJob(ffi->sessionId, id);
}

void JobController::resumeJob(int id) {
  JobProgress *r = row(id);
  if (!r) {
    cv::log(QStringLiteral("jobId ") + QString::number(id) + QStringLiteral(" is not exists"));
    return;
  }
  // The call is not awaited: the row shows as in progress at once, without the core's answer and
  // even when there is no session.
  if (auto ffi = session_ ? session_() : nullptr)
    forgetLogged(PlatformFFI::of(ffi->context()).bind().sessionResumeJob(ffi->sessionId, r->id, r->isRemote),
                 QStringLiteral("sessionResumeJob"));
  r->state = JobState::inProgress;
  emit changed();
}

// The first batch gets number 1, so ids 4, 5 and 6 all map to 1. An id already in a batch moves to
// the new one; an empty list uses up no number.
void JobController::registerTransferConflictBatch(const std::vector<int> &ids) {
  if (ids.empty()) return;
  const int batch = nextConflictBatchId++;
  for (int id : ids) conflictBatchOf[id] = batch;
}

std::optional<int> JobController::transferConflictBatchId(int id) const {
  auto it = conflictBatchOf.find(id);
  return it == conflictBatchOf.end() ? std::nullopt : std::optional<int>(it->second);
}

void JobController::unregisterTransferConflictJob(int id) {
  auto it = conflictBatchOf.find(id);
  if (it == conflictBatchOf.end()) return;
  // Copied because erasing the entry invalidates the iterator.
  const int batch = it->second;
  conflictBatchOf.erase(it);
  // Any remaining member keeps the batch alive. With 4 and 5 in batch 1, removing 4 keeps the
  // remembered choice and removing 5 clears it, provided the choice belongs to batch 1.
  for (const auto &[other, b] : conflictBatchOf)
    if (b == batch) return;
  if (rememberedBatchId == batch) {
    rememberedBatchId.reset();
    rememberedOverrideConfirm.reset();
  }
}

void JobController::forget(int id) { unregisterTransferConflictJob(id); }

// One choice is held at a time, so remembering for another batch replaces it. For an id outside
// any batch the stored batch becomes empty, and the earlier choice can no longer be found.
void JobController::rememberTransferConflictBatch(int id, std::optional<bool> overrideConfirm) {
  rememberedBatchId = transferConflictBatchId(id);
  rememberedOverrideConfirm = overrideConfirm;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batchId) const {
  // The test of batchId itself matters: two empty optionals compare equal, so a job without a
  // batch would otherwise match an empty remembered batch.
  if (batchId && rememberedBatchId == batchId) return rememberedOverrideConfirm;
  return std::nullopt;
}

QCoro::Task<> JobController::cancelTransferConflictBatch(int id) {
  // The ids are gathered first, because unregistering erases from the very map being searched. A
  // job without a batch is cancelled alone.
  std::vector<int> ids;
  if (auto batch = transferConflictBatchId(id)) {
    for (const auto &[job, b] : conflictBatchOf)
      if (b == *batch) ids.push_back(job);
  } else {
    ids.push_back(id);
  }
  for (int job : ids) unregisterTransferConflictJob(job);
  // All rows are marked before the first wait. jobError leaves a row that is done with "cancel"
  // alone, so errors arriving while the core is still cancelling cannot turn it into a failure.
  // Rows already done keep their result.
  for (auto &r : jobTable) {
    if (std::find(ids.begin(), ids.end(), r.id) == ids.end() || r.state == JobState::done) continue;
    r.state = JobState::done;
    r.err = QStringLiteral("cancel");
    r.hasProgress = true;
  }
  emit changed();
  // The controller may be destroyed during a wait; the guard is checked after each one, before
  // session_ is read again.
  QPointer<JobController> self(this);
  for (int job : ids) {
    auto ffi = session_ ? session_() : nullptr;
    if (!ffi) co_return;
    // Caught per job, so that one failing cancel does not keep the rest of the batch running.
    try {
      co_await PlatformFFI::of(ffi->context()).bind().sessionCancelJob(ffi->sessionId, job);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to cancel transfer job ") + QString::number(job) +
              QStringLiteral(" in conflict batch: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
  }
}

void JobController::tryUpdateJobProgress(const json &event) {
  const auto id = jsonInt(jsonMember(event, "id"));
  JobProgress *r = id ? row(static_cast<int>(*id)) : nullptr;
  if (r) {
    const auto fileNum = jsonInt(jsonMember(event, "file_num"));
    // Each field is read only if the one before it was readable. With file_num "3" and speed
    // "abc", the file number becomes 3, speed and finished size keep their old values, and the
    // event is logged.
    const auto speed = fileNum ? jsonNumber(jsonMember(event, "speed")) : std::nullopt;
    const auto finished = speed ? jsonInt(jsonMember(event, "finished_size")) : std::nullopt;
    if (fileNum) r->fileNum = static_cast<int>(clampedFigure(double(*fileNum), 0, INT32_MAX));
    if (speed) r->speed = clampedFigure(*speed, 0, kMaxPeerByteCount);
    if (finished) r->finishedSize = clampedByteCount(double(*finished));
    if (!finished) cv::log(QStringLiteral("Failed to tryUpdateJobProgress, evt: ") + dumpedJson(event));
    r->hasProgress = true;
    emit changed();
  } else if (!id) {
    cv::log(QStringLiteral("Failed to tryUpdateJobProgress, evt: ") + dumpedJson(event));
  }
  emit handled(QStringLiteral("job_progress"));
}

QCoro::Task<bool> JobController::jobDone(json event) {
  if (jobResultListener.waiting()) jobResultListener.complete(event);
  emit handled(QStringLiteral("job_done"));
  const json &idValue = jsonMember(event, "id");
  // Only an id in text form is accepted here; anything else counts as -1.
  const int id = idValue.is_string() ? static_cast<int>(jsonInt(idValue).value_or(-1)) : -1;
  shownOperationErrors.erase(id);
  JobProgress *r = row(id);
  // Operations without a row end here, and their success asks for both sides to be read again.
  if (!r) {
    forget(id);
    co_return true;
  }
  r->hasProgress = true;
  const json &fileNum = jsonMember(event, "file_num");
  switch (r->type) {
    case JobType::deleteFile:
      r->state = JobState::done;
      break;
    case JobType::deleteDir: {
      // A file number that is not text counts as 0; text that is no integer leaves the row's
      // progress unchanged.
      const auto n = fileNum.is_string() ? jsonInt(fileNum) : std::optional<qint64>(0);
      if (n) {
        if (*n < r->fileNum) co_return true;  // a late report
        r->fileNum = static_cast<int>(clampedFigure(double(*n), 0, INT32_MAX));
        // File numbers start at 0: with 3 entries, "1" leaves the removal running and "2"
        // completes it. With 0 or 1 entries the first accepted report completes it.
        if (r->fileNum >= r->numEntries - 1) r->state = JobState::done;
      }
      break;
    }
    case JobType::transfer: {
      if (fileNum.is_null()) r->fileNum = 0;
      else if (auto n = jsonInt(fileNum)) r->fileNum = static_cast<int>(clampedFigure(double(*n), 0, INT32_MAX));
      r->speed = clampedFigure(jsonNumber(jsonMember(event, "speed")).value_or(0), 0, kMaxPeerByteCount);
      r->state = JobState::done;
      r->skipped = static_cast<int>(std::max<qint64>(0, jsonInt(jsonMember(event, "skipped")).value_or(0)));
      const json &reasons = jsonMember(event, "skip_reasons");
      r->skipReasons = reasons.is_string() ? QString::fromStdString(reasons.get<std::string>()) : QString();
      break;
    }
  }
  emit changed();
  const bool finished = r->state == JobState::done || r->state == JobState::error;
  // False only for a directory removal with files still to go, which spares a re-read of both
  // sides after every single file.
  const bool deleteDirDone = r->type != JobType::deleteDir || r->state == JobState::done;
  if (finished) forget(id);
  co_return deleteDirDone;
}

void JobController::jobError(const json &event) {
  const json &errValue = jsonMember(event, "err");
  const QString err = errValue.is_string() ? QString::fromStdString(errValue.get<std::string>()) : QString();
  const auto id = jsonInt(jsonMember(event, "id"));
  emit handled(QStringLiteral("job_error"));
  if (!id) {
    cv::log(QStringLiteral("Ignore job error with invalid id: ") + dumpedJson(event));
    return;
  }
  JobProgress *r = row(static_cast<int>(*id));
  // erase answers how many ids it removed, so this both asks and forgets: the box appears once per
  // registered id, whether or not a row exists.
  if (shownOperationErrors.erase(static_cast<int>(*id))) {
    if (auto ffi = session_ ? session_() : nullptr) {
      MessageBoxPrompt box;
      box.type = QStringLiteral("custom-error-nook-nocancel-hasclose");
      box.title = QStringLiteral("Error");
      box.text = err.isEmpty() ? QStringLiteral("Unknown error") : err;
      SessionPrompts::of(ffi->context()).messageBox(PromptSession{ffi, ffi->sessionId}, box);
    }
  }
  if (!r) {
    forget(static_cast<int>(*id));
  } else {
    // A cancelled job stays cancelled. The return also skips the changed signal, the tip and the
    // log line below.
    if (r->state == JobState::done && r->err == u"cancel") return;
    r->state = JobState::error;
    r->err = err;
    r->hasProgress = true;
    const auto fileNum = jsonInt(jsonMember(event, "file_num"));
    switch (r->type) {
      case JobType::transfer:
        if (fileNum) r->fileNum = static_cast<int>(*fileNum);
        // A skipped transfer counts as complete: the finished size is filled up to the total,
        // while the row keeps "skipped" as its error text.
        if (err == u"skipped") {
          r->state = JobState::done;
          r->finishedSize = r->totalSize;
        }
        break;
      case JobType::deleteDir:
        // A failed removal also answers the pending wait, which would otherwise run into its
        // timeout.
        jobResultListener.complete(event);
        r = row(static_cast<int>(*id));  // the waiter may have changed the table
        if (r && fileNum) r->fileNum = static_cast<int>(*fileNum);
        break;
      case JobType::deleteFile:
        jobResultListener.complete(event);
        r = row(static_cast<int>(*id));
        break;
    }
    emit changed();
    if (r && (r->state == JobState::done || r->state == JobState::error)) forget(static_cast<int>(*id));
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // The tip appears at most once per interval. The clock starts at construction, so with 3000 ms
  // none is shown in the first three seconds either.
  if (err == u"one-way-file-transfer-tip" && now - lastOneWayTipTime > oneWayTipIntervalMs) {
    auto ffi = session_ ? session_() : nullptr;
    if (ffi && SessionPrompts::installed(ffi->context())) {
      // Recorded only when a box is really shown, so a missing prompt facility does not use up the
      // interval.
      lastOneWayTipTime = now;
      MessageBoxPrompt box;
      box.type = QStringLiteral("custom-nocancel");
      box.title = QStringLiteral("Error");
      box.text = err;
      SessionPrompts::of(ffi->context()).messageBox(PromptSession{ffi, ffi->sessionId}, box);
    }
  }
  cv::log(QStringLiteral("jobError ") + dumpedJson(event));
}

QCoro::Task<> JobController::loadLastJob(json event) {
  cv::log(QStringLiteral("load last job: ") + dumpedJson(event));
  emit handled(QStringLiteral("load_last_job"));
  const json &valueText = jsonMember(event, "value");
  // The job is JSON text inside the event; a value that is not text gives null and fails the
  // object check below.
  const json job = valueText.is_string() ? parseBoundedJsonOrDiscarded(valueText.get<std::string>()) : json();
  if (!job.is_object()) {
    cv::log(QStringLiteral("Failed to load last job: bad value"));
    co_return;
  }
  const auto text = [&](const char *k) {
    const json &v = jsonMember(job, k);
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
  };
  const auto flag = [&](const char *k) {
    const json &v = jsonMember(job, k);
    return v.is_boolean() && v.get<bool>();
  };
  const bool isRemote = flag("is_remote");
  const bool showHidden = flag("show_hidden");
  const int fileNum = jsonMember(job, "file_num").is_number_integer() ? jsonMember(job, "file_num").get<int>() : 0;
  const QString remote = text("remote"), to = text("to");
  bool autoStart = flag("auto_start");
  const json &idValue = jsonMember(job, "id");
  int id;
  // The stored id is reused only for an automatic start with an integer id that fits an int, and
  // no row is added then. In every other case, such as id "7" as text, automatic start is dropped
  // and a paused row with a new id waits for the user.
  if (autoStart && idValue.is_number_integer() && idValue.get<qint64>() >= 0 && idValue.get<qint64>() <= INT32_MAX) {
    id = idValue.get<int>();
  } else {
    autoStart = false;
    JobProgress r;
    r.type = JobType::transfer;
    r.state = JobState::paused;
    r.fileName = isRemote ? remote : to;
    r.isRemote = isRemote;
    r.fileNum = fileNum;
    id = addRow(std::move(r));
  }
  // A batch of one, so that an overwrite choice can be remembered for this job as well.
  registerTransferConflictBatch({id});
  auto ffi = session_ ? session_() : nullptr;
  if (!ffi) co_return;
  const QUuid sid = ffi->sessionId;
  CorvaneImpl &impl = PlatformFFI::of(ffi->context()).bind();
  // The session object is not kept alive across the waits; the copied session id is enough for the
  // calls.
  ffi.reset();
  QPointer<JobController> self(this);
  co_await impl.sessionAddJob(sid, id, isRemote ? remote : to, isRemote ? to : remote, fileNum, showHidden, isRemote);
  // A paused job is only announced to the core; resumeJob starts it later.
  if (!self || !autoStart) co_return;
  co_await impl.sessionResumeJob(sid, id, isRemote);
}

void JobController::updateFolderFiles(const json &event) {
  const json &infoText = jsonMember(event, "info");
  const json info = infoText.is_string() ? parseBoundedJsonOrDiscarded(infoText.get<std::string>()) : json();
  emit handled(QStringLiteral("update_folder_files"));
  const auto id = jsonInt(jsonMember(info, "id"));
  const json &num = jsonMember(info, "num_entries");
  const json &total = jsonMember(info, "total_size");
  // Any JSON number is taken for the total: an integer total is as good as one with a fraction.
  if (!id || !num.is_number_integer() || !total.is_number()) {
    cv::log(QStringLiteral("Failed to update folder files: ") + dumpedJson(event));
    return;
  }
  if (JobProgress *r = row(static_cast<int>(*id))) {
    // A negative entry count becomes 0.
    r->numEntries = std::max(0, clampedJsonInteger<int>(num));
    r->totalSize = clampedByteCount(total.get<double>());
    emit changed();
  }
  cv::log(QStringLiteral("update folder files: ") + dumpedJson(info));
}
