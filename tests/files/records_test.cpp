// Listing records, path rules, ordering, selection and job row texts, as tables.
#include <gtest/gtest.h>

#include "models/file_list_rules.h"
#include "models/file_records.h"
#include "models/job_state.h"

using nlohmann::json;

namespace {

// Builds one record from the fields a test cares about. In these tests type 3 is a drive, 4 a file
// and 1 a folder. The path always sits under "/d/", whatever folder a test pretends to list.
EntryPtr entry(const QString &name, int type, qint64 size = 0, qint64 time = 0) {
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->path = QStringLiteral("/d/") + name;
  e->entryType = type;
  e->size = size;
  e->modifiedTime = time;
  return e;
}

QStringList qs(std::initializer_list<const char *> list) {
  QStringList out;
  for (const char *t : list) out << QString::fromUtf8(t);
  return out;
}

// Reduces records to their names in order, so an expectation checks both which entries are left
// and how they are arranged.
QStringList names(const std::vector<EntryPtr> &list) {
  QStringList out;
  for (const auto &e : list) out << e->name;
  return out;
}

// Each row changes one thing about a valid listing, so a wrong result points at a single rule.
// Missing keys and wrong types refuse the whole listing, while unknown keys do not.
TEST(FileRecords, ListingJsonIsStrict) {
  const json good = {{"id", 0}, {"path", "/p"}, {"entries", json::array({{{"entry_type", 1}, {"modified_time", 5}, {"name", "a"}, {"size", 0}}})}};
  struct Row {
    const char *what;
    json listing;
    bool ok;
  } rows[] = {
      {"a complete listing", good, true},
      {"an empty folder", {{"id", 0}, {"path", "/p"}, {"entries", json::array()}}, true},
      {"no entries", {{"id", 0}, {"path", "/p"}}, false},
      {"id as text", {{"id", "0"}, {"path", "/p"}, {"entries", json::array()}}, false},
      {"entry without entry_type",
       {{"id", 0}, {"path", "/p"}, {"entries", json::array({{{"modified_time", 5}, {"name", "a"}, {"size", 0}}})}}, false},
      {"size as text",
       {{"id", 0}, {"path", "/p"}, {"entries", json::array({{{"entry_type", 4}, {"modified_time", 5}, {"name", "a"}, {"size", "1"}}})}},
       false},
      {"other keys, nested ones too, are passed over",
       {{"id", 0}, {"x", {{"entries", 1}, {"id", json::array({"y"})}}}, {"path", "/p"},
        {"entries", json::array({{{"entry_type", 4}, {"extra", {{"name", 3}}}, {"modified_time", 5}, {"name", "a"}, {"size", 1}}})}},
       true},
      {"an entry that is not an object", {{"id", 0}, {"path", "/p"}, {"entries", json::array({1})}}, false},
      {"entries as an object", {{"id", 0}, {"path", "/p"}, {"entries", json::object()}}, false},
      {"a fractional size",
       {{"id", 0}, {"path", "/p"}, {"entries", json::array({{{"entry_type", 4}, {"modified_time", 5}, {"name", "a"}, {"size", 1.5}}})}},
       false},
      {"a list instead of a listing", json::array({good}), false},
  };
  // Each row is turned into text first, because parse takes the text as it would arrive and not a
  // ready JSON value.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(FileDirectory::parse(row.listing.dump()).has_value(), row.ok);
  }
  // The rows above are all well-formed JSON; this text is not, and it must give an empty result as
  // well.
  EXPECT_FALSE(FileDirectory::parse("{not json").has_value());
  auto d = FileDirectory::parse(good.dump());
  ASSERT_TRUE(d);
  // Entries arrive with a name only. This step fills in their paths from the folder's, here "/p"
  // and "a" giving "/p/a".
  d->format(false);
  EXPECT_EQ(d->entries[0]->path, QStringLiteral("/p/a"));
}

TEST(FileRecords, HostileNamesFromAPeerAreDropped) {
  FileDirectory d;
  d.path = QStringLiteral("/home/u");
  for (const char *n : {"ok.txt", "../evil", "/abs", "a\\b", "C:x", "", ".", "..", "fine"}) d.entries.push_back(entry(QString::fromUtf8(n), 4));
  // The zero character is joined on as a QChar because the loop above reads char pointers, which
  // would end at it and leave the harmless name "nul".
  d.entries.push_back(entry(QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), 4));
  d.entries.push_back(entry(QStringLiteral("D:"), 3));   // a drive keeps its letter
  d.entries.push_back(entry(QStringLiteral("E:"), 4));   // a file named like one does not
  const QStringList dropped = d.dropUnsafeNames();
  EXPECT_EQ(names(d.entries), qs({"ok.txt", "fine", "D:"}));
  // Twelve entries went in and three stay. The nine dropped are seven from the loop, the name with
  // the zero character, and "E:".
  EXPECT_EQ(dropped.size(), 9);
}

