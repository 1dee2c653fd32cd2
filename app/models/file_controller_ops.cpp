// The file operations of one browser side: send, remove, rename and create folder.
#include <qcoro/qcorofuture.h>

#include "common/core_helpers.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/file_controller.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"

using nlohmann::json;

namespace {

// Downloads from peers below this version leave empty sub-folders out.
const QString kEmptyDirsVersion = QStringLiteral("1.3.3");

// Gives the "file_num" of a job result as text, whether it came as text or as an integer: "2" and
// 2 both give "2". A result that is no object, or has no such field or one of another type, gives
// empty text, which equals no file number.
QString resultFileNum(const json &result) {
  const auto it = result.is_object() ? result.find("file_num") : result.end();
  if (it == result.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<qint64>());
  return {};
}

}  // namespace

// Starts one transfer for each accepted item, then reads the empty sub-folders of the sent folders
// and asks for them on the receiving side. Items that belong to the other side are ignored, as is
// a call without a session.
QCoro::Task<> FileController::sendFiles(SelectedItems items, DirectoryData otherSide) {
  if (items.isLocal != isLocal || !otherSide.options || !otherSide.directory) co_return;
  QPointer<FileController> self(this);
  auto ffi = parent.lock();
  if (!ffi) co_return;
  const bool isRemote = !isLocal;
  // `otherSide` points into the live fields of the other side. What is needed from there, and from
  // this side's options, is copied here before the first wait, since a view may change folder or
  // options meanwhile.
  const QString toPath = otherSide.directory->path;
  const bool otherIsWindows = otherSide.options->isWindows;
  const bool otherShowHidden = otherSide.options->showHidden;
  const bool thisIsWindows = options.isWindows;
  const QUuid sid = ffi->sessionId;
  cv::WindowContext &ctx = ffi->context();
  CorvaneImpl &impl = PlatformFFI::of(ctx).bind();
  const PeerInfo *peer = ffi->ffiModel() ? ffi->ffiModel()->peerInfo() : nullptr;
  const QString peerVersion = peer ? peer->version : QString();
  ffi.reset();

  // Every target lies below the folder the other side shows, whatever the entry's name.
  struct Send {
    EntryPtr entry;
    QString to;
    int id = 0;
  };
  std::vector<Send> sends;
  for (const EntryPtr &e : items.items()) {
    const QString to = PathUtil::join(toPath, e->name, otherIsWindows);
    if (!PathUtil::isBelow(toPath, to, otherIsWindows)) {
      cv::log(QStringLiteral("Refused to send ") + e->path + QStringLiteral(": its target ") + to +
              QStringLiteral(" is not below ") + toPath);
      continue;
    }
    sends.push_back({e, to});
  }
  // Each job gets its id, and the whole batch is registered, before the first send starts, so the
  // batch is complete by the time the core begins to work on it.
  std::vector<int> ids;
  for (Send &s : sends) ids.push_back(s.id = jobController.addTransferJob(*s.entry, isRemote));
  jobController.registerTransferConflictBatch(ids);
  for (const Send &s : sends) {
    // The hidden-items choice passed on is that of the receiving side, not that of the side the
    // items were picked on. The empty folders further down are read with the same choice.
    forgetLogged(impl.sessionSendFiles(sid, s.id, s.entry->path, s.to, 0, otherShowHidden, isRemote, s.entry->isFolder()),
                 QStringLiteral("sessionSendFiles"));
    cv::log(QStringLiteral("path: ") + s.entry->path + QStringLiteral(", toPath: ") + toPath + QStringLiteral(", to: ") +
            s.to);
  }

  if (isRemote) {
    // The version matters only for downloads, where the peer has to list its empty folders. A
    // version that cannot be compared counts as too old: the transfers go on, but no empty folders
    // are made.
    try {
      if (versionCmp(ctx, peerVersion, kEmptyDirsVersion) < 0) co_return;
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to compare the peer's version: ") + QString::fromUtf8(e.what()));
      co_return;
    }
  }
  for (const Send &s : sends) {
    if (!s.entry->isFolder()) continue;
    const std::vector<FileDirectory> empties = co_await fileFetcher.readEmptyDirs(s.entry->path, isLocal, otherShowHidden);
    // The controller may be gone after the wait. `sends` lives in the coroutine, but `fileFetcher`
    // and `requestDir` are reached through the controller.
    if (!self) co_return;
    // Mapped from the folder the entry was sent from, whatever this side shows by now.
    const QString sentFrom = PathUtil::dirname(s.entry->path, thisIsWindows);
    for (const FileDirectory &dir : empties) {
      const QString target = PathUtil::getOtherSidePath(sentFrom, dir.path, thisIsWindows, toPath, otherIsWindows);
      // Both ends are checked, because on a download `dir.path` comes from the peer. If /a/docs
      // was sent to C:\in, then `s.to` is C:\in\docs: the source /a/docs/x with the target
      // C:\in\docs\x passes, while a source /b/x is logged and skipped.
      if (!PathUtil::isBelow(s.entry->path, dir.path, thisIsWindows) || !PathUtil::isBelow(s.to, target, otherIsWindows)) {
        cv::log(QStringLiteral("Refused to create the empty folder ") + target + QStringLiteral(" for ") + dir.path +
                QStringLiteral(": not below the folder sent"));
        continue;
      }
      // The transfer may be making the same folder: a refusal here is no news for the user.
      requestDir(target, isLocal, false);
    }
  }
}

