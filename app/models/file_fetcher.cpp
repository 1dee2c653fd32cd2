/*
 * Reads folder listings from the core for one session and hands them to waiting coroutines. A
 * plain local listing is the result of the call itself; peer listings, peer empty-folder lists and
 * recursive listings arrive later as events. For those a task is stored in a table, by path or by
 * action id, and the reader waits on its future. The `tryComplete` methods match an event to its
 * task, take it out of the table and complete it or make it fail. A failed request, a time-out and
 * the destructor also end tasks, and a new remote session ends the pending peer reads, so that no
 * reader waits for ever.
 */
#include "models/file_fetcher.h"

#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdint>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/json_limits.h"

using json = nlohmann::json;

namespace {

const QString kSessionChanged = QStringLiteral("Remote directory read cancelled because the session changed");

// The session id and a plain pointer to the core, instead of the session object, so that a read in
// progress does not keep the session alive. `coreOf` throws when there is no session.
struct Core {
  QUuid sessionId;
  CorvaneImpl *impl;
};

Core coreOf(const std::shared_ptr<FFI> &ffi) {
  if (!ffi) throw FetchError(QStringLiteral("Session closed"));
  return {ffi->sessionId, &PlatformFFI::of(ffi->context()).bind()};
}

QString text(const std::exception &e) { return QString::fromUtf8(e.what()); }

FileDirectory decode(const QString &listing) {
  QString error;
  auto dir = FileDirectory::parse(listing.toStdString(), &error);
  if (!dir) throw FetchError(error);
  return std::move(*dir);
}

// A large listing is decoded on a worker thread, so that the window's thread goes on meanwhile.
QCoro::Task<FileDirectory> decodeListing(QString listing) {
  // Counted in QString characters, not bytes: 65,535 are decoded right here, 65,536 go to the
  // worker.
  constexpr qsizetype kOffThreadChars = 64 * 1024;
  if (listing.size() < kOffThreadChars) co_return decode(listing);
  // Named, not temporaries of the co_await: GCC 12 may destroy such temporaries twice.
  // The result travels behind a pointer, so that no copy of a long list is made on this thread.
  using Result = std::shared_ptr<std::pair<std::optional<FileDirectory>, QString>>;
  // The job owns its text and refers to nothing in the coroutine, so it stays valid on the worker
  // whatever happens to the reader. A parse error travels back in the pair and is thrown on the
  // reader's side.
  auto job = [text = listing.toStdString()] {
    auto out = std::make_shared<std::pair<std::optional<FileDirectory>, QString>>();
    out->first = FileDirectory::parse(text, &out->second);
    return out;
  };
  QFuture<Result> future = QtConcurrent::run(std::move(job));
  Result decoded = co_await future;
  if (!decoded->first) throw FetchError(decoded->second);
  co_return std::move(*decoded->first);
}

// One bad item fails the whole list; no partial list is returned.
std::vector<FileDirectory> decodeList(const json &array) {
  if (!array.is_array()) throw FetchError(QStringLiteral("empty dirs is not a list"));
  std::vector<FileDirectory> out;
  try {
    for (const auto &item : array) out.push_back(FileDirectory::fromJson(item));
  } catch (const std::exception &e) {
    throw FetchError(text(e));
  }
  return out;
}

}  // namespace

FileFetcher::~FileFetcher() {
  // A pending read is held by the reader waiting on it, and its time-out goes with this object: no
  // answer could end the wait any more, and the reader with everything it holds would stay
  // suspended for ever.
  const QString closed = QStringLiteral("Session closed");
  // `std::exchange` empties the table before any task fails, so a reader resumed by the failure
  // cannot change the map being walked.
  for (auto &[path, task] : std::exchange(remoteReadTasks_, {})) {
    task->finished.finish();
    task->fail(closed);
  }
  for (auto &[path, task] : std::exchange(emptyDirsTasks_, {})) task->fail(closed);
  for (auto &[actId, task] : std::exchange(recursiveTasks_, {})) task->fail(closed);
}

QUuid FileFetcher::sessionId() const { return coreOf(session_ ? session_() : nullptr).sessionId; }

QCoro::Task<FileDirectory> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden) {
  if (!isLocal) co_return co_await readRemote(std::move(path), showHidden);
  const Core core = coreOf(session_ ? session_() : nullptr);
  const QString listing = co_await core.impl->sessionReadLocalDirSync(core.sessionId, path, showHidden);
  co_return co_await decodeListing(listing);
}

// Allows one read per path, so the caller must have checked the table. The timer dies with this
// object, and its weak pointer does not keep a finished task alive.
std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerReadTask(const QString &path, bool showHidden) {
  if (remoteReadTasks_.count(path))
    throw FetchError(QStringLiteral("Failed to registerReadTask, already have same read job"));
  auto task = std::make_shared<RemoteReadTask>(showHidden);
  remoteReadTasks_[path] = task;
  QTimer::singleShot(remoteReadTimeoutMs, this, [this, path, weak = std::weak_ptr<RemoteReadTask>(task)] {
    auto t = weak.lock();
    if (t && removeReadTask(path, t)) t->fail(QStringLiteral("Failed to read dir, timeout"));
  });
  return task;
}

