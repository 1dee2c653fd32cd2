/*
 * Turns folder listings into shared entries, filters and orders them, keeps a side's selection in
 * step with a new listing, and does path arithmetic on strings without touching the disk. A
 * listing comes in as JSON, either as a built tree or as text that a streaming reader decodes in
 * one pass. Entries arrive with a name but no path, so format must run before code that relies on
 * the path, such as reconciling a selection. The functions that take a path apart share one root
 * parser, and a flag tells them which side's rules apply.
 */
#include "models/file_records.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace {

using nlohmann::json;

// Checks the type through a pointer to one of json's is_... members, so a bad field is reported by
// its key. The result refers into `object`, which must outlive it.
const json &field(const json &object, const char *key, bool (json::*isType)() const noexcept) {
  if (!object.is_object()) throw std::invalid_argument("not an object");
  auto it = object.find(key);
  if (it == object.end() || !((*it).*isType)()) throw std::invalid_argument(std::string("bad or missing ") + key);
  return *it;
}

bool isSep(QChar c, bool isWindows) { return c == u'/' || (isWindows && c == u'\\'); }

// The root of a path ("" for a relative one) and the rest.
std::pair<QString, QString> rootOf(const QString &path, bool isWindows) {
  if (!isWindows) {
    if (path.startsWith(u'/')) return {QStringLiteral("/"), path.mid(1)};
    return {QString(), path};
  }
  // "\\server\share\" network roots.
  if (path.size() >= 2 && isSep(path[0], true) && isSep(path[1], true)) {
    // Takes up to two names: "\\server\share\dir" gives the root "\\server\share\" and the rest
    // "dir", while "\\server" alone gives the root "\\server\" and an empty rest.
    int i = 2, parts = 0;
    while (i < path.size() && parts < 2) {
      const int start = i;
      while (i < path.size() && !isSep(path[i], true)) ++i;
      if (i > start) ++parts;
      if (i < path.size()) ++i;
    }
    QString root = path.left(i);
    root.replace(u'/', u'\\');
    if (!root.endsWith(u'\\')) root += u'\\';
    return {root, path.mid(i)};
  }
  if (path.size() >= 2 && path[0].isLetter() && path[1] == u':') {
    const bool sep = path.size() >= 3 && isSep(path[2], true);
    return {path.left(2) + QStringLiteral("\\"), path.mid(sep ? 3 : 2)};
  }
  if (!path.isEmpty() && isSep(path[0], true)) return {QStringLiteral("\\"), path.mid(1)};
  return {QString(), path};
}

