/*
 * Runs one side, local or remote, of a file-transfer session: its folder on show, options, history
 * and selection. Navigation ends in open(), which fetches a listing, has prepared() filter and
 * sort it, and passes it to setDirectory(). Each open() takes a number from openCount, and a
 * result is dropped once a newer open has begun. onReady() restores the saved options and folder,
 * and close() stores them again. Listings that arrive unasked enter through initDirAndHome(),
 * which uses them for job totals or the remote home.
 */
#include "models/file_controller.h"

#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/file_fetcher.h"
#include "models/job_controller.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

using nlohmann::json;


// The session is held weakly, but the fetcher and the job controller are plain references and must
// outlive this object.
FileController::FileController(bool isLocal, std::weak_ptr<FFI> parent, FileFetcher &fileFetcher,
                               JobController &jobController, std::function<DirectoryData()> getOtherSideDirectoryData)
    : isLocal(isLocal),
      parent(std::move(parent)),
      fileFetcher(fileFetcher),
      jobController(jobController),
      getOtherSideDirectoryData(std::move(getOtherSideDirectoryData)),
      selectedItems(isLocal) {}

// "dir" becomes "local_dir" or "remote_dir". onReady() and close() must use the same suffixes, or
// saved values are not found again.
QString FileController::optionKey(const char *suffix) const {
  return (isLocal ? QStringLiteral("local_") : QStringLiteral("remote_")) + QString::fromLatin1(suffix);
}

// Publishes the options first, then waits and tries the folders, and after a second delay tries
// them once more.
QCoro::Task<> FileController::onReady() {
  QPointer<FileController> self(this);
  auto ffi = parent.lock();
  if (!ffi) co_return;
  const QUuid sid = ffi->sessionId;
  CorvaneImpl &impl = PlatformFFI::of(ffi->context()).bind();
  const PeerInfo *peer = ffi->ffiModel() ? ffi->ffiModel()->peerInfo() : nullptr;
  const bool peerIsWindows = peer && peer->platform == u"Windows";
  // The session is released before the first wait; what is needed from it has been copied above.
  ffi.reset();

  DirectoryOptions next = options;
  if (isLocal) {
    next.home = co_await impl.mainGetHomeDir();
    if (!self) co_return;
  }
  const QString hidden = co_await impl.sessionGetPeerOption(sid, optionKey("show_hidden"));
  if (!self) co_return;
  // Any text that is not empty means on. close() writes "Y" or an empty text.
  next.showHidden = !hidden.isEmpty();
  next.isWindows = isLocal ? kHostIsWindows : peerIsWindows;
  options = next;
  emit optionsChanged();

  // A sleep that reports false ends the start-up, as does the loss of this object or of the
  // session.
  if (!co_await cv::sleepFor(readyDelayMs) || !self || parent.expired()) co_return;
  const QString saved = co_await impl.sessionGetPeerOption(sid, optionKey("dir"));
  if (!self) co_return;
  if (co_await tryFolders(saved)) co_return;
  if (!self) co_return;
  if (!co_await cv::sleepFor(retryDelayMs) || !self || parent.expired()) co_return;
  co_await tryFolders(saved);
}

// Tries the folder on show, then the saved one, then home, each path once. With no folder on show
// and "/a" both saved and home, "/a" is opened a single time.
QCoro::Task<bool> FileController::tryFolders(QString saved) {
  QPointer<FileController> self(this);
  QStringList candidates;
  if (!directory.path.isEmpty()) candidates << directory.path;
  if (!saved.isEmpty() && !candidates.contains(saved)) candidates << saved;
  // Also when empty: the peer's side then asks the peer for its home folder.
  if (!candidates.contains(options.home)) candidates << options.home;
  for (const QString &path : candidates) {
    const bool ok = co_await open(path, false);
    if (!self) co_return false;
    // open() also returns true when a newer open overtook it, so the remaining candidates do not
    // disturb the user's own choice.
    if (ok) co_return true;
  }
  co_return false;
}

