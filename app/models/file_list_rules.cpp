/*
 * Computes what a file pane needs from state its caller passes in: column widths, visible entries,
 * selection, breadcrumbs and type-ahead. A typed character goes through TimeoutStringBuffer, whose
 * answer tells whether to search from the top or move to the next match. Both searches use a
 * TypeAheadIndex if it fits the list and otherwise read the names, ending in the same prefix test
 * either way. Time comes in as an argument throughout.
 */
#include "models/file_list_rules.h"

#include <algorithm>

// A first width of 1000 gives three columns of 115 and a minimum of about 38.3; a later 1200
// multiplies by 1.2, to 138 and 46. Scaling the current values keeps the proportions the user
// dragged.
void FileColumnWidths::adjust(double windowWidth) {
  if (!lastWindowWidth) {
    lastWindowWidth = windowWidth;
    name = modified = size = windowWidth * 0.115;
    minWidth = windowWidth * 0.115 / 3;
    return;
  }
  if (windowWidth == *lastWindowWidth || *lastWindowWidth <= 0) return;
  const double factor = windowWidth / *lastWindowWidth;
  lastWindowWidth = windowWidth;
  minWidth *= factor;
  name *= factor;
  modified *= factor;
  size *= factor;
}

bool FileColumnWidths::drag(double &left, double &right, double dx) const {
  // Both bounds are strict. With a minimum of 40, left 100 and right 60, dx 19 gives 119 and 41,
  // while dx 20 would put right at exactly 40 and is refused with nothing changed.
  if (!(left + dx > minWidth && right - dx > minWidth)) return false;
  left += dx;
  right -= dx;
  return true;
}

std::vector<int> filteredIndexes(const std::vector<EntryPtr> &entries, const QString &filter) {
  std::vector<int> out;
  out.reserve(entries.size());
  const int n = static_cast<int>(entries.size());
  if (filter.isEmpty()) {
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  for (int i = 0; i < n; ++i)
    if (entries[i]->name.contains(filter, Qt::CaseSensitive)) out.push_back(i);
  return out;
}

bool DoubleClickTracker::check(const EntryPtr &entry, qint64 nowMs, int doubleClickMs) {
  const qint64 previous = lastClickTime_;
  lastClickTime_ = nowMs;
  // With a limit of 500 ms, clicks on one entry at 0, 300 and 600 answer false, true, true, since
  // a hit keeps the entry and renews the time. A click on another entry in between replaces it, so
  // the next click counts as new.
  if (entry && entry == lastClickedEntry_) return nowMs - previous < doubleClickMs;
  lastClickedEntry_ = entry;
  return false;
}

void applyClickSelection(SelectedItems &selection, const std::vector<EntryPtr> &shown, const EntryPtr &entry,
                         ClickModifier modifier) {
  const auto &items = selection.items();
  switch (modifier) {
    case ClickModifier::control:
      if (std::find(items.begin(), items.end(), entry) != items.end())
        selection.remove(entry);
      else
        selection.add(entry);
      return;
    case ClickModifier::shift: {
      auto indexOf = [&shown](const EntryPtr &e) {
        auto it = std::find(shown.begin(), shown.end(), e);
        return it == shown.end() ? -1 : static_cast<int>(it - shown.begin());
      };
      // The span starts at the clicked row and grows over each selected row on show. With rows A
      // to F, B and E selected and C clicked, lo goes 2, 1 and hi 2, 4, which selects B to E.
      // Selected entries hidden by the filter have no row and drop out.
      int lo = indexOf(entry), hi = lo;
      for (const auto &e : items) {
        const int i = indexOf(e);
        if (i < 0) continue;
        lo = lo < 0 ? i : std::min(lo, i);
        hi = std::max(hi, i);
      }
      // The span must be complete before this, as it is derived from the selection being cleared.
      selection.clear();
      if (lo < 0) return;
      for (int i = lo; i <= hi; ++i) selection.add(shown[i]);
      return;
    }
    case ClickModifier::none:
      selection.clear();
      selection.add(entry);
      return;
  }
}

QStringList breadcrumbSegments(const QString &path, bool isWindows) {
  if (path.isEmpty()) return {};
  if (isWindows && path == u"/") return {QStringLiteral("/")};
  return PathUtil::split(path, isWindows);
}

QString crumbPath(const QStringList &segments, int k, bool isWindows) {
  QString out;
  // Joining starts from an empty path, so the first segment has to carry the root. A k past the
  // end gives the full path.
  for (int i = 0; i <= k && i < segments.size(); ++i) out = PathUtil::join(out, segments[i], isWindows);
  return out;
}

ListSearchAction TimeoutStringBuffer::input(const QString &character, qint64 nowMs) {
  const QString c = character.toLower();
  ListSearchAction answer;
  // Typing "a", "a" within the time-out answers search, then next, with the buffer still "a"; "a",
  // "b" answers search twice and leaves "ab". Each character restarts the time-out, whatever the
  // answer.
  if (nowMs - last_ > kTimeoutMs) {
    buffer_ = c;
    answer = ListSearchAction::search;
  } else if (c == buffer_) {
    answer = ListSearchAction::next;
  } else {
    buffer_ += c;
    answer = ListSearchAction::search;
  }
  last_ = nowMs;
  return answer;
}

namespace {
bool beginsWith(const Entry &e, const QString &text) {
  // Most names differ in their first letter: that one comparison settles them.
  if (!text.isEmpty() && !e.name.isEmpty() && !text.at(0).isSurrogate() && !e.name.at(0).isSurrogate() &&
      text.at(0).toCaseFolded() != e.name.at(0).toCaseFolded())
    return false;
  return e.name.startsWith(text, Qt::CaseInsensitive);
}

std::optional<int> firstMatchFrom(const std::vector<EntryPtr> &entries, const QString &text, int from) {
  for (int i = std::max(from, 0); i < static_cast<int>(entries.size()); ++i)
    if (beginsWith(*entries[i], text)) return i;
  return std::nullopt;
}
}  // namespace

namespace {
char16_t foldedFirst(const QString &s) {
  if (s.isEmpty() || s.at(0).isSurrogate()) return 0;
  const char16_t c = s.at(0).toCaseFolded().unicode();
  return c ? c : 0;
}
}  // namespace

void TypeAheadIndex::rebuild(const std::vector<EntryPtr> &entries) {
  first_.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) first_[i] = entries[i] ? foldedFirst(entries[i]->name) : 0;
  head_ = entries.empty() ? nullptr : entries.front().get();
  valid_ = true;
}