// Gives nullopt both when the session is gone and when the prompt ends without a valid answer;
// callers treat that like Cancel. The checkbox writes to `removeForAll` as it is toggled, so the
// choice is already stored when the answer arrives, and the next dialog starts with it.
QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox) {
  auto ffi = parent.lock();
  if (!ffi) co_return std::nullopt;
  QPointer<FileController> self(this);
  FileConfirmPrompt prompt;
  prompt.kind = FileConfirmKind::remove;
  prompt.title = std::move(title);
  prompt.content = std::move(content);
  prompt.showCheckbox = showCheckbox;
  prompt.checked = removeForAll;
  prompt.onCheckboxChanged = [self](bool checked) {
    if (self) self->removeForAll = checked;
  };
  QFuture<QVariant> answer = SessionPrompts::of(ffi->context()).fileConfirm(PromptSession{ffi, ffi->sessionId}, prompt);
  // Released before the wait, so that an open dialog does not keep the session alive. After the
  // wait no member is touched, which is why `self` needs no check here.
  ffi.reset();
  const QVariant result = co_await answer;
  if (!result.isValid()) co_return std::nullopt;
  co_return result.toBool();
}

// Sends the request without waiting. The outcome arrives as a job result for `actId`, which
// `removeEntry` listens for.
void FileController::sendRemoveFile(const QString &path, int fileNum, int actId) {
  auto ffi = parent.lock();
  if (!ffi) return;
  forgetLogged(PlatformFFI::of(ffi->context()).bind().sessionRemoveFile(ffi->sessionId, actId, path, fileNum, !isLocal),
               QStringLiteral("sessionRemoveFile"));
}

QCoro::Task<> FileController::sendRemoveEmptyDir(QString path, int actId) {
  // Only the removed folder and what lies below it leave the history, not every text containing it.
  const auto before = history.size();
  // Done before the request is sent, while the controller is surely alive. Removing /a/b drops
  // /a/b and /a/b/c from the history but keeps /a/bc.
  history.removeIf([&](const QString &h) { return h == path || PathUtil::isBelow(path, h, options.isWindows); });
  if (history.size() != before) emit historyChanged();
  auto ffi = parent.lock();
  if (!ffi) co_return;
  QFuture<void> sent = PlatformFFI::of(ffi->context()).bind().sessionRemoveAllEmptyDirs(ffi->sessionId, actId, path, !isLocal);
  ffi.reset();
  co_await sent;
}

QCoro::Task<> FileController::removeAction(SelectedItems items) {
  // A tick from an earlier removal must not carry over. Within this run it stays, and presets the
  // dialogs of the entries that follow.
  removeForAll = false;
  if (items.isLocal != isLocal) {
    cv::log(QStringLiteral("Failed to removeFile, wrong files"));
    co_return;
  }
  QPointer<FileController> self(this);
  // Read once for the whole run: the options can change, or be cleared by `close`, while a dialog
  // is open.
  const bool isWindows = options.isWindows;
  const std::vector<EntryPtr> entries = items.items();
  for (const EntryPtr &entry : entries) {
    co_await removeEntry(entry, items.isLocal, isWindows);
    if (!self) co_return;
  }
  // Not waited for, and started whatever the answers were, since some files may have gone before a
  // Cancel.
  spawnLogged(refresh(), QStringLiteral("refresh after removal"));
}

