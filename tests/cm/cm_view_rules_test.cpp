// The connection-manager window's plain rules: the width split, the panel's buttons, the tiles, the
// file log's row parts and the chat view's time texts.
#include "common/chat_dates.h"
#include "common/cm_layout.h"
#include "desktop/pages/cm_file_log_page.h"

#include <gtest/gtest.h>

// Checks display rules that need no window or core: how a width is split between card and side
// page, whether privacy mode is offered, which parts a file-log row shows, and how chat times are
// written. Most tests walk a table of inputs and expected results, and each failure names its row.
// The functions get their inputs as arguments, the current time included, so the results do not
// hang on the day of the run.
TEST(CmLayoutRulesTest, TheFramesShareOfTheNominalWidthIsTakenFromTheCard) {
  // A shortfall of up to 50 pixels against the nominal 700 or 300 is taken for the window frame
  // and comes off the card: 690 is 10 short, so the card gets 290 and the side page keeps 400. At
  // 640 the shortfall is 60, so the card stays at 300 and the side page gets the remaining 340.
  struct Row {
    int available;
    int main, side;
    bool showSide;
  } rows[] = {
      {700, 300, 400, true},  // no frame
      {690, 290, 400, true},  // a 10-pixel frame
      {650, 250, 400, true},  // 50: still a frame
      {640, 300, 340, true},  // 60 is no frame: the card keeps 300
      {300, 300, 0, false},
      {295, 295, 0, false},
      {240, 300, 0, false},   // more than 50 short of 300
      {800, 300, 500, true},  // wider than nominal: nothing to take
  };
  for (const auto &r : rows) {
    const CmWidths w = cmWidths(r.available);
    EXPECT_EQ(w.main, r.main) << r.available;
    EXPECT_EQ(w.side, r.side) << r.available;
    EXPECT_EQ(w.showSide, r.showSide) << r.available;
  }
}

TEST(CmLayoutRulesTest, PrivacyModeNeedsAnImplementationListed) {
  // Only an empty text or an empty list, with blanks around it ignored, means unsupported.
  // Anything else counts as support, even "odd", which is no list, so a true result does not prove
  // the answer well formed.
  struct Row {
    const char *answer;
    bool supported;
  } rows[] = {{"[]", false}, {" [] ", false}, {"", false}, {"[\"privacy_mode_impl_mag\"]", true}, {"odd", true}};
  for (const auto &r : rows) EXPECT_EQ(privacyModeSupported(QString::fromUtf8(r.answer)), r.supported) << r.answer;
}

TEST(CmFileLogRulesTest, RowsShowTotalSpeedStatusAndBarByStateAndSize) {
  // Sets only the fields these rules are tested on; the others keep their defaults.
  auto entry = [](CmFileAction a, JobState s, qint64 total, qint64 finished, const char *err = "") {
    CmFileLog e;
    e.action = a;
    e.status = s;
    e.totalSize = total;
    e.finishedSize = finished;
    e.err = QString::fromUtf8(err);
    return e;
  };
  // Speed and bar need a running transfer with a size above zero, so an empty file shows neither.
  // The status part appears for transfers that wait, ended or failed, but not for a rename or a
  // removal. A done entry whose error is "skipped" is labelled "Skipped" instead of "Finished".
  struct Row {
    const char *what;
    CmFileLog e;
    bool total, speed, status, progress;
    QString label;
  } rows[] = {
      {"running transfer", entry(CmFileAction::remoteToLocal, JobState::inProgress, 1000, 425), true, true, false, true,
       QStringLiteral("Transfer file")},
      {"finished transfer", entry(CmFileAction::localToRemote, JobState::done, 1000, 1000), true, false, true, false,
       QStringLiteral("Finished")},
      {"skipped file", entry(CmFileAction::localToRemote, JobState::done, 1000, 0, "skipped"), true, false, true, false,
       QStringLiteral("Skipped")},
      {"failed file", entry(CmFileAction::remoteToLocal, JobState::error, 10, 3, "disk full"), true, false, true, false,
       QStringLiteral("Error")},
      {"empty file while running", entry(CmFileAction::remoteToLocal, JobState::inProgress, 0, 0), false, false, false,
       false, QStringLiteral("Transfer file")},
      {"waiting transfer", entry(CmFileAction::remoteToLocal, JobState::none, 0, 0), false, false, true, false,
       QStringLiteral("Waiting")},
      {"rename", entry(CmFileAction::rename, JobState::done, 0, 0), false, false, false, false, QStringLiteral("Finished")},
      {"removal", entry(CmFileAction::remove, JobState::done, 0, 0), false, false, false, false, QStringLiteral("Finished")},
  };
  for (const auto &r : rows) {
    const CmFileLogRowParts p = cmFileLogRowParts(r.e);
    EXPECT_EQ(p.total, r.total) << r.what;
    EXPECT_EQ(p.speed, r.speed) << r.what;
    EXPECT_EQ(p.status, r.status) << r.what;
    EXPECT_EQ(p.progress, r.progress) << r.what;
    // The label comes from the entry itself, not from the row parts, so a rename still has the
    // text "Finished" although its status part is off.
    EXPECT_EQ(r.e.display(), r.label) << r.what;
  }
  // The percentage has no decimals.
  EXPECT_EQ(cmFileLogPercent(entry(CmFileAction::remoteToLocal, JobState::inProgress, 1000, 424)), QStringLiteral("42%"));
  // Two of three is 66.67 percent and gives 67, so the value is rounded and not cut; 42.4 above
  // goes down to 42.
  EXPECT_EQ(cmFileLogPercent(entry(CmFileAction::remoteToLocal, JobState::inProgress, 3, 2)), QStringLiteral("67%"));
}