// By name and by size, drives and folders come before files when ascending, and keep to name order
// among themselves. By time all kinds mix. Ascending puts the largest and the newest first: files
// run 30, 20, 10 and times 5 down to 0. Names compare without case, so "alpha" precedes "Beta".
TEST(FileRecords, SortOrders) {
  const std::vector<EntryPtr> list = {entry(QStringLiteral("alpha"), 4, 10, 3), entry(QStringLiteral("Beta"), 4, 30, 1),
                                      entry(QStringLiteral("zeta"), 1, 0, 4), entry(QStringLiteral("C:"), 3, 0, 0),
                                      entry(QStringLiteral("beta2"), 4, 20, 2), entry(QStringLiteral("Docs"), 0, 0, 5)};
  struct Row {
    SortBy by;
    bool ascending;
    QStringList expected;
  } rows[] = {
      {SortBy::name, true, qs({"C:", "Docs", "zeta", "alpha", "Beta", "beta2"})},
      {SortBy::name, false, qs({"zeta", "Docs", "C:", "beta2", "Beta", "alpha"})},
      {SortBy::size, true, qs({"C:", "Docs", "zeta", "Beta", "beta2", "alpha"})},
      {SortBy::size, false, qs({"zeta", "Docs", "C:", "alpha", "beta2", "Beta"})},
      {SortBy::modified, true, qs({"Docs", "zeta", "alpha", "beta2", "Beta", "C:"})},
      {SortBy::modified, false, qs({"C:", "Beta", "beta2", "alpha", "zeta", "Docs"})},
  };
  for (const auto &row : rows) {
    // Gives every row its own number in a failure message: twice the sort key, plus one when
    // ascending.
    SCOPED_TRACE(static_cast<int>(row.by) * 2 + row.ascending);
    EXPECT_EQ(names(sortList(list, row.by, row.ascending)), row.expected);
  }
}

// The bool passed with a path or name picks the rules: true for Windows, false for POSIX. A colon,
// backslash or question mark is refused in a Windows name but allowed in a POSIX one.
TEST(FileRecords, PathRules) {
  struct Name {
    const char *name;
    bool windows, posix;
  } nameRows[] = {{"a:b", false, true},  {"", false, false},   {"..", false, false}, {".", false, false},
                  {"a b.", true, true},  {"x/y", false, false}, {"x\\y", false, true}, {"q?", false, true},
                  {"CON", true, true}};
  for (const auto &row : nameRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PathUtil::validName(QString::fromUtf8(row.name), true), row.windows);
    EXPECT_EQ(PathUtil::validName(QString::fromUtf8(row.name), false), row.posix);
  }
  EXPECT_FALSE(PathUtil::validName(QStringLiteral("a") + QChar(0), false));

  // A root already ends in its separator, so join must not add a second one; the next case shows
  // one being added.
  EXPECT_EQ(PathUtil::join(QStringLiteral("C:\\"), QStringLiteral("a"), true), QStringLiteral("C:\\a"));
  EXPECT_EQ(PathUtil::join(QStringLiteral("C:\\w"), QStringLiteral("a"), true), QStringLiteral("C:\\w\\a"));
  EXPECT_EQ(PathUtil::join(QStringLiteral("/"), QStringLiteral("a"), false), QStringLiteral("/a"));
  // Windows paths split at both kinds of slash, and the root comes back as its own piece with a
  // backslash.
  EXPECT_EQ(PathUtil::split(QStringLiteral("C:/w\\a"), true), qs({"C:\\", "w", "a"}));
  // For a network path the server and share together form the root, so neither becomes a piece of
  // its own.
  EXPECT_EQ(PathUtil::split(QStringLiteral("\\\\srv\\share\\a"), true), qs({"\\\\srv\\share\\", "a"}));
  EXPECT_EQ(PathUtil::split(QStringLiteral("/home//u/"), false), qs({"/", "home", "u"}));
  // A root is its own parent, so a walk upwards has to stop when the path no longer changes.
  EXPECT_EQ(PathUtil::dirname(QStringLiteral("C:\\"), true), QStringLiteral("C:\\"));
  EXPECT_EQ(PathUtil::dirname(QStringLiteral("/"), false), QStringLiteral("/"));
  EXPECT_EQ(PathUtil::dirname(QStringLiteral("C:\\w\\a"), true), QStringLiteral("C:\\w"));
  EXPECT_EQ(PathUtil::dirname(QStringLiteral("/home/u"), false), QStringLiteral("/home"));
  // The part below the first folder is carried over to the other side's folder with that side's
  // separator: "a\b" under "C:\work" becomes "a/b" under "/home/u".
  EXPECT_EQ(PathUtil::getOtherSidePath(QStringLiteral("C:\\work"), QStringLiteral("C:\\work\\a\\b"), true,
                                       QStringLiteral("/home/u"), false),
            QStringLiteral("/home/u/a/b"));
  EXPECT_EQ(PathUtil::getOtherSidePath(QStringLiteral("/src"), QStringLiteral("/src/x/y"), false,
                                       QStringLiteral("D:\\dst"), true),
            QStringLiteral("D:\\dst\\x\\y"));

  // Being below goes by whole path parts, so "/dlx/a" is not below "/dl" although the text begins
  // the same. Paths that use ".." to leave the folder are refused, and Windows paths match without
  // regard to case or slash direction.
  struct Below {
    const char *folder, *path;
    bool windows, below;
  } belowRows[] = {{"/dl", "/dl/a", false, true},          {"/dl", "/dl", false, false},
                   {"/dl", "/dl/../etc", false, false},    {"/dl", "/dlx/a", false, false},
                   {"C:\\dl", "c:/DL/a", true, true},       {"C:\\dl", "C:\\dl\\..\\x", true, false},
                   // A server's listing holds its shares, not another server's; no folder is below
                   // itself.
                   {"\\\\srv\\", "\\\\srv\\share", true, true}, {"\\\\srv\\", "\\\\other\\share", true, false},
                   {"\\\\srv\\s", "\\\\srv\\s\\a", true, true}, {"\\\\srv\\s", "\\\\srv\\s", true, false},
                   {"\\\\srv\\", "\\\\srv\\..", true, false}};
  for (const auto &row : belowRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(PathUtil::isBelow(QString::fromUtf8(row.folder), QString::fromUtf8(row.path), row.windows), row.below);
  }
}