QCoro::Task<> FileController::close() {
  QPointer<FileController> self(this);
  // Copied before the first wait, so both values belong to the moment of closing.
  const QString dir = directory.path;
  const bool hidden = options.showHidden;
  if (auto ffi = parent.lock()) {
    const QUuid sid = ffi->sessionId;
    CorvaneImpl &impl = PlatformFFI::of(ffi->context()).bind();
    ffi.reset();
    // Without a folder on show the saved one stays: an empty path would lose the user's place.
    if (!dir.isEmpty()) co_await impl.sessionPeerOption(sid, optionKey("dir"), dir);
    if (!self) co_return;
    co_await impl.sessionPeerOption(sid, optionKey("show_hidden"), hidden ? QStringLiteral("Y") : QString());
    if (!self) co_return;
  }
  // Cleared only after saving. If this object goes during a save, nothing here is touched.
  directory.clear();
  options.clear();
  emit directoryChanged();
  emit optionsChanged();
}

// Entries are shared pointers, so copying a FileDirectory still shares them. A caller whose
// listing is also held elsewhere passes copyEntries to get entries of its own.
QCoro::Task<FileDirectory> FileController::prepared(FileDirectory dir, bool copyEntries) {
  constexpr size_t kOffThreadEntries = 2000;
  // Settings are captured by value because the work may run on another thread and must not read
  // members there.
  auto work = [fromPeer = !isLocal, windows = options.isWindows, sort = sortBy, ascending = sortAscending,
               copyEntries](FileDirectory d) {
    if (copyEntries)
      for (auto &e : d.entries) e = std::make_shared<Entry>(*e);
    QStringList dropped;
    // Only the peer's names are filtered, and before format(), so dropped entries are not sorted.
    if (fromPeer) dropped = d.dropUnsafeNames();
    d.format(windows, sort, ascending);
    return std::make_pair(std::move(d), dropped);
  };
  std::pair<FileDirectory, QStringList> done;
  // 1999 entries are handled at once on this thread, 2000 go to the thread pool. After that wait
  // only locals are used, so no check of this object is needed.
  if (dir.entries.size() < kOffThreadEntries) {
    done = work(std::move(dir));
  } else {
    // Named, not temporaries of the co_await: GCC 12 may destroy such temporaries twice. The
    // result travels behind a pointer, so that no copy of a long list is made on this thread.
    using Result = std::shared_ptr<std::pair<FileDirectory, QStringList>>;
    auto job = [work, d = std::move(dir)]() mutable { return std::make_shared<std::pair<FileDirectory, QStringList>>(work(std::move(d))); };
    QFuture<Result> future = QtConcurrent::run(std::move(job));
    Result result = co_await future;
    done = std::move(*result);
  }
  if (!done.second.isEmpty())
    cv::log(QStringLiteral("Dropped unsafe names from the peer's listing of ") + done.first.path + QStringLiteral(": ") +
            done.second.join(QStringLiteral(", ")));
  co_return std::move(done.first);
}

QCoro::Task<> FileController::showFirstListing(FileDirectory dir) {
  QPointer<FileController> self(this);
  FileDirectory ready = co_await prepared(std::move(dir), true);
  // Checked after the wait, since an open() may have begun meanwhile, and a folder asked for wins
  // over one that merely arrived.
  if (self && openCount == 0) setDirectory(std::move(ready));
}

void FileController::setDirectory(FileDirectory dir) {
  directory = std::move(dir);
  const size_t before = selectedItems.items().size();
  // The selection is matched to the new entries before directoryChanged, so views that read it
  // then see the new state. selectionChanged follows only if the number of items differs.
  selectedItems.reconcile(directory.entries);
  emit directoryChanged();
  if (selectedItems.items().size() != before) emit selectionChanged();
}

// True means shown or overtaken by a newer open; false means failed or this object is gone.
QCoro::Task<bool> FileController::open(QString path, bool withHistory) {
  QPointer<FileController> self(this);
  // Records the folder being left, so it must run before the listing is replaced. The entry stays
  // even if the open fails.
  if (withHistory) pushHistory();
  // "/C:" becomes "C:\". A lone "/" is kept as it is, because openParent() uses it for the level
  // above the drives.
  if (options.isWindows && path.size() > 1 && path.startsWith(u'/')) {
    path = path.mid(1);
    if (!path.endsWith(u'\\')) path += u'\\';
  }
  // If A takes 1 and B takes 2 while A is loading, A's listing finds 2 and is dropped.
  const int mine = ++openCount;
  QString error;
  try {
    FileDirectory dir = co_await fileFetcher.fetchDirectory(path, isLocal, options.showHidden);
    if (!self) co_return false;
    if (openCount != mine) co_return true;
    dir = co_await prepared(std::move(dir));
    if (!self) co_return false;
    // Asked again because preparing a long listing waits too.
    if (openCount != mine) co_return true;
    setDirectory(std::move(dir));
    co_return true;
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  }
  if (!self) co_return false;
  // The error of an overtaken open is neither logged nor reported.
  if (openCount != mine) co_return true;
  cv::log(QStringLiteral("Failed to openDirectory ") + path + QStringLiteral(": ") + error);
  co_return false;
}

