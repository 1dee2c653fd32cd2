// One browser side of a file-transfer session: the local computer or the peer. It holds the folder
// on show, the side's options, the folders visited before, the sort order and the selection; it
// opens folders (newest open wins), remembers its folder and hidden-items choice per peer, learns
// the peer's home folder from the peer's first listing, and runs the side's file operations
// (send, remove, rename, create folder). Views read the fields and connect to the signals.
//
// Peer listings are cleaned before they are shown (names that could leave the folder are dropped
// and logged), and every target a send computes must lie below the folder it was meant for.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/file_records.h"

class FFI;
class FileFetcher;
class JobController;

// What one side hands the other when it sends: its live options and listing, not copies.
struct DirectoryData {
  const DirectoryOptions *options = nullptr;
  const FileDirectory *directory = nullptr;
};

class FileController : public QObject {
  Q_OBJECT
 public:
  FileController(bool isLocal, std::weak_ptr<FFI> parent, FileFetcher &fileFetcher, JobController &jobController,
                 std::function<DirectoryData()> getOtherSideDirectoryData);

  const bool isLocal;
  std::weak_ptr<FFI> parent;
  FileFetcher &fileFetcher;
  JobController &jobController;
  std::function<DirectoryData()> getOtherSideDirectoryData;

  // Read freely; change them through the operations below, which emit the matching signal.
  DirectoryOptions options;
  FileDirectory directory;
  QStringList history;  // oldest first
  SortBy sortBy = SortBy::name;
  bool sortAscending = true;
  int openCount = 0;
  SelectedItems selectedItems;
  bool removeForAll = false;  // "Do this for all conflicts" of the removal dialogs

  // Pauses of the start-up (the saved folder is read after the first, the second try waits for the
  // second); tests shorten them.
  int readyDelayMs = 100;
  int retryDelayMs = 1000;

  // The connection is (again) ready: options, then the first folder that opens of the folder on
  // show, the saved folder and home.
  QCoro::Task<> onReady();
  // Stores the folder (unless none is shown) and the hidden-items choice for the peer, then clears
  // the listing and the options.
  QCoro::Task<> close();

  // "." re-reads, ".." opens the parent, anything else opens with a history entry. True when the
  // newest open succeeded or a newer one overtook this one.
  QCoro::Task<bool> openDirectory(QString path);
  QCoro::Task<bool> refresh();
  void goBack();
  void goToParentDirectory();
  void goToHomeDirectory();
  void toggleShowHidden();
  void changeSortStyle(SortBy sort, bool ascending = true);
  void pushHistory();
  DirectoryData directoryData() const { return {&options, &directory}; }
  QString homePath() const { return options.home; }
  // The peer's side learns from each of the peer's "file_dir" events: the size of a folder being
  // received, or the peer's home folder.
  void initDirAndHome(const nlohmann::json &event);
  void initDirAndHome(const FileDirectory &listing);

  // ---- File operations ----
  // Sends every selected item to the folder the other side shows; then re-creates the empty
  // sub-folders of sent folders there.
  QCoro::Task<> sendFiles(SelectedItems items, DirectoryData otherSide);
  // Removes the selected items, each file after a confirmation (or all of a folder at once).
  QCoro::Task<> removeAction(SelectedItems items);
  // One removal question: true OK, false Cancel, nullopt without an answer.
  QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content, bool showCheckbox);
  void sendRemoveFile(const QString &path, int fileNum, int actId);
  QCoro::Task<> sendRemoveEmptyDir(QString path, int actId);
  // The rename dialog for `entry` (of the local side when `isLocal`).
  QCoro::Task<> renameAction(EntryPtr entry, bool isLocal);
  // Creates the folder `path` on this side (the caller checked the name).
  void createDir(const QString &path);
  void createDirWithRemote(const QString &path, bool isRemote);

 signals:
  void directoryChanged();
  void optionsChanged();
  void historyChanged();
  void sortChanged();
  void selectionChanged();

 private:
  QCoro::Task<bool> open(QString path, bool withHistory);
  QCoro::Task<bool> openParent();
  QCoro::Task<bool> tryFolders(QString saved);
  // A listing as the side shows it: names a peer must not send dropped (and logged; the local
  // side's listings are the host's own), paths filled in, sorted. Large ones on a worker thread.
  // `copyEntries`: the entries are shared with another reader and are copied before they change.
  QCoro::Task<FileDirectory> prepared(FileDirectory dir, bool copyEntries = false);
  QCoro::Task<> showFirstListing(FileDirectory dir);
  void setDirectory(FileDirectory dir);
  QCoro::Task<> removeEntry(EntryPtr entry, bool itemsAreLocal, bool isWindows);
  QString optionKey(const char *suffix) const;
  // `showError`: a refusal is shown to the user (a folder the user asked for), else only logged.
  void requestDir(const QString &path, bool isRemote, bool showError);
};

// Whether the host's paths follow the Windows rules: the local side's rules.
constexpr bool kHostIsWindows =
#ifdef Q_OS_WIN
    true;
#else
    false;
#endif
