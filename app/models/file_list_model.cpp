/*
 * Turns the folder of a browser side into table rows and answers the roles a view asks for. A new
 * directory, a new sort order or a new filter each rebuilds `shown_` inside a model reset, so a
 * view never keeps an index into the old rows. Selection stays with the side and is looked up at
 * paint time, so its change leaves the rows alone.
 */
#include "models/file_list_model.h"

#include <algorithm>

#include "common/formatting.h"
#include "models/file_list_rules.h"
#include "shell_consts.h"
#include "log.h"

FileListModel::FileListModel(FileBrowserSide &side, QObject *parent) : QAbstractTableModel(parent), side_(&side) {
  connect(&side, &FileBrowserSide::directoryChanged, this, [this] {
    beginResetModel();
    rebuild();
    endResetModel();
  });
  connect(&side, &FileBrowserSide::sortChanged, this, [this] {
    beginResetModel();
    rebuild();
    endResetModel();
  });
  // Any row may have gained or lost its selection, so the whole grid is announced, but for
  // SelectedRole only. With no rows there is no valid corner index to announce.
  connect(&side, &FileBrowserSide::selectionChanged, this, [this] {
    if (!shown_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 2), {SelectedRole});
  });
  rebuild();
}

void FileListModel::rebuild() {
  shown_.clear();
  if (!side_) return;
  const auto &entries = side_->directory().entries;
  if (filter_.isEmpty()) {
    shown_ = entries;
    return;
  }
  for (int i : filteredIndexes(entries, filter_)) shown_.push_back(entries[i]);
}

void FileListModel::setFilter(const QString &filter) {
  if (filter == filter_) return;
  beginResetModel();
  filter_ = filter;
  rebuild();
  endResetModel();
}

int FileListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int FileListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

EntryPtr FileListModel::entryAt(int row) const {
  if (row < 0 || row >= static_cast<int>(shown_.size())) return {};
  return shown_[row];
}

// Compares pointers, not names: an equal-named entry of a later listing is a different object and
// gives -1.
int FileListModel::rowOf(const EntryPtr &entry) const {
  auto it = std::find(shown_.begin(), shown_.end(), entry);
  return it == shown_.end() ? -1 : static_cast<int>(it - shown_.begin());
}

QVariant FileListModel::data(const QModelIndex &index, int role) const {
  const EntryPtr e = entryAt(index.row());
  if (!e) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      QString text;
      switch (index.column()) {
        // A peer's names are shown as they are, but with control and bidirectional characters
        // written out: "txt.exe" cannot pose as "exe.txt", a newline cannot split the row.
        case NameColumn: text = role == Qt::DisplayRole ? nonBreaking(cv::escapeControls(e->name)) : cv::escapeControls(e->name); break;
        case ModifiedColumn: text = entryModifiedText(*e); break;
        default: text = e->isFile() ? readableFileSize(static_cast<double>(e->size)) : QString(); break;
      }
      // A drive's modified text is a single blank, so it trims to nothing and gets no tooltip.
      if (role == Qt::ToolTipRole) return text.trimmed().isEmpty() ? QVariant() : QVariant(plainToolTip(text));
      return text;
    }
    // The pointer carries no ownership; it is good only while the entry is held elsewhere, for
    // instance by `shown_`.
    case EntryRole: return QVariant::fromValue(static_cast<const void *>(e.get()));
    case KindRole: return e->isDrive() ? 3 : (e->isFolder() ? 0 : 4);
    case SelectedRole: {
      if (!side_) return false;
      const auto &items = side_->selectedItems().items();
      return std::find(items.begin(), items.end(), e) != items.end();
    }
    default: return {};
  }
}
