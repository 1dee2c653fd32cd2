// The link between the panes and the session's file model: each pane sees one of the model's
// browser sides through the interface the panes draw from.
#include "desktop/pages/file_manager_page.h"

#include "log.h"
#include "models/ffi_model.h"
#include "models/file_controller.h"
#include "models/file_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

namespace {

// Adapter that gives a pane one controller's state without copying it: references returned here
// point into the controller, so they show its current data. The QPointer does not own the
// controller, which belongs to the file model.
class ControllerSide : public FileBrowserSide {
 public:
  explicit ControllerSide(FileController &c) : c_(&c) {
    // Signal-to-signal connections: a change in the controller is raised again as this side's own
    // signal, and Qt drops the link when either object is destroyed.
    connect(&c, &FileController::directoryChanged, this, &FileBrowserSide::directoryChanged);
    connect(&c, &FileController::optionsChanged, this, &FileBrowserSide::optionsChanged);
    connect(&c, &FileController::sortChanged, this, &FileBrowserSide::sortChanged);
    connect(&c, &FileController::selectionChanged, this, &FileBrowserSide::selectionChanged);
  }

  bool isLocal() const override { return c_->isLocal; }
  const FileDirectory &directory() const override { return c_->directory; }
  const DirectoryOptions &options() const override { return c_->options; }
  SelectedItems &selectedItems() override { return c_->selectedItems; }
  SortBy sortBy() const override { return c_->sortBy; }
  bool sortAscending() const override { return c_->sortAscending; }
  // The controller holds its session weakly, so the lock can fail during teardown; the version is
  // then empty.
  QString peerVersion() const override {
    auto session = c_->parent.lock();
    return session ? session->ffiModel()->peerInfo()->version : QString();
  }

  void openDirectory(const QString &path) override { run(c_->openDirectory(path), "openDirectory"); }
  void refresh() override { run(c_->refresh(), "refresh"); }
  void goBack() override { c_->goBack(); }
  void goToParentDirectory() override { c_->goToParentDirectory(); }
  void goToHomeDirectory() override { c_->goToHomeDirectory(); }
  void toggleShowHidden() override { c_->toggleShowHidden(); }
  void changeSortStyle(SortBy sort, bool ascending) override { c_->changeSortStyle(sort, ascending); }
  void sendFiles(const SelectedItems &items) override {
    spawnLogged(c_->sendFiles(items, c_->getOtherSideDirectoryData()), QStringLiteral("sendFiles"));
  }
  // Unlike sendFiles and renameAction, this hands the task back, so the caller awaits it and sees
  // when it ends.
  QCoro::Task<> removeAction(SelectedItems items) override { return c_->removeAction(std::move(items)); }
  void renameAction(const EntryPtr &entry) override {
    spawnLogged(c_->renameAction(entry, c_->isLocal), QStringLiteral("renameAction"));
  }
  void createDir(const QString &path) override { c_->createDir(path); }
  // Reads the hidden-files option at the time of the call, so the listing follows the current
  // setting.
  QCoro::Task<FileDirectory> fetchDirectory(QString path) override {
    return c_->fileFetcher.fetchDirectory(std::move(path), c_->isLocal, c_->options.showHidden);
  }

 private:
  // Drops the bool result, since the spawned wrapper is a task without a value. The inner task is
  // passed as a parameter, not captured: parameters move into the coroutine frame, while captures
  // would die with the temporary lambda.
  static void run(QCoro::Task<bool> task, const char *what) {
    spawnLogged([](QCoro::Task<bool> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)),
                QString::fromLatin1(what));
  }
  QPointer<FileController> c_;
};

}  // namespace

// Each call makes a new adapter owned by the caller, over a controller that stays with the model.
std::unique_ptr<FileBrowserSide> makeFileBrowserSide(FFI &session, bool isLocal) {
  FileModel *files = session.fileModel();
  if (!files) return nullptr;
  return std::make_unique<ControllerSide>(isLocal ? files->localController : files->remoteController);
}

// Taking the shared_ptr by value keeps the session alive while close() is suspended.
QCoro::Task<> closeFileModel(std::shared_ptr<FFI> session) {
  if (session && session->fileModel()) co_await session->fileModel()->close();
}