// Removes one entry. A file is its own list of one; for a folder the files below it are listed
// first. Each file is then confirmed and removed in turn, and the folder itself goes last. A
// folder without files gets a single question.
QCoro::Task<> FileController::removeEntry(EntryPtr entry, bool itemsAreLocal, bool isWindows) {
  QPointer<FileController> self(this);
  auto ffi = parent.lock();
  if (!ffi) co_return;
  cv::WindowContext &ctx = ffi->context();
  ffi.reset();
  // The session object is not held across the waits: prompts go to it while it exists.
  auto prompts = [this](const std::function<void(SessionPrompts &, const PromptSession &)> &ask) {
    if (auto f = parent.lock()) ask(SessionPrompts::of(f->context()), PromptSession{f, f->sessionId});
  };
  // Identifies the recursive listing, whose answer carries this id. The job row gets an id of its
  // own further down.
  const int actId = jobController.nextId();
  const bool folder = !entry->isFile();
  QString title;
  std::vector<EntryPtr> files;
  if (!folder) {
    title = QStringLiteral("Are you sure you want to delete this file?");
    files = {entry};
  } else {
    title = QStringLiteral("Not an empty directory");
    prompts([&](SessionPrompts &p, const PromptSession &s) { p.busy(s, translate(ctx, QStringLiteral("Waiting")), {}); });
    FileDirectory dir;
    // The error is kept as text so that `self` is checked before the prompts, which need the
    // controller.
    QString error;
    try {
      dir = co_await fileFetcher.fetchDirectoryRecursiveToRemove(actId, entry->path, itemsAreLocal);
    } catch (const std::exception &e) {
      error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (!error.isEmpty()) {
      // With the session gone the prompts below do nothing, so the error goes to the log instead.
      if (parent.expired()) cv::log(QStringLiteral("removeAction error msgbox failed: ") + error);
      prompts([&](SessionPrompts &p, const PromptSession &s) {
        p.dismissAll(s);
        MessageBoxPrompt box;
        box.type = QStringLiteral("custom-error-nook-nocancel-hasclose");
        box.title = QStringLiteral("Error");
        box.text = error;
        p.messageBox(s, box);
      });
      co_return;
    }
    if (dir.path.isEmpty()) dir.path = entry->path;
    dir.format(isWindows);
    prompts([](SessionPrompts &p, const PromptSession &s) { p.dismissAll(s); });
    // The listing names files by their path below the folder; none may lead out of it.
    for (const EntryPtr &e : dir.entries) {
      if (PathUtil::isBelow(entry->path, e->path, isWindows))
        files.push_back(e);
      else
        cv::log(QStringLiteral("Dropped a file outside the folder to remove: ") + e->path);
    }
    if (files.empty()) {
      // The row exists before the question is asked, so a Cancel or a missing answer has to close
      // it as done.
      const int rowId = jobController.addDeleteDirJob(*entry, !isLocal, 0);
      const auto ok = co_await showRemoveDialog(translate(ctx, QStringLiteral("Are you sure you want to delete this empty directory?")),
                                                entry->name, false);
      if (!self) co_return;
      if (ok == true)
        co_await sendRemoveEmptyDir(entry->path, rowId);
      else
        jobController.updateJobStatus(rowId, std::nullopt, JobState::done);
      co_return;
    }
  }

  const int n = static_cast<int>(files.size());
  const int rowId = folder ? jobController.addDeleteDirJob(*entry, !isLocal, n) : jobController.addDeleteFileJob(*entry, !isLocal);
  const QString lastFileNum = QString::number(n - 1);
  // Removes file j and waits for its result; the folder goes too once its last file is reported.
  auto removeOne = [this, self, folder, rowId, lastFileNum, entry](QString path, int j) -> QCoro::Task<> {
    // Listening starts before the request is sent, so a quick result cannot be missed.
    QFuture<json> result = jobController.jobResultListener.start(rowId);
    sendRemoveFile(path, j, rowId);
    const json done = co_await result;
    if (!self) co_return;
    // With 3 files `lastFileNum` is "2", so the request for the folder follows the result of file
    // 2. If that last file is declined, no such result comes and the folder stays.
    if (folder && resultFileNum(done) == lastFileNum) co_await sendRemoveEmptyDir(entry->path, rowId);
  };
  for (int i = 0; i < n; ++i) {
    // With 3 files the second question (i = 1) ends in " (2/3)"; a single file gets no counter.
    const QString counter = n >= 2 ? QString::number(i + 1) + u'/' + QString::number(n) : QString();
    QString dialogTitle = translate(ctx, title);
    if (!counter.isEmpty()) dialogTitle += QStringLiteral(" (") + counter + u')';
    const QString path = files[static_cast<size_t>(i)]->path;
    const QString content =
        folder ? QString(translate(ctx, QStringLiteral("Are you sure you want to delete the file of this directory?")) +
                         QStringLiteral("\n\n\n") + path)
                     .trimmed()
               : path;
    const auto ok = co_await showRemoveDialog(dialogTitle, content, folder);
    if (!self) co_return;
    QString error;
    try {
      if (ok == true) {
        co_await removeOne(path, i);
        if (!self) co_return;
      } else {
        // Cancel and a missing answer both leave the file in place; the row moves on to file i.
        jobController.updateJobStatus(rowId, i);
      }
      // The ticked box extends the answer just given to the rest. Ticked with OK at i = 1 of 5,
      // files 2, 3 and 4 go without a question; ticked with Cancel, the row is closed and no
      // further file is asked about.
      if (removeForAll) {
        if (ok == true) {
          for (int j = i + 1; j < n; ++j) {
            co_await removeOne(files[static_cast<size_t>(j)]->path, j);
            if (!self) co_return;
          }
        } else {
          jobController.updateJobStatus(rowId, i, JobState::done);  // files 0 to i - 1 went
        }
        break;
      }
    } catch (const std::exception &e) {
      error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (!error.isEmpty()) cv::log(QStringLiteral("remove error: ") + error);
  }
}

// Asks for a new name and sends it with the entry's old path. `entryIsLocal` alone decides which
// side the core renames on. An empty, unchanged or invalid name ends the method without a request.
QCoro::Task<> FileController::renameAction(EntryPtr entry, bool entryIsLocal) {
  auto ffi = parent.lock();
  if (!ffi || !entry) co_return;
  QPointer<FileController> self(this);
  cv::WindowContext &ctx = ffi->context();
  const QUuid sid = ffi->sessionId;
  const bool isWindows = options.isWindows;
  TextInputPrompt prompt;
  prompt.label = translate(ctx, QStringLiteral("Rename")) + u' ' + entry->name;
  prompt.text = entry->name;
  // Returns the complaint to show, or empty text for none. Empty and unchanged input get no
  // complaint, as they are dropped after the dialog. Duplicates are looked for in the folder on
  // show at that moment, by exact match.
  prompt.check = [self, entry, isWindows, &ctx](const QString &t) -> QString {
    if (t.isEmpty() || t == entry->name || !self) return {};
    for (const EntryPtr &e : self->directory.entries)
      if (e->name == t) return translate(ctx, QStringLiteral("Already exists"));
    if (!PathUtil::validName(t, isWindows))
      return translate(ctx, entry->isFile() ? QStringLiteral("Invalid file name") : QStringLiteral("Invalid folder name"));
    return {};
  };
  QFuture<QVariant> answer = SessionPrompts::of(ctx).textInput(PromptSession{ffi, sid}, prompt);
  ffi.reset();
  const QVariant result = co_await answer;
  if (!self || !result.isValid()) co_return;
  const QString name = result.toString();
  // The dialog has checked it; a name that would leave the folder never reaches the core.
  if (name.isEmpty() || name == entry->name || !PathUtil::validName(name, isWindows)) co_return;
  // Locked anew, because the session may have ended while the dialog was open.
  ffi = parent.lock();
  if (!ffi) co_return;
  const int id = jobController.nextId();
  // Set before the request goes out, so that a refusal under this id is already known as one to
  // show.
  jobController.showErrorsOf(id);
  QFuture<void> sent = PlatformFFI::of(ffi->context()).bind().sessionRenameFile(sid, id, entry->path, name, !entryIsLocal);
  ffi.reset();
  co_await sent;
}

void FileController::createDir(const QString &path) { createDirWithRemote(path, !isLocal); }

// For folders the user asked for, so a refusal is shown; `sendFiles` calls `requestDir` directly
// to keep refusals quiet.
void FileController::createDirWithRemote(const QString &path, bool isRemote) { requestDir(path, isRemote, true); }

void FileController::requestDir(const QString &path, bool isRemote, bool showError) {
  auto ffi = parent.lock();
  if (!ffi) return;
  const int id = jobController.nextId();
  if (showError) jobController.showErrorsOf(id);
  forgetLogged(PlatformFFI::of(ffi->context()).bind().sessionCreateDir(ffi->sessionId, id, path, isRemote),
               QStringLiteral("sessionCreateDir"));
}