// Drives cannot be selected, neither one at a time nor through selectAll.
TEST(FileRecords, SelectionKeepsWhatTheNewListingStillHas) {
  SelectedItems sel;
  auto drive = entry(QStringLiteral("C:"), 3);
  sel.add(drive);
  EXPECT_TRUE(sel.items().empty());
  sel.selectAll({drive});
  EXPECT_FALSE(sel.valid());

  auto a = entry(QStringLiteral("a"), 4), b = entry(QStringLiteral("b"), 1), c = entry(QStringLiteral("c"), 4);
  sel.clear();
  sel.add(c);
  sel.add(a);
  sel.add(b);
  // Adding an entry already selected changes nothing, so the count stays at three.
  sel.add(a);
  EXPECT_EQ(sel.items().size(), 3u);
  EXPECT_TRUE(sel.valid());
  // Refresh: "a" was deleted, "b" became a file, "c" is still there (a new object).
  auto c2 = entry(QStringLiteral("c"), 4), b2 = entry(QStringLiteral("b"), 4);
  // Matching needs the same name and the same kind: "a" is gone, "b" went from type 1 to 4, and
  // just "c" survives.
  sel.reconcile({b2, c2});
  ASSERT_EQ(sel.items().size(), 1u);
  // This compares pointers, so the selection must now hold the new listing's object and not the
  // old one of the same name.
  EXPECT_EQ(sel.items()[0], c2);
}