bool TypeAheadIndex::fits(const std::vector<EntryPtr> &entries) const {
  // Only the size and the first entry are compared. A reorder that keeps both goes unnoticed here,
  // so the owner has to rebuild or invalidate after it.
  return valid_ && first_.size() == entries.size() && head_ == (entries.empty() ? nullptr : entries.front().get());
}

std::optional<int> TypeAheadIndex::firstMatchFrom(const std::vector<EntryPtr> &entries, const QString &text, int from) const {
  const char16_t want = foldedFirst(text);
  // Without a comparable first letter the array can rule nothing out, so every name is read.
  if (!want) return ::firstMatchFrom(entries, text, from);
  const char16_t *first = first_.data();
  const int n = static_cast<int>(std::min(first_.size(), entries.size()));
  for (int i = std::max(from, 0); i < n; ++i) {
    // A stored 0 is no mismatch: it marks a name whose first letter could not be folded, or a null
    // entry, which the next test filters out.
    if (first[i] && first[i] != want) continue;
    if (entries[static_cast<size_t>(i)] && beginsWith(*entries[static_cast<size_t>(i)], text)) return i;
  }
  return std::nullopt;
}

std::optional<int> typeAheadSearch(const std::vector<EntryPtr> &entries, const QString &text, const TypeAheadIndex *index) {
  if (index && index->fits(entries)) return index->firstMatchFrom(entries, text, 0);
  return firstMatchFrom(entries, text, 0);
}

std::optional<int> typeAheadNext(const std::vector<EntryPtr> &entries, const QString &text,
                                 std::optional<int> selectedIndex, bool *wrapped, const TypeAheadIndex *index) {
  if (wrapped) *wrapped = false;
  // A negative index ends the search before any scan, with `wrapped` left false.
  if (selectedIndex && *selectedIndex < 0) return std::nullopt;
  const bool indexed = index && index->fits(entries);
  auto scan = [&](int from) { return indexed ? index->firstMatchFrom(entries, text, from) : firstMatchFrom(entries, text, from); };
  const int start = selectedIndex ? *selectedIndex + 1 : 0;
  if (auto found = scan(start)) return found;
  if (wrapped) *wrapped = true;
  // The second scan covers the whole list, the selected entry included. For apple, banana, avocado
  // with "a" and index 2 selected, nothing follows, so it wraps to 0; a sole match finds itself
  // again. `wrapped` is true even when this scan finds nothing.
  return scan(0);
}

QString entryModifiedText(const Entry &entry) {
  if (entry.isDrive()) return QStringLiteral(" ");
  return entry.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}