QCoro::Task<bool> FileController::openDirectory(QString path) {
  // Refreshing adds no history entry, while going to the parent does.
  if (path == u".") co_return co_await refresh();
  if (path == u"..") co_return co_await openParent();
  co_return co_await open(std::move(path), true);
}

QCoro::Task<bool> FileController::refresh() { return open(directory.path, false); }

QCoro::Task<bool> FileController::openParent() {
  const QString parentPath = PathUtil::dirname(directory.path, options.isWindows);
  // When dirname() gives back the same folder on Windows there is no parent left, so "/" is opened
  // instead.
  if (parentPath == directory.path && options.isWindows) return open(QStringLiteral("/"), true);
  return open(parentPath, true);
}

void FileController::pushHistory() {
  // The same folder is not stored twice in a row: with A last in the history and on show, nothing
  // is added.
  if (!history.isEmpty() && history.last() == directory.path) return;
  history << directory.path;
  emit historyChanged();
}

// Skips entries equal to the folder on show. With history A, B and B on show, B is dropped and A
// is opened, without adding B again.
void FileController::goBack() {
  while (!history.isEmpty()) {
    const QString last = history.takeLast();
    emit historyChanged();
    if (last.isEmpty()) return;
    if (last == directory.path) continue;
    spawnLogged(open(last, false), QStringLiteral("goBack"));
    return;
  }
}

void FileController::goToParentDirectory() {
  spawnLogged(openParent(), QStringLiteral("goToParentDirectory"));
}

void FileController::goToHomeDirectory() {
  if (!isLocal) {
    // With an empty path the peer is asked for its home, and initDirAndHome() fills the home in
    // only while it is empty.
    options.home.clear();
    emit optionsChanged();
  }
  spawnLogged(open(options.home, true), QStringLiteral("goToHomeDirectory"));
}

void FileController::toggleShowHidden() {
  // Switched before refresh(), which passes the option on to the fetcher.
  options.showHidden = !options.showHidden;
  emit optionsChanged();
  spawnLogged(refresh(), QStringLiteral("toggleShowHidden"));
}

void FileController::changeSortStyle(SortBy sort, bool ascending) {
  sortBy = sort;
  sortAscending = ascending;
  // Sorts the present entries without a new fetch. The stored order is used by prepared() for
  // later listings.
  directory.changeSortStyle(sort, ascending);
  emit sortChanged();
  emit directoryChanged();
}

void FileController::initDirAndHome(const json &event) {
  const auto it = event.is_object() ? event.find("value") : event.end();
  QString error = QStringLiteral("no listing");
  std::optional<FileDirectory> dir;
  if (it != event.end() && it->is_string()) dir = FileDirectory::parse(it->get<std::string>(), &error);
  if (!dir) {
    cv::log(QStringLiteral("initDirAndHome err=") + error);
    return;
  }
  initDirAndHome(*dir);
}

void FileController::initDirAndHome(const FileDirectory &listing) {
  const bool likelyHome = fileFetcher.isLikelyRemoteHomeResponse(listing.path);
  if (listing.id >= 1) {
    // An id too large for an int is treated as an unknown job rather than narrowed to some other
    // job's number.
    const int row = listing.id <= INT32_MAX ? jobController.getJob(static_cast<int>(listing.id)) : -1;
    if (row < 0) return;
    FileDirectory dir = listing;
    // Filtered first, so the size and count cover only the entries that are kept.
    dir.dropUnsafeNames();
    JobProgress &job = jobController.jobTable[static_cast<size_t>(row)];
    qint64 total = 0;
    for (const auto &e : dir.entries) total += e->size;
    job.totalSize = total;
    job.numEntries = static_cast<int>(dir.entries.size());
    cv::log(QStringLiteral("update receive details: ") + dir.path);
    emit jobController.changed();
  } else if (options.home.isEmpty() && likelyHome) {
    // Only the first likely home is taken. It is also shown if nothing has been opened so far.
    options.home = listing.path;
    cv::log(QStringLiteral("init remote home: ") + listing.path);
    emit optionsChanged();
    if (openCount == 0) spawnLogged(showFirstListing(listing), QStringLiteral("initDirAndHome"));
  }
}