TEST(ChatDateRulesTest, SeparatorsComeAboveTheOldestAndAfterADayOrMore) {
  const QDateTime t0(QDate(2026, 3, 10), QTime(9, 0));
  // A null pointer stands for no earlier message, which always calls for a separator.
  EXPECT_TRUE(chatNeedsSeparator(nullptr, t0));
  EXPECT_FALSE(chatNeedsSeparator(&t0, t0.addSecs(23 * 3600)));
  // The limit itself counts: exactly 24 hours after the earlier message already brings a
  // separator, 23 hours do not.
  EXPECT_TRUE(chatNeedsSeparator(&t0, t0.addSecs(24 * 3600)));
  EXPECT_TRUE(chatNeedsSeparator(&t0, t0.addSecs(25 * 3600)));
  // The hour in a bubble has no leading zero, unlike the separator's "08:07" in the next test.
  EXPECT_EQ(chatBubbleTime(QDateTime(QDate(2026, 3, 10), QTime(9, 5))), QStringLiteral("9:05"));
  EXPECT_EQ(chatBubbleTime(QDateTime(QDate(2026, 3, 10), QTime(21, 40))), QStringLiteral("21:40"));
}

TEST(ChatDateRulesTest, TheSeparatorsFormatFollowsTheDistanceFromNow) {
  // Thursday 12 March 2026, afternoon.
  const QDateTime now(QDate(2026, 3, 12), QTime(15, 30));
  // Weeks start on Monday: 9 March shares the week of Thursday the 12th and shows its weekday,
  // while Sunday the 8th, only a day earlier, shows a date. The year appears only when it differs
  // from the current one.
  struct Row {
    const char *what;
    QDateTime time;
    const char *text;
  } rows[] = {
      {"same day", QDateTime(QDate(2026, 3, 12), QTime(8, 7)), "08:07"},
      {"same week (Monday)", QDateTime(QDate(2026, 3, 9), QTime(10, 0)), "Mon 10:00"},
      {"previous week's Sunday", QDateTime(QDate(2026, 3, 8), QTime(10, 0)), "08 Mar 10:00"},
      {"same year", QDateTime(QDate(2026, 1, 2), QTime(23, 59)), "02 Jan 23:59"},
      {"another year", QDateTime(QDate(2025, 12, 31), QTime(7, 0)), "31 Dec 2025, 07:00"},
  };
  for (const auto &r : rows) EXPECT_EQ(chatSeparatorText(r.time, now), QString::fromUtf8(r.text)) << r.what;
  // The same week in another month is not "this week": 1 April seen on 30 March 2026 (both in one
  // week by the count) still shows the date.
  EXPECT_EQ(chatWeekOfYear(QDate(2026, 3, 30)), chatWeekOfYear(QDate(2026, 4, 1)));
  EXPECT_EQ(chatSeparatorText(QDateTime(QDate(2026, 3, 30), QTime(12, 0)), QDateTime(QDate(2026, 4, 1), QTime(12, 0))),
            QStringLiteral("30 Mar 12:00"));
}