// Doubled and trailing separators add no part: "a//b/" gives "a" and "b". "." and ".." are kept,
// so isBelow has to look for them itself.
QStringList partsOf(const QString &rest, bool isWindows) {
  QStringList out;
  QString cur;
  for (QChar c : rest) {
    if (isSep(c, isWindows)) {
      if (!cur.isEmpty()) out << cur;
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.isEmpty()) out << cur;
  return out;
}

bool sameName(const QString &a, const QString &b, bool isWindows) {
  return a.compare(b, isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

}  // namespace

Entry Entry::fromJson(const json &object) {
  Entry e;
  e.entryType = field(object, "entry_type", &json::is_number_integer).get<int>();
  e.modifiedTime = field(object, "modified_time", &json::is_number_integer).get<qint64>();
  e.name = QString::fromStdString(field(object, "name", &json::is_string).get<std::string>());
  e.size = field(object, "size", &json::is_number_integer).get<qint64>();
  return e;
}

FileDirectory FileDirectory::fromJson(const json &object) {
  FileDirectory d;
  d.id = field(object, "id", &json::is_number_integer).get<qint64>();
  d.path = QString::fromStdString(field(object, "path", &json::is_string).get<std::string>());
  for (const auto &e : field(object, "entries", &json::is_array)) d.entries.push_back(std::make_shared<Entry>(Entry::fromJson(e)));
  return d;
}

namespace {

// Reads a listing straight into entries, without building the JSON tree first: a large folder is
// decoded in about the time a plain parse takes. As strict as fromJson: every field of the listing
// and of each entry must be there with its type; other keys are passed over.
class ListingReader : public nlohmann::json_sax<json> {
 public:
  // Filled as the text is read, so it is incomplete when reading stops early; parse hands it out
  // only on success.
  FileDirectory dir;
  std::string error;

  bool null() override { return scalar(Kind::other); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(number_integer_t v) override { return integer(static_cast<qint64>(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    // A number above INT64_MAX has no qint64 value. scalar refuses it for a listing field and
    // passes it over under an unknown key.
    return v > static_cast<number_unsigned_t>(INT64_MAX) ? scalar(Kind::other) : integer(static_cast<qint64>(v));
  }
  bool number_float(number_float_t, const string_t &) override { return scalar(Kind::other); }
  bool binary(binary_t &) override { return scalar(Kind::other); }
  bool string(string_t &v) override {
    if (skip_ == 0 && level_ == Level::top && key_ == Key::path) {
      dir.path = QString::fromStdString(v);
      seen_ |= kPath;
      return true;
    }
    if (skip_ == 0 && level_ == Level::entry && key_ == Key::name) {
      entry_.name = QString::fromStdString(v);
      entrySeen_ |= kName;
      return true;
    }
    return scalar(Kind::other);
  }
  bool start_object(std::size_t) override {
    if (skip_ > 0 || (level_ != Level::none && level_ != Level::entries)) return nest();
    if (level_ == Level::none) {
      level_ = Level::top;
    } else {
      level_ = Level::entry;
      // entry_ was moved from when the previous entry closed. Its seen bits must restart too, or a
      // field missing here would pass as present.
      entry_ = Entry();
      entrySeen_ = 0;
    }
    key_ = Key::other;
    return true;
  }
  bool key(string_t &k) override {
    // Keys inside a skipped value are ignored, so key_ stays `other` and a nested "id" is not
    // taken for the listing's own.
    if (skip_ > 0) return true;
    if (level_ == Level::top)
      key_ = k == "id" ? Key::id : k == "path" ? Key::path : k == "entries" ? Key::entries : Key::other;
    else
      key_ = k == "entry_type" ? Key::entryType
             : k == "modified_time" ? Key::modifiedTime
             : k == "name" ? Key::name
             : k == "size" ? Key::size
                           : Key::other;
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) return unnest();
    if (level_ == Level::entry) {
      // The seen bits decide, not the values, so a size of 0 counts as present. All four bits make
      // 15; an entry that ends with 11 lacks kName (4) and fails with "bad or missing name".
      for (const auto &[bit, name] : {std::pair{kEntryType, "entry_type"}, std::pair{kModified, "modified_time"},
                                      std::pair{kName, "name"}, std::pair{kSize, "size"}})
        if (!(entrySeen_ & bit)) return fail(std::string("bad or missing ") + name);
      dir.entries.push_back(std::make_shared<Entry>(std::move(entry_)));
      level_ = Level::entries;
      return true;
    }
    for (const auto &[bit, name] : {std::pair{kId, "id"}, std::pair{kPath, "path"}, std::pair{kEntries, "entries"}})
      if (!(seen_ & bit)) return fail(std::string("bad or missing ") + name);
    level_ = Level::done;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ == 0 && level_ == Level::top && key_ == Key::entries) {
      level_ = Level::entries;
      // A repeated "entries" key starts the list again, so the last one wins.
      dir.entries.clear();
      seen_ |= kEntries;
      return true;
    }
    return nest();
  }
  bool end_array() override {
    if (skip_ > 0) return unnest();
    level_ = Level::top;
    key_ = Key::other;
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) override {
    return fail(e.what());
  }

 private:
  // The place in the listing: none before the root object, top inside it, entries inside its
  // array, entry inside one element. Each finished element leads back to entries, the end of the
  // array back to top, and the end of the root to done.
  enum class Level { none, top, entries, entry, done };
  enum class Key { other, id, path, entries, entryType, modifiedTime, name, size };
  enum class Kind { other };
  static constexpr int kId = 1, kPath = 2, kEntries = 4;
  static constexpr int kEntryType = 1, kModified = 2, kName = 4, kSize = 8;

  bool fail(std::string why) {
    // The first message is kept; returning false makes the parser stop.
    if (error.empty()) error = std::move(why);
    return false;
  }
  // A value where a listing field is expected must have that field's type.
  bool scalar(Kind) {
    // Inside a skipped value or under an unknown key the type does not matter. A known field gets
    // here only when its own callback did not take it, which means its type is wrong.
    if (skip_ > 0) return true;
    if (level_ == Level::entries) return fail("not an object");
    if (level_ == Level::top && key_ != Key::other) return fail(std::string("bad or missing ") + topName());
    if (level_ == Level::entry && key_ != Key::other) return fail(std::string("bad or missing ") + entryName());
    if (level_ == Level::none) return fail("not an object");
    return true;
  }
  bool integer(qint64 v) {
    if (skip_ == 0 && level_ == Level::top && key_ == Key::id) {
      dir.id = v;
      seen_ |= kId;
      return true;
    }
    if (skip_ == 0 && level_ == Level::entry) {
      switch (key_) {
        case Key::entryType:
          // Checked before the cast, which would narrow 4294967296 to 0 and turn the entry into a
          // folder.
          if (v < INT32_MIN || v > INT32_MAX) return fail("bad or missing entry_type");
          entry_.entryType = static_cast<int>(v);
          entrySeen_ |= kEntryType;
          return true;
        case Key::modifiedTime:
          entry_.modifiedTime = v;
          entrySeen_ |= kModified;
          return true;
        case Key::size:
          entry_.size = v;
          entrySeen_ |= kSize;
          return true;
        default: break;
      }
    }
    return scalar(Kind::other);
  }
  // An object or array that is no listing field is passed over whole.
  bool nest() {
    // Only the outermost skipped value is checked; inside it just the depth counts. For
    // {"x":{"y":[1]}} skip_ goes 1, 2, 1, 0, and reading resumes in the root object.
    if (skip_ == 0) {
      if (level_ == Level::none) return fail("not an object");
      if (level_ == Level::top && key_ != Key::other) return fail(std::string("bad or missing ") + topName());
      if (level_ == Level::entry && key_ != Key::other) return fail(std::string("bad or missing ") + entryName());
      if (level_ == Level::entries) return fail("not an object");
    }
    ++skip_;
    return true;
  }
  bool unnest() {
    --skip_;
    return true;
  }
  const char *topName() const { return key_ == Key::id ? "id" : key_ == Key::path ? "path" : "entries"; }
  const char *entryName() const {
    return key_ == Key::entryType ? "entry_type" : key_ == Key::modifiedTime ? "modified_time" : key_ == Key::name ? "name" : "size";
  }

  Level level_ = Level::none;
  Key key_ = Key::other;
  int skip_ = 0;
  int seen_ = 0, entrySeen_ = 0;
  Entry entry_;
};

}  // namespace

std::optional<FileDirectory> FileDirectory::parse(const std::string &text, QString *error) {
  ListingReader reader;
  // The last argument makes the parser reject text after the root value. A callback that returns
  // false also makes sax_parse return false, so `ok` covers syntax and field errors alike.
  const bool ok = json::sax_parse(text, &reader, json::input_format_t::json, true) && reader.error.empty();
  if (!ok) {
    if (error) *error = QString::fromUtf8(reader.error.empty() ? "not JSON" : reader.error.c_str());
    return std::nullopt;
  }
  return std::move(reader.dir);
}

// The same rule holds for every peer, so a backslash is refused even where the peer's system
// allows it in names. "C:" passes for a drive entry only; a file named "C:" or "c:notes" is
// dropped.
QStringList FileDirectory::dropUnsafeNames() {
  QStringList dropped;
  std::erase_if(entries, [&](const EntryPtr &e) {
    const QString &n = e->name;
    // A drive of a Windows peer's top level is named by its letter.
    if (e->isDrive() && n.size() == 2 && n[0].isLetter() && n[1] == u':') return false;
    const bool unsafe = n.isEmpty() || n == u"." || n == u".." || n.contains(u'/') || n.contains(u'\\') ||
                        n.contains(QChar(0)) || (n.size() >= 2 && n[0].isLetter() && n[1] == u':');
    if (unsafe) dropped << n;
    return unsafe;
  });
  return dropped;
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort, bool ascending) {
  for (auto &e : entries) e->path = PathUtil::join(path, e->name, isWindows);
  if (sort) changeSortStyle(*sort, ascending);
}

std::vector<EntryPtr> sortList(std::vector<EntryPtr> entries, SortBy sort, bool ascending) {
  // For times, `ascending` means newest first: 10, 30, 20 come out as 30, 20, 10. Folders and
  // files are mixed here.
  if (sort == SortBy::modified) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const EntryPtr &a, const EntryPtr &b) { return a->modifiedTime > b->modifiedTime; });
    if (!ascending) std::reverse(entries.begin(), entries.end());
    return entries;
  }
  // Lower-cased names are made once per entry, not once per comparison.
  using Keyed = std::pair<QString, EntryPtr>;
  std::vector<Keyed> folders, files;
  for (auto &e : entries) {
    // Files sorted by size need no key. Reading the name beside std::move(e) is fine, because that
    // is only a cast and the pointer is emptied later, inside emplace_back.
    const bool byName = !e->isFile() || sort == SortBy::name;
    (e->isFile() ? files : folders).emplace_back(byName ? e->name.toLower() : QString(), std::move(e));
  }
  const auto byKey = [](const Keyed &a, const Keyed &b) { return a.first < b.first; };
  // Folders and drives go by name even when files go by size. Sizes 5, 9, 7 come out as 9, 7, 5,
  // so `ascending` means largest first.
  std::stable_sort(folders.begin(), folders.end(), byKey);
  if (sort == SortBy::name)
    std::stable_sort(files.begin(), files.end(), byKey);
  else
    std::stable_sort(files.begin(), files.end(), [](const Keyed &a, const Keyed &b) { return a.second->size > b.second->size; });
  // Each group is reversed on its own, which keeps folders ahead of files in descending order too.
  if (!ascending) {
    std::reverse(folders.begin(), folders.end());
    std::reverse(files.begin(), files.end());
  }
  std::vector<EntryPtr> out;
  out.reserve(folders.size() + files.size());
  for (auto &k : folders) out.push_back(std::move(k.second));
  for (auto &k : files) out.push_back(std::move(k.second));
  return out;
}

