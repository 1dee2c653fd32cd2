// The rules of a browser pane's file list as plain functions and small records: column widths and
// divider drags, the click bookkeeping (double clicks, Ctrl and Shift selection), the shown entries
// under a filter text, the breadcrumb segments, and the type-ahead buffer with its search. The pane
// owns the state; these only compute.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "models/file_records.h"

// The widths of the three columns and their lower bound, kept in proportion to the window.
struct FileColumnWidths {
  double name = 0;
  double modified = 0;
  double size = 0;
  double minWidth = 0;
  std::optional<double> lastWindowWidth;

  // First call: every column 11.5 % of `windowWidth`, the minimum a third of that. Later calls with
  // another width scale all four values by the change.
  void adjust(double windowWidth);
  // Moves the divider between `left` and `right` by dx, only when both stay above the minimum;
  // answers whether it moved.
  bool drag(double &left, double &right, double dx) const;
};

// Picks the entries a filter text leaves on show: all when empty, else those whose name contains
// it (case-sensitive). Answers their indexes in `entries`.
std::vector<int> filteredIndexes(const std::vector<EntryPtr> &entries, const QString &filter);

// Remembers the last click on a row and tells a repeat within the system's double-click time.
class DoubleClickTracker {
 public:
  // `now` and `doubleClickMs` are given by the caller, so tests can step time.
  explicit DoubleClickTracker(qint64 createdAtMs, int doubleClickMs)
      : lastClickTime_(createdAtMs - doubleClickMs - 1000) {}
  // True when `entry` is the entry of the last new click and less than `doubleClickMs` passed since
  // the last click of any kind. Every click renews the time.
  bool check(const EntryPtr &entry, qint64 nowMs, int doubleClickMs);

 private:
  qint64 lastClickTime_;
  EntryPtr lastClickedEntry_;
};

enum class ClickModifier { none, control, shift };

// The selection after a primary click on `entry` among the `shown` entries. Control toggles; Shift
// selects the range spanned by the clicked entry and the selected entries on show; otherwise the
// entry alone. Drives never enter the selection.
void applyClickSelection(SelectedItems &selection, const std::vector<EntryPtr> &shown, const EntryPtr &entry,
                         ClickModifier modifier);

// The segments of a path as crumbs; pressing crumb k opens `crumbPath`(segments, k). A Windows side
// at "/" has the single crumb "/" that the view shows as "This PC".
QStringList breadcrumbSegments(const QString &path, bool isWindows);
QString crumbPath(const QStringList &segments, int k, bool isWindows);

// The answer of a typed character.
enum class ListSearchAction { search, next };

// The text typed into a list, lower-cased; after more than 1500 ms without input it starts afresh.
class TimeoutStringBuffer {
 public:
  static constexpr qint64 kTimeoutMs = 1500;
  explicit TimeoutStringBuffer(qint64 createdAtMs) : last_(createdAtMs) {}
  ListSearchAction input(const QString &character, qint64 nowMs);
  const QString &buffer() const { return buffer_; }

 private:
  QString buffer_;
  qint64 last_;
};

// Where type-ahead goes in `entries` (the whole folder, whatever the filter): the first entry whose
// lower-cased name begins with `text`; for `next`, the first such entry after `selectedIndex`,
// wrapping to the top. nullopt when none matches; for `next`, also when `selectedIndex` is given
// but -1 (the selected entry is not in the folder).
// The first letter of every name of a folder, case-folded, in one array: a type-ahead scan over a
// large folder then reads a name only where its first letter agrees. Built for one list of entries;
// `rebuild` after the list or its order changed.
class TypeAheadIndex {
 public:
  void rebuild(const std::vector<EntryPtr> &entries);
  // Whether it was built for this list (same size, same first entry) and is still current.
  bool fits(const std::vector<EntryPtr> &entries) const;
  void invalidate() { valid_ = false; }
  // The first index from `from` whose entry's name begins with `text`, ignoring case.
  std::optional<int> firstMatchFrom(const std::vector<EntryPtr> &entries, const QString &text, int from) const;

 private:
  std::vector<char16_t> first_;  // 0: no single folded letter to compare, read the name
  const Entry *head_ = nullptr;
  bool valid_ = false;
};

// `index`, when given and built for `entries`, speeds the scan up; the answer is the same.
std::optional<int> typeAheadSearch(const std::vector<EntryPtr> &entries, const QString &text,
                                   const TypeAheadIndex *index = nullptr);
std::optional<int> typeAheadNext(const std::vector<EntryPtr> &entries, const QString &text,
                                 std::optional<int> selectedIndex, bool *wrapped = nullptr,
                                 const TypeAheadIndex *index = nullptr);

// The modified time as a row shows it ("2024-03-01 09:05:07   "), a blank for a drive.
QString entryModifiedText(const Entry &entry);
