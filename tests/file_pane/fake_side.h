// A browser side held in memory that records what the panes ask of it.
#pragma once

#include <QStringList>
#include <stdexcept>
#include <vector>

#include "models/file_browser_side.h"

namespace cvtest {

// Gives the pane tests a side with no disk or peer behind it. show() replaces the listing and
// announces it, and the pane reads it back through the FileBrowserSide getters. Navigation and
// file actions are only noted in calls, sent or removed and leave the listing as it was, while the
// selection and the sort order are kept as real state that both the pane and a test can read.
inline EntryPtr fileEntry(const QString &name, int type = 4, const QString &folder = QStringLiteral("/d"), bool windows = false) {
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->entryType = type;
  e->path = PathUtil::join(folder, name, windows);
  // Types from 4 up count as files and get 1000 bytes; a folder (1) or a drive (3) gets 0.
  e->size = type >= 4 ? 1000 : 0;
  e->modifiedTime = 1700000000;
  return e;
}

class RecordingSide : public FileBrowserSide {
 public:
  explicit RecordingSide(bool local) : local_(local), selection_(local) {}

  // Shows a folder of entries named `names` (a trailing "/" makes a folder, a leading ":" a drive).
  void show(const QString &path, const QStringList &names, bool windows = false) {
    options_.isWindows = windows;
    dir_.path = path;
    dir_.entries.clear();
    for (const QString &n : names) {
      // The mark is cut off before the entry is made: ":C:" becomes a drive named "C:".
      if (n.startsWith(u':')) dir_.entries.push_back(fileEntry(n.mid(1), 3, path, windows));
      else if (n.endsWith(u'/')) dir_.entries.push_back(fileEntry(n.chopped(1), 1, path, windows));
      else dir_.entries.push_back(fileEntry(n, 4, path, windows));
    }
    // Emitted last, because a directly connected slot reads path, entries and options during the
    // emit.
    emit directoryChanged();
  }
  // Counts in the whole folder, not in the rows a filter leaves.
  EntryPtr at(int i) const { return dir_.entries.at(i); }
  QStringList selectedNames() const {
    QStringList out;
    for (const auto &e : selection_.items()) out << e->name;
    return out;
  }

  bool isLocal() const override { return local_; }
  const FileDirectory &directory() const override { return dir_; }
  const DirectoryOptions &options() const override { return options_; }
  SelectedItems &selectedItems() override { return selection_; }
  SortBy sortBy() const override { return sortBy_; }
  bool sortAscending() const override { return ascending_; }
  QString peerVersion() const override { return version; }

  void openDirectory(const QString &path) override { calls << QStringLiteral("open ") + path; }
  void refresh() override { calls << QStringLiteral("refresh"); }
  void goBack() override { calls << QStringLiteral("back"); }
  void goToParentDirectory() override { calls << QStringLiteral("parent"); }
  void goToHomeDirectory() override { calls << QStringLiteral("home"); }
  void toggleShowHidden() override { calls << QStringLiteral("hidden"); }
  // Carried out rather than noted: the new order is stored and applied before the signal, so a
  // listener reads sorted entries.
  void changeSortStyle(SortBy sort, bool ascending) override {
    sortBy_ = sort;
    ascending_ = ascending;
    dir_.changeSortStyle(sort, ascending);
    emit sortChanged();
  }
  void sendFiles(const SelectedItems &items) override { sent.push_back(items.items()); }
  QCoro::Task<> removeAction(SelectedItems items) override {
    removed.push_back(items.items());
    co_return;
  }
  void renameAction(const EntryPtr &entry) override { calls << QStringLiteral("rename ") + entry->name; }
  void createDir(const QString &path) override { calls << QStringLiteral("mkdir ") + path; }
  QCoro::Task<FileDirectory> fetchDirectory(QString path) override {
    calls << QStringLiteral("fetch ") + path;
    // Thrown inside the coroutine, so the caller meets it when it awaits the task, after the fetch
    // has been noted.
    if (failFetch) throw std::runtime_error("no drives today");
    co_return drives;
  }

  QString version = QStringLiteral("1.3.0");
  QStringList calls;
  std::vector<std::vector<EntryPtr>> sent;
  std::vector<std::vector<EntryPtr>> removed;
  FileDirectory drives;
  bool failFetch = false;

 private:
  bool local_;
  FileDirectory dir_;
  DirectoryOptions options_;
  SelectedItems selection_;
  SortBy sortBy_ = SortBy::name;
  bool ascending_ = true;
};

}  // namespace cvtest