void SelectedItems::add(const EntryPtr &e) {
  // Duplicates are found by pointer, so two Entry objects with the same path count as different
  // items.
  if (!e || e->isDrive() || std::find(items_.begin(), items_.end(), e) != items_.end()) return;
  items_.push_back(e);
}

void SelectedItems::remove(const EntryPtr &e) { std::erase(items_, e); }

// selectAll takes a listing as it is, so a selection can be non-empty and still hold nothing but
// drives.
bool SelectedItems::valid() const {
  return std::any_of(items_.begin(), items_.end(), [](const EntryPtr &e) { return !e->isDrive(); });
}

// A new listing has its own Entry objects, which the old pointers would not match, so the
// selection is rebuilt from the new ones in the old order. `entries` must already have their paths
// from format.
void SelectedItems::reconcile(const std::vector<EntryPtr> &entries) {
  if (items_.empty()) return;
  std::unordered_map<QString, EntryPtr> byPath;
  for (const auto &e : entries) byPath.emplace(e->path, e);
  std::vector<EntryPtr> kept;
  for (const auto &old : items_) {
    auto it = byPath.find(old->path);
    if (it != byPath.end() && it->second->entryType == old->entryType) kept.push_back(it->second);
  }
  items_ = std::move(kept);
}

namespace PathUtil {

QString join(const QString &base, const QString &name, bool isWindows) {
  if (base.isEmpty()) return name;
  if (name.isEmpty()) return base;
  if (isSep(base.back(), isWindows)) return base + name;
  return base + (isWindows ? QStringLiteral("\\") : QStringLiteral("/")) + name;
}

QStringList split(const QString &path, bool isWindows) {
  auto [root, rest] = rootOf(path, isWindows);
  QStringList out = partsOf(rest, isWindows);
  if (!root.isEmpty()) out.prepend(root);
  return out;
}

// "/a/b" gives "/a", "/a" gives "/", a root gives itself, and the relative "a" gives ".".
QString dirname(const QString &path, bool isWindows) {
  auto [root, rest] = rootOf(path, isWindows);
  QStringList parts = partsOf(rest, isWindows);
  if (parts.isEmpty()) return root.isEmpty() ? QStringLiteral(".") : root;
  parts.removeLast();
  QString out = root;
  for (const auto &p : parts) out = join(out, p, isWindows);
  return out.isEmpty() ? QStringLiteral(".") : out;
}

bool validName(const QString &name, bool isWindows) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  static const QString windowsForbidden = QStringLiteral("<>:\"/\\|?*");
  for (QChar c : name) {
    if (isWindows ? windowsForbidden.contains(c) : (c == u'/' || c == QChar(0))) return false;
  }
  return true;
}

