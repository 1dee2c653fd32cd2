// The rows of a browser pane's file list: the side's folder on show under the pane's filter text,
// three columns (name, modified, size). The row order is the side's; the selection is read from the
// side and changes only repaint. Peer names are plain text; their tooltips are escaped.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <vector>

#include "models/file_browser_side.h"

class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Role { EntryRole = Qt::UserRole + 1, SelectedRole, KindRole };
  enum Column { NameColumn, ModifiedColumn, SizeColumn };

  explicit FileListModel(FileBrowserSide &side, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

  const QString &filter() const { return filter_; }
  void setFilter(const QString &filter);
  // The entries on show, in row order.
  const std::vector<EntryPtr> &shown() const { return shown_; }
  EntryPtr entryAt(int row) const;
  int rowOf(const EntryPtr &entry) const;

 private:
  void rebuild();
  QPointer<FileBrowserSide> side_;
  QString filter_;
  std::vector<EntryPtr> shown_;
};
