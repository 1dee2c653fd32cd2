// The records of one file-transfer side: an entry, a folder listing and its JSON form, the side's
// options and selection, the path rules of Windows and POSIX sides as string logic, and the
// orders in which a listing is shown. Plain data and functions; the sides and views hold them.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

// One item of a folder. Entries are told apart by identity, so lists hold shared pointers.
struct Entry {
  int entryType = 4;  // 0..2 folder, 3 drive, 4 and above file
  qint64 modifiedTime = 0;  // seconds since 1970 UTC
  QString name;
  QString path;  // filled by FileDirectory::format
  qint64 size = 0;

  bool isFolder() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  QDateTime lastModified() const { return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000); }

  // Throws std::invalid_argument when a key is missing or of another type.
  static Entry fromJson(const nlohmann::json &object);
};
using EntryPtr = std::shared_ptr<Entry>;

enum class SortBy { name, modified, size };

// The ordering of a listing: folders and drives before files by name or size, or all by time.
std::vector<EntryPtr> sortList(std::vector<EntryPtr> entries, SortBy sort, bool ascending = true);

struct FileDirectory {
  qint64 id = 0;
  QString path;
  std::vector<EntryPtr> entries;

  // Throws std::invalid_argument when the listing is malformed.
  static FileDirectory fromJson(const nlohmann::json &object);
  // Decodes a listing text; nullopt (and `error` set) when it does not decode.
  static std::optional<FileDirectory> parse(const std::string &text, QString *error = nullptr);

  // Drops entries whose name a peer must not send: "", ".", "..", a separator, NUL or a drive
  // prefix. Returns the names dropped, for the caller to log.
  QStringList dropUnsafeNames();
  // Fills every entry's path from the listing's path, then sorts when asked.
  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt, bool ascending = true);
  void changeSortStyle(SortBy sort, bool ascending = true) { entries = sortList(std::move(entries), sort, ascending); }
  void clear() {
    entries.clear();
    id = 0;
    path.clear();
  }
};

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = DirectoryOptions(); }
};

// The selection of one side, in the order of selection.
class SelectedItems {
 public:
  explicit SelectedItems(bool isLocal = true) : isLocal(isLocal) {}
  bool isLocal;
  const std::vector<EntryPtr> &items() const { return items_; }

  void add(const EntryPtr &e);  // drives are not selected one by one
  void remove(const EntryPtr &e);
  void clear() { items_.clear(); }
  void selectAll(const std::vector<EntryPtr> &entries) { items_ = entries; }
  bool valid() const;
  // Keeps selected entries that the new listing still has at the same path with the same kind.
  void reconcile(const std::vector<EntryPtr> &entries);

 private:
  std::vector<EntryPtr> items_;
};

namespace PathUtil {
QString join(const QString &base, const QString &name, bool isWindows);
// The parts of a path, the root first ("/" or "C:\" or "\\server\share\").
QStringList split(const QString &path, bool isWindows);
QString dirname(const QString &path, bool isWindows);
// A new file or folder name: not empty, not "." or "..", none of the side's forbidden characters.
bool validName(const QString &name, bool isWindows);
// Whether `path` lies strictly below `folder` (both as the side writes them).
bool isBelow(const QString &folder, const QString &path, bool isWindows);
// Where a path below one side's folder lands below the other side's folder.
QString getOtherSidePath(const QString &mainRootPath, const QString &path, bool mainIsWindows,
                         const QString &otherRootPath, bool otherIsWindows);
}  // namespace PathUtil
