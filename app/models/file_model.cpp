/*
 * Connects the events of a file-transfer session to the two browser sides, the pending folder
 * reads and the overwrite questions. Listings are decoded here and passed first to the remote
 * side, if they come from the peer, then to the fetcher waiting for them. Overwrite conflicts
 * queue in `evtLoop`, which prepares each with the answer remembered for its batch before
 * overrideFileConfirm runs. `overrideForAll` links the prompt's checkbox to that memory. The
 * coroutines can outlive the model, so they test a QPointer after a wait before touching members
 * again.
 */
#include "models/file_model.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/json_fields.h"

using nlohmann::json;

namespace {

// The flag is expected as the text "true"; a JSON boolean true counts as false here.
bool isTrueText(const json &v) { return v.is_string() && v.get<std::string>() == "true"; }

// Large listings are decoded here, one after the other, so that they are applied in order.
QThreadPool &decodePool() {
  // One thread makes the pool a queue: two large listings finish decoding in the order they were
  // submitted.
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

QString answerText(std::optional<bool> v) {
  return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

std::optional<int> jobIdOf(const json &event) {
  const auto id = jsonInt(jsonMember(event, "id"));
  // The range is tested on the wide value, since a cast first could fold a foreign id onto an
  // existing job.
  if (!id || *id < INT32_MIN || *id > INT32_MAX) return std::nullopt;
  return static_cast<int>(*id);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<FileDialogEvent::Callback> FileDialogEvent::findCallback(FileDialogType type) const {
  switch (type) {
    case FileDialogType::overwrite:
      return Callback([](BaseEvent &base) -> QCoro::Task<> {
        auto &event = static_cast<FileDialogEvent &>(base);
        if (!event.fileModel) co_return;
        co_await event.fileModel->overrideFileConfirm(event.data, event.overrideConfirm, event.skip);
      });
  }
  return std::nullopt;
}

// Decides which answer an event starts with. An answer carries over while events stay in one
// batch; a different batch clears it, unless the job controller remembers that batch, in which
// case its stored answer replaces the loop's own.
QCoro::Task<> FileDialogEventLoop::onPreConsume(FileDialogEvent &event) {
  std::optional<int> batch;
  const auto id = jobIdOf(event.data);
  if (event.fileModel && id) batch = event.fileModel->jobController.transferConflictBatchId(*id);
  const bool remembered = batch && event.fileModel && batch == event.fileModel->jobController.rememberedBatchId;
  if (batch != currentBatchId && !remembered) {
    overrideConfirm.reset();
    skip = false;
  }
  currentBatchId = batch;
  if (remembered) {
    overrideConfirm = event.fileModel->jobController.transferConflictRememberOverrideConfirm(batch);
    // A remembered batch without a stored yes or no stands for skip: the user ticked the checkbox
    // and then gave no answer.
    skip = !overrideConfirm.has_value();
  }
  event.overrideConfirm = overrideConfirm;
  event.skip = skip;
  cv::log(QStringLiteral("FileDialogEventLoop: consuming<jobId: ") + (id ? QString::number(*id) : QStringLiteral("null")) +
          QStringLiteral(" batchId: ") + (batch ? QString::number(*batch) : QStringLiteral("null")) +
          QStringLiteral(" overrideConfirm: ") + answerText(overrideConfirm) + QStringLiteral(", skip: ") +
          (skip ? QStringLiteral("true") : QStringLiteral("false")) + u'>');
  co_return;
}

QCoro::Task<> FileDialogEventLoop::onEventsClear() {
  currentBatchId.reset();
  overrideConfirm.reset();
  skip = false;
  co_return;
}

// ---------------------------------------------------------------------------------------------

FileModel::FileModel(std::weak_ptr<FFI> parent)
    : parent(parent),
      localController(true, parent, fileFetcher, jobController, [this] { return remoteController.directoryData(); }),
      remoteController(false, parent, fileFetcher, jobController, [this] { return localController.directoryData(); }) {
  // The callbacks hold the session weakly, so the controller and fetcher do not keep it alive;
  // they get null once it is gone.
  jobController.setSession([weak = this->parent] { return weak.lock(); });
  fileFetcher.setSession([weak = this->parent] { return weak.lock(); });
}

void FileModel::receiveFileDir(const json &e) {
  const json &value = jsonMember(e, "value");
  const json &isLocal = jsonMember(e, "is_local");
  if (!value.is_string() || !isLocal.is_string()) {
    emit handled(QStringLiteral("file_dir"));
    return;
  }
  const bool fromPeer = isLocal.get<std::string>() == "false";
  // Small listings are applied at once unless a large one is still being decoded before them.
  constexpr size_t kOffThreadBytes = 64 * 1024;
  const std::string &text = value.get_ref<const std::string &>();
  // Size alone does not decide. If a large listing is still decoding, a small one arriving after
  // it joins the queue too, or it would be applied first and then be overtaken by older content.
  if (text.size() < kOffThreadBytes && pendingDecodes_ == 0) {
    QString error;
    auto dir = FileDirectory::parse(text, &error);
    applyFileDir(std::move(dir), error, fromPeer);
    return;
  }
  ++pendingDecodes_;
  // The worker gets its own copy of the text and touches no member. The continuation runs in the
  // model's thread, which is why `pendingDecodes_` needs no lock.
  QtConcurrent::run(&decodePool(), [text] {
    QString error;
    auto dir = FileDirectory::parse(text, &error);
    return std::make_pair(std::move(dir), error);
  }).then(this, [this, fromPeer](std::pair<std::optional<FileDirectory>, QString> decoded) {
    --pendingDecodes_;
    applyFileDir(std::move(decoded.first), decoded.second, fromPeer);
  });
}

void FileModel::applyFileDir(std::optional<FileDirectory> dir, const QString &error, bool fromPeer) {
  if (!dir) {
    cv::log(QStringLiteral("tryCompleteJob err: ") + error);
  } else {
    // Has to come before the next call, which moves the listing away.
    if (fromPeer) remoteController.initDirAndHome(*dir);
    fileFetcher.tryCompleteTask(std::move(*dir), fromPeer);
  }
  emit handled(QStringLiteral("file_dir"));
}

void FileModel::receiveEmptyDirs(const json &e) {
  fileFetcher.tryCompleteEmptyDirsTask(jsonMember(e, "value"), jsonMember(e, "is_local"));
  emit handled(QStringLiteral("empty_dirs"));
}

void FileModel::handleJobError(const json &e) {
  if (const auto id = jsonInt(jsonMember(e, "id"))) {
    const json &err = jsonMember(e, "err");
    const QString text = err.is_string() ? QString::fromStdString(err.get<std::string>()) : QStringLiteral("Unknown error");
    // Id 0 belongs to plain remote reads, which are pending by path and have no job; positive ids
    // are tried as recursive reads. The job controller gets the event in either case.
    if (*id == 0)
      fileFetcher.tryCompleteRemoteTaskWithError(text);
    else if (*id > 0 && *id <= INT32_MAX)
      fileFetcher.tryCompleteRecursiveTaskWithError(static_cast<int>(*id), text);
  }
  jobController.jobError(e);
}

void FileModel::postOverrideFileConfirm(const json &e) {
  const auto id = jobIdOf(e);
  // The job may have ended while the event was on its way; asking about it would show a prompt for
  // nothing.
  if (id && jobController.hasTransferConflictJob(*id)) {
    evtLoop.pushEvent(std::make_shared<FileDialogEvent>(FileDialogType::overwrite, e, QPointer<FileModel>(this)));
  } else {
    cv::log(QStringLiteral("Ignore stale override confirm event: ") + dumpedJson(e));
  }
  emit handled(QStringLiteral("override_file_confirm"));
}

QCoro::Task<> FileModel::onReady() {
  QPointer<FileModel> self(this);
  // Fails the remote reads of the previous connection before the controllers below can start new
  // ones; in the other order the new reads would fail as well.
  fileFetcher.beginRemoteSession();
  evtLoop.onReady();
  emit handled(QStringLiteral("on_ready"));
  co_await localController.onReady();
  if (!self) co_return;
  co_await remoteController.onReady();
}

QCoro::Task<> FileModel::close() {
  QPointer<FileModel> self(this);
  evtLoop.close();
  if (auto ffi = parent.lock()) SessionPrompts::of(ffi->context()).dismissAll(PromptSession{ffi, ffi->sessionId});
  co_await localController.close();
  if (!self) co_return;
  co_await remoteController.close();
}

QCoro::Task<> FileModel::refreshAll() {
  QPointer<FileModel> self(this);
  emit handled(QStringLiteral("refresh_all"));
  co_await localController.refresh();
  if (!self) co_return;
  co_await remoteController.refresh();
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                                  bool isIdentical) {
  // A tick from an earlier prompt must not apply to this one.
  overrideForAll = false;
  auto ffi = parent.lock();
  if (!ffi) co_return std::nullopt;
  QPointer<FileModel> self(this);
  FileConfirmPrompt prompt;
  prompt.kind = FileConfirmKind::overwrite;
  prompt.title = std::move(title);
  prompt.content = std::move(content);
  prompt.isIdentical = isIdentical;
  prompt.showCheckbox = showCheckbox;
  prompt.checked = false;
  prompt.onCheckboxChanged = [self](bool checked) {
    if (self) self->overrideForAll = checked;
  };
  QFuture<QVariant> answer = SessionPrompts::of(ffi->context()).fileConfirm(PromptSession{ffi, ffi->sessionId}, prompt);
  // Gives up this coroutine's own hold on the session, as the prompt may stay open for long.
  ffi.reset();
  const QVariant result = co_await answer;
  // An invalid result means the prompt ended without yes or no; callers treat nullopt as skip,
  // unlike an explicit false.
  if (!result.isValid()) co_return std::nullopt;
  co_return result.toBool();
}

// Settles one conflict. True overwrites the file, false cancels the whole batch, and an empty
// answer skips just this file. The prompt is shown only if neither a carried-over answer nor
// `skip` has decided already.
QCoro::Task<> FileModel::overrideFileConfirm(json event, std::optional<bool> overrideConfirm, bool skip) {
  QPointer<FileModel> self(this);
  const int id = jobIdOf(event).value_or(0);
  if (id == 0 || !jobController.hasTransferConflictJob(id)) {
    cv::log(QStringLiteral("Ignore override confirm for inactive job: ") + dumpedJson(event));
    co_return;
  }
  std::optional<bool> answer = overrideConfirm;
  if (!answer && !skip) {
    auto ffi = parent.lock();
    if (!ffi) co_return;
    const QString title = translate(ffi->context(), QStringLiteral("Overwrite"));
    ffi.reset();
    const json &readPath = jsonMember(event, "read_path");
    const QString path = readPath.is_string() ? QString::fromStdString(readPath.get<std::string>()) : QString();
    answer = co_await showFileConfirmDialog(title, path, true, isTrueText(jsonMember(event, "is_identical")));
    if (!self) co_return;
  }
  // Tested again because the job can end while the prompt is open.
  if (!jobController.hasTransferConflictJob(id)) {
    cv::log(QStringLiteral("Ignore override confirm result for inactive job: ") + dumpedJson(event));
    co_return;
  }
  // An empty optional does not equal false, so skip takes the other branch and is sent as
  // `needOverride` false.
  if (answer == false) {
    co_await jobController.cancelTransferConflictBatch(id);
    if (!self) co_return;
  } else {
    const bool needOverride = answer == true;
    if (overrideForAll) {
      jobController.rememberTransferConflictBatch(id, answer);
      // Ticked with no answer, this sets skip, and the next event of the batch passes without a
      // prompt; ticked with yes, skip is false and the answer stored at the end does that work.
      evtLoop.skip = !needOverride;
    }
    auto ffi = parent.lock();
    if (!ffi) co_return;
    const int fileNum = static_cast<int>(jsonInt(jsonMember(event, "file_num")).value_or(0));
    QFuture<void> sent = PlatformFFI::of(ffi->context())
                             .bind()
                             .sessionSetConfirmOverrideFile(ffi->sessionId, id, fileNum, needOverride, overrideForAll,
                                                            isTrueText(jsonMember(event, "is_upload")));
    ffi.reset();
    co_await sent;
    if (!self) co_return;
  }
  // Also reached after a cancel, so a ticked no is kept for further events of the batch.
  if (overrideForAll) evtLoop.overrideConfirm = answer;
}