// The first-letter index finds exactly what the plain scan finds, for every start and text.
TEST(TypeAhead, TheIndexedScanAnswersAsThePlainOne) {
  // The list mixes awkward first letters: an empty name with none, an emoji that takes two UTF-16
  // units, an accented capital, and names differing in case.
  std::vector<EntryPtr> list;
  for (const QString &n : {QStringLiteral("alpha"), QStringLiteral("Beta"), QString(), QStringLiteral("\U0001F600 smile"),
                           QStringLiteral("\u00C4pfel"), QStringLiteral("beta2"), QStringLiteral("ALPHABET"), QStringLiteral("C:")})
    list.push_back(entry(n, 4));
  TypeAheadIndex index;
  index.rebuild(list);
  // Stops here if the index does not fit, since the comparisons below are meant to exercise it.
  ASSERT_TRUE(index.fits(list));
  for (const QString &t : {QStringLiteral("a"), QStringLiteral("alp"), QStringLiteral("b"), QStringLiteral("beta2"),
                           QStringLiteral("\u00E4"), QStringLiteral("\U0001F600"), QStringLiteral("c"), QStringLiteral("z")}) {
    SCOPED_TRACE(t.toStdString());
    EXPECT_EQ(typeAheadSearch(list, t, &index), typeAheadSearch(list, t));
    for (int sel = 0; sel < static_cast<int>(list.size()); ++sel) {
      bool w1 = false, w2 = false;
      // Both the position found and the flag handed in by pointer must agree between the two
      // scans.
      EXPECT_EQ(typeAheadNext(list, t, sel, &w1, &index), typeAheadNext(list, t, sel, &w2));
      EXPECT_EQ(w1, w2);
    }
  }
  // The comparisons above would also pass if both scans were wrong alike, so one answer is fixed:
  // a lower-case letter finds its capital at position 4.
  EXPECT_EQ(typeAheadSearch(list, QStringLiteral("\u00E4"), &index), std::optional<int>(4));
  // Another list, or a new order, is not answered from the old index.
  std::vector<EntryPtr> other(list.rbegin(), list.rend());
  // The reversed list has the same entries and length, so a matching count is not enough for the
  // index to fit.
  EXPECT_FALSE(index.fits(other));
  index.invalidate();
  EXPECT_FALSE(index.fits(list));
}

TEST(JobRows, StatusTexts) {
  // Returns each text unchanged, so the expected strings are the untranslated ones.
  const Translator tr = [](const QString &t) { return t; };
  JobProgress p;
  p.type = JobType::transfer;
  p.state = JobState::inProgress;
  p.hasProgress = true;
  p.fileNum = 3;
  p.numEntries = 10;
  p.finishedSize = 512;
  p.totalSize = 2048;
  // The file number counts from zero, so 3 is shown as the fourth file; 512 of 2048 bytes makes
  // 25%.
  EXPECT_EQ(p.getStatus(tr), QStringLiteral("4/10 files, 512.00 B / 2.00 KB"));
  EXPECT_EQ(p.percentText(), QStringLiteral("25%"));

  // Once done, the row shows the full count and size and 100%, even though fileNum is still 3 and
  // finishedSize still 512.
  p.state = JobState::done;
  p.err = QStringLiteral("skipped");
  EXPECT_EQ(p.getStatus(tr), QStringLiteral("Skipped, 10/10 files, 2.00 KB"));
  EXPECT_EQ(p.percentText(), QStringLiteral("100%"));

  JobProgress dir;
  dir.type = JobType::deleteDir;
  dir.numEntries = 5;
  dir.totalSize = 0;
  EXPECT_EQ(dir.getStatus(tr), QStringLiteral("0/5 files"));
  dir.state = JobState::error;
  EXPECT_EQ(dir.getStatus(tr), QStringLiteral("Error 0/5 files"));

  // A single file's removal has no count to show, and the "cancel" reason replaces the word
  // "Error" although the state is error.
  JobProgress file;
  file.type = JobType::deleteFile;
  file.state = JobState::error;
  file.err = QStringLiteral("cancel");
  EXPECT_EQ(file.getStatus(tr), QStringLiteral("Cancel"));

  // A cancelled folder removal says so and counts only what went before the cancel; a failed
  // row gives its reason, a finished transfer what it left out.
  JobProgress cancelled = dir;
  cancelled.state = JobState::done;
  cancelled.err = QStringLiteral("cancel");
  cancelled.numEntries = 3;
  cancelled.fileNum = 0;
  EXPECT_EQ(cancelled.getStatus(tr), QStringLiteral("Cancel 0/3 files"));
  // The status already says it was cancelled, so there is no separate reason to give.
  EXPECT_EQ(cancelled.reasonText(tr), QString());
  JobProgress failed;
  failed.state = JobState::error;
  failed.err = QStringLiteral("symbolic links are not followed");
  EXPECT_EQ(failed.reasonText(tr), QStringLiteral("symbolic links are not followed"));
  // Copies the finished transfer, then clears its error, which would otherwise make the row read
  // "Skipped" in place of "Finished, 91 skipped".
  JobProgress partly = p;
  partly.err.clear();
  partly.skipped = 91;
  partly.skipReasons = QStringLiteral("symbolic links are not followed: 91");
  EXPECT_EQ(partly.getStatus(tr), QStringLiteral("Finished, 91 skipped, 10/10 files, 2.00 KB"));
  EXPECT_EQ(partly.reasonText(tr), QStringLiteral("Skipped: symbolic links are not followed: 91"));
  EXPECT_EQ(jobStateLabel(JobState::paused), QString());
  EXPECT_EQ(JobProgress().percentText(), QStringLiteral("0%"));
}

}  // namespace
