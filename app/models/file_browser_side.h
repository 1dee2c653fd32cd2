// What a browser pane needs of one side of a file-transfer session: the folder on show, the
// side's options, selection and order, and the operations its buttons, menus and list call. The
// session's browser side stands behind it; tests can put a side of their own in its place.
#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

#include "models/file_records.h"

class FileBrowserSide : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~FileBrowserSide() override = default;

  virtual bool isLocal() const = 0;
  virtual const FileDirectory &directory() const = 0;
  virtual const DirectoryOptions &options() const = 0;
  virtual SelectedItems &selectedItems() = 0;
  virtual SortBy sortBy() const = 0;
  virtual bool sortAscending() const = 0;
  // The peer's version as its information gave it; empty while unknown.
  virtual QString peerVersion() const = 0;

  virtual void openDirectory(const QString &path) = 0;
  virtual void refresh() = 0;
  virtual void goBack() = 0;
  virtual void goToParentDirectory() = 0;
  virtual void goToHomeDirectory() = 0;
  virtual void toggleShowHidden() = 0;
  virtual void changeSortStyle(SortBy sort, bool ascending) = 0;
  // Sends `items` to the folder the other side shows.
  virtual void sendFiles(const SelectedItems &items) = 0;
  virtual QCoro::Task<> removeAction(SelectedItems items) = 0;
  virtual void renameAction(const EntryPtr &entry) = 0;
  virtual void createDir(const QString &path) = 0;
  // The listing of `path` on this side, unformatted (the drive list of a Windows side).
  virtual QCoro::Task<FileDirectory> fetchDirectory(QString path) = 0;

  // Tells the views that the selection changed from outside them.
  void notifySelection() { emit selectionChanged(); }

 signals:
  void directoryChanged();
  void optionsChanged();
  void selectionChanged();
  void sortChanged();
};