// True means this call took the task out, and the caller now has to complete or fail it. Comparing
// the task as well as the path keeps an old time-out from ending a newer read of the same folder.
bool FileFetcher::removeReadTask(const QString &path, const std::shared_ptr<RemoteReadTask> &task) {
  auto it = remoteReadTasks_.find(path);
  if (it == remoteReadTasks_.end() || it->second != task) return false;
  remoteReadTasks_.erase(it);
  // Readers waiting with the other hidden-items flag go on once the task has left the table.
  task->finished.finish();
  return true;
}

// Answers are matched by path alone and do not tell the hidden-items flag, so two reads of one
// path with different flags must not overlap. A reader with the same flag shares the pending
// result; with the other flag it waits for the read to finish, then looks again.
QCoro::Task<FileDirectory> FileFetcher::readRemote(QString path, bool showHidden) {
  QPointer<FileFetcher> self(this);
  for (;;) {
    const int generation = remoteSessionGeneration;
    auto it = remoteReadTasks_.find(path);
    if (it == remoteReadTasks_.end()) {
      auto task = registerReadTask(path, showHidden);
      // Taken before sending, as the answer may arrive while the send is still being awaited.
      QFuture<FileDirectory> result = task->future;
      try {
        // Inside the try because the task is already registered: if the session is closed, the
        // throw must take it out of the table again.
        const QUuid sid = sessionId();
        QFuture<void> sent = remoteDirReader
                                 ? remoteDirReader(sid, path, showHidden)
                                 : coreOf(session_()).impl->sessionReadRemoteDir(sid, path, showHidden);
        co_await sent;
      } catch (const std::exception &e) {
        if (self && removeReadTask(path, task)) task->fail(text(e));
      }
      co_return co_await result;
    }
    auto task = it->second;
    if (task->showHidden == showHidden) co_return co_await QFuture<FileDirectory>(task->future);
    co_await task->finished.future();
    if (!self) throw FetchError(kSessionChanged);
    // `beginRemoteSession` wakes these readers too. Without this check the loop would send a
    // request meant for the old session to the new one. `self` comes first because the counter is
    // a member.
    if (remoteSessionGeneration != generation) throw FetchError(kSessionChanged);
  }
}

// Unlike `readRemote`, a second read of a path still pending is refused, whatever its flag.
QCoro::Task<std::vector<FileDirectory>> FileFetcher::readEmptyDirs(QString path, bool isLocal, bool showHidden) {
  const Core core = coreOf(session_ ? session_() : nullptr);
  if (isLocal) {
    const QString value = co_await core.impl->sessionReadLocalEmptyDirsRecursiveSync(core.sessionId, path, showHidden);
    // Text that cannot be parsed gives a discarded value, which is no array, so `decodeList`
    // throws.
    const json array = parseBoundedJsonOrDiscarded(value.toStdString());
    co_return decodeList(array);
  }
  if (emptyDirsTasks_.count(path))
    throw FetchError(QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job"));
  auto task = std::make_shared<EmptyDirsTask>();
  emptyDirsTasks_[path] = task;
  // The time-out is not stopped by an answer; it only removes the read when it is still the one
  // registered under the path.
  QTimer::singleShot(emptyDirsTimeoutMs, this, [this, path, weak = std::weak_ptr<EmptyDirsTask>(task)] {
    auto t = weak.lock();
    auto it = emptyDirsTasks_.find(path);
    if (!t || it == emptyDirsTasks_.end() || it->second != t) return;
    emptyDirsTasks_.erase(it);
    t->fail(QStringLiteral("Failed to read empty dirs, timeout"));
  });
  QFuture<std::vector<FileDirectory>> result = task->future;
  QPointer<FileFetcher> self(this);
  try {
    // For the peer this wait covers just the request; the list itself comes through
    // `tryCompleteEmptyDirsTask`.
    co_await core.impl->sessionReadRemoteEmptyDirsRecursiveSync(core.sessionId, path, showHidden);
  } catch (const std::exception &e) {
    if (self) {
      auto it = emptyDirsTasks_.find(path);
      if (it != emptyDirsTasks_.end() && it->second == task) emptyDirsTasks_.erase(it);
    }
    task->fail(text(e));
  }
  co_return co_await result;
}

// Local and peer reads both go through the table here. `actId` must be at least 1 and not in use:
// the answer is matched by its id, and an id below 1 is taken for a plain listing.
QCoro::Task<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int actId, QString path, bool isLocal) {
  const Core core = coreOf(session_ ? session_() : nullptr);
  if (recursiveTasks_.count(actId))
    throw FetchError(QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"));
  auto task = std::make_shared<RecursiveTask>();
  recursiveTasks_[actId] = task;
  QTimer::singleShot(recursiveTimeoutMs, this, [this, actId, weak = std::weak_ptr<RecursiveTask>(task)] {
    auto t = weak.lock();
    auto it = recursiveTasks_.find(actId);
    if (!t || it == recursiveTasks_.end() || it->second != t) return;
    recursiveTasks_.erase(it);
    t->fail(QStringLiteral("Failed to read dir, timeout"));
  });
  QFuture<FileDirectory> result = task->future;
  QPointer<FileFetcher> self(this);
  try {
    // Hidden items are always listed: a removal must not leave them behind.
    co_await core.impl->sessionReadDirToRemoveRecursive(core.sessionId, actId, path, !isLocal, true);
  } catch (const std::exception &e) {
    if (self) {
      auto it = recursiveTasks_.find(actId);
      if (it != recursiveTasks_.end() && it->second == task) recursiveTasks_.erase(it);
    }
    task->fail(text(e));
  }
  co_return co_await result;
}

void FileFetcher::beginRemoteSession() {
  // Raised before the tasks finish, so that a reader woken by them already sees the new number.
  // The empty-folder and recursive tables are left as they are.
  ++remoteSessionGeneration;
  auto pending = std::move(remoteReadTasks_);
  // A moved-from map need not be empty, so it is cleared explicitly before new reads can register.
  remoteReadTasks_.clear();
  for (auto &[path, task] : pending) {
    task->finished.finish();
    task->fail(kSessionChanged);
  }
}

bool FileFetcher::isLikelyRemoteHomeResponse(const QString &path) const {
  if (remoteReadTasks_.empty()) return true;
  // True when the sole pending read is the one of the empty path. The last test matters for an
  // empty `path`, which would be an ordinary match and not a home answer.
  return remoteReadTasks_.size() == 1 && remoteReadTasks_.count(QString()) && !remoteReadTasks_.count(path);
}

void FileFetcher::tryCompleteTask(const json &listingText, const json &isLocalText) {
  if (!listingText.is_string() || !isLocalText.is_string()) return;
  FileDirectory dir;
  try {
    dir = decode(QString::fromStdString(listingText.get<std::string>()));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("tryCompleteJob err: ") + text(e));
    return;
  }
  // The flag arrives as text; anything but "false" counts as local. A listing that cannot be
  // decoded has been dropped above, and its read goes on until its time-out.
  tryCompleteTask(std::move(dir), isLocalText.get<std::string>() == "false");
}