// The parts of a path as isBelow compares them: a network root "\\server\share\" counts as the
// server and then the share, so a server's own listing ("\\server\") holds its shares.
static QStringList comparableParts(const QString &path, bool isWindows) {
  // "\\srv\share\a" becomes "\\", "srv", "share", "a". As split returns it, "\\srv\share\" is one
  // part and could not match "\\srv\".
  QStringList parts = split(path, isWindows);
  if (isWindows && !parts.isEmpty() && parts[0].startsWith(QStringLiteral("\\\\"))) {
    QStringList out{QStringLiteral("\\\\")};
    out << partsOf(parts[0].mid(2), true);
    parts.removeFirst();
    return out + parts;
  }
  return parts;
}

bool isBelow(const QString &folder, const QString &path, bool isWindows) {
  // Whole parts are compared, so "/ab/c" is not below "/a", although its text starts that way. A
  // path is not below itself.
  const QStringList f = comparableParts(folder, isWindows), p = comparableParts(path, isWindows);
  if (p.size() <= f.size()) return false;
  for (qsizetype i = 0; i < f.size(); ++i)
    if (!sameName(f[i], p[i], isWindows)) return false;
  // The parts past the folder must be real names: "/a/../b" begins with the parts of "/a" but
  // leads out of it.
  for (qsizetype i = f.size(); i < p.size(); ++i)
    if (p[i] == u"." || p[i] == u".." || p[i].contains(QChar(0))) return false;
  return true;
}

QString getOtherSidePath(const QString &mainRootPath, const QString &path, bool mainIsWindows,
                         const QString &otherRootPath, bool otherIsWindows) {
  // With main root "C:\src", path "C:\src\x\y" and other root "/dst", the parts "C:\" and "src"
  // are common, and "x" and "y" are appended to give "/dst/x/y". `path` is expected below the main
  // root; with nothing in common, its own root part would be appended as well.
  const QStringList root = split(mainRootPath, mainIsWindows), parts = split(path, mainIsWindows);
  qsizetype common = 0;
  while (common < root.size() && common < parts.size() && sameName(root[common], parts[common], mainIsWindows)) ++common;
  QString out = otherRootPath;
  for (qsizetype i = common; i < parts.size(); ++i) out = join(out, parts[i], otherIsWindows);
  return out;
}

}  // namespace PathUtil