// An id of 1 or more marks a recursive listing, from either side. Anything else is a plain
// listing, accepted only from the peer, as local ones are returned by the call in
// `fetchDirectory`.
void FileFetcher::tryCompleteTask(FileDirectory dir, bool fromPeer) {
  if (dir.id >= 1) {
    // Checked before the cast: 2147483648 does not fit in an int and could turn into the id of
    // another read.
    if (dir.id > INT32_MAX) return;
    auto it = recursiveTasks_.find(static_cast<int>(dir.id));
    if (it == recursiveTasks_.end()) return;
    auto task = it->second;
    recursiveTasks_.erase(it);
    task->complete(std::move(dir));
    return;
  }
  if (!fromPeer || dir.path.isEmpty()) return;
  QString key = dir.path;
  if (!remoteReadTasks_.count(key)) {
    // A read of the empty path (the peer's home) is answered under the folder's real path.
    if (!isLikelyRemoteHomeResponse(dir.path)) return;
    key = QString();
  }
  auto it = remoteReadTasks_.find(key);
  if (it == remoteReadTasks_.end()) return;
  auto task = it->second;
  removeReadTask(key, task);
  task->complete(std::move(dir));
}

void FileFetcher::tryCompleteEmptyDirsTask(const json &valueText, const json &isLocalText) {
  if (!valueText.is_string() || !isLocalText.is_string()) return;
  QString path;
  std::vector<FileDirectory> list;
  try {
    const json value = parseBoundedJson(valueText.get<std::string>());
    const json &p = value.at("path");
    if (!p.is_string()) throw FetchError(QStringLiteral("path is not text"));
    path = QString::fromStdString(p.get<std::string>());
    list = decodeList(value.at("empty_dirs"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("tryCompleteJob err: ") + text(e));
    return;
  }
  // The path must be exactly the one asked for; an answer after the time-out finds nothing and is
  // dropped.
  auto it = emptyDirsTasks_.find(path);
  if (it == emptyDirsTasks_.end()) return;
  auto task = it->second;
  emptyDirsTasks_.erase(it);
  task->complete(std::move(list));
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int actId, const QString &error) {
  auto it = recursiveTasks_.find(actId);
  if (it == recursiveTasks_.end()) return;
  auto task = it->second;
  recursiveTasks_.erase(it);
  task->fail(error);
}

bool FileFetcher::tryCompleteRemoteTaskWithError(const QString &error) {
  // The error names no path, so it can be assigned only when exactly one read is pending. With
  // none or several it returns false and leaves them waiting.
  if (remoteReadTasks_.size() != 1) return false;
  // Copies the pair on purpose: `removeReadTask` erases the map's node, and a reference into it
  // would dangle.
  auto [path, task] = *remoteReadTasks_.begin();
  removeReadTask(path, task);
  task->fail(error);
  return true;
}
