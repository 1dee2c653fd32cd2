// The rules behind the security dialogs: new IDs, whitelist entries, the PIN wait and the
// trusted-device list with its selection.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include "common/security_rules.h"
#include "core_fixture.h"
#include "models/trusted_devices.h"

namespace {

// The failing names are compared as a whole list, so their order counts: first letter, then
// length, then allowed characters, as idChangeRules() gives the rules. An empty text fails all
// three, although it holds no forbidden character. Both ends of the length range are tried from
// inside and outside, with 5, 6, 16 and 17 characters.
TEST(IdRules, NamesTheFailingRulesInOrder) {
  const auto rules = idChangeRules();
  const QString first = QStringLiteral("starts with a letter"), length = QStringLiteral("length 6 to 16"),
                allowed = QStringLiteral("allowed characters");
  struct Case {
    QString text;
    QStringList failing;
  };
  const Case cases[] = {
      {QString(), {first, length, allowed}},
      {QStringLiteral("abc12"), {length}},                  // five allowed characters
      {QStringLiteral("1abcdef"), {first}},                 // seven, starting with a digit
      {QStringLiteral("abc.def"), {allowed}},               // seven with a full stop
      {QStringLiteral("abcdef"), {}},                       // exactly six
      {QStringLiteral("a_b-c0123456789z"), {}},             // exactly sixteen
      {QStringLiteral("a_b-c0123456789zz"), {length}},      // seventeen
      {QStringLiteral("Äbcdefg"), {first, allowed}},        // letters beyond ASCII count for neither
  };
  for (const Case &c : cases) EXPECT_EQ(failingIdRuleNames(rules, c.text), c.failing) << c.text.toStdString();
  // Names go through the translation.
  const auto translated = idChangeRules([](const QString &t) -> QString { return QStringLiteral("<") + t + QStringLiteral(">"); });
  // Index 1 is the length rule, which relies on the order shown in the table above. The callback
  // receives the full name, numbers included, so a translation has to cover "length 6 to 16" as
  // one text.
  EXPECT_EQ(translated[1]->name(), QStringLiteral("<length 6 to 16>"));
}

TEST(WhitelistRules, IpEntries) {
  struct Case {
    const char *entry;
    bool valid;
  };
  const Case cases[] = {
      {"192.168.1.1", true},      {"0.0.0.0", true},          {"255.255.255.255", true},
      {"10.0.0.0/8", true},       {"10.0.0.1/32", true},      {"010.0.0.1", false},
      {"10.0.0.1/0", false},      {"10.0.0.1/33", false},     {"256.1.1.1", false},
      {"1.2.3", false},           {"", false},                {"a.b.c.d", false},
      {"2001:db8:0:0:0:0:0:1", true}, {"2001:db8::1", true},  {"::", true},
      {"::1/128", true},          {"fe80::/10", true},        {"2001:db8::1/0", false},
      {"2001:db8::1/129", false}, {"1:2:3:4:5:6:7", false},   {"12345::1", true},  // a run of digits before "::" as before
      {"g::1", false},            {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const Case &c : cases) EXPECT_EQ(isWhitelistIp(QString::fromUtf8(c.entry)), c.valid) << c.entry;
}

// The entry looks like the start of an IPv6 address until its end, where a single ":1" makes it
// invalid, so a matcher that retries from many positions would show its cost here. The refusal is
// checked for both lengths in all builds; the time is left out of sanitized builds, whose
// instrumentation slows the code.
TEST(WhitelistRules, LongRunsOfHexDigitsAreCheckedQuickly) {
  for (int digits : {30, 10000}) {
    const QString entry = QString(digits, QLatin1Char('a')) + QStringLiteral(":1");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(isWhitelistIp(entry));
    if (!cvtest::kSanitizedBuild) {
      // Checking that takes time growing with the square of the digits takes seconds for 10,000;
      // a linear check is far below this bound also on a busy machine.
      EXPECT_LT(timer.elapsed(), 500) << digits << " hex digits";
    }
  }
}

TEST(WhitelistRules, WhatOkStores) {
  // A row sets either stored or invalid and leaves the other null. An empty invalid text is not
  // the same as null: it means that the entry refused is itself empty, as after a trailing comma
  // in the IP list.
  struct Case {
    const char *name;
    WhitelistKind kind;
    const char *typed;
    // What is stored when no entry is left: an empty text in one setup, a lone comma in the other.
    // The ID list drops empty entries, so ",;," also ends up as this form, whereas the IP list
    // reports them.
    const char *emptyForm;
    const char *stored;   // when accepted
    const char *invalid;  // the entry named otherwise
  };
  const Case cases[] = {
      {"mixed separators keep the order and duplicates", WhitelistKind::ip, " 1.1.1.1, 2.2.2.2;3.3.3.3\n1.1.1.1  4.4.4.4/24 ", "",
       "1.1.1.1,2.2.2.2,3.3.3.3,1.1.1.1,4.4.4.4/24", nullptr},
      {"trailing comma in the IP list", WhitelistKind::ip, "1.1.1.1,", "", nullptr, ""},
      {"leading semicolon in the IP list", WhitelistKind::ip, ";1.1.1.1", "", nullptr, ""},
      {"first bad IP named", WhitelistKind::ip, "1.1.1.1 300.1.1.1 x", "", nullptr, "300.1.1.1"},
      {"trailing comma in the ID list", WhitelistKind::id, "abc123,", "", "abc123", nullptr},
      {"ID wildcards", WhitelistKind::id, "abc*, 12 3", "", "abc*,12,3", nullptr},
      {"empty, normal build", WhitelistKind::ip, "  \n ", "", "", nullptr},
      {"empty, custom client", WhitelistKind::id, "", ",", ",", nullptr},
      {"only separators in the ID list", WhitelistKind::id, ",;,", ",", ",", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const WhitelistCheck check =
        checkWhitelistText(c.kind, QString::fromUtf8(c.typed), QString::fromUtf8(c.emptyForm));
    if (c.invalid) {
      // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it
      // holds nothing.
      ASSERT_TRUE(check.invalidEntry);
      EXPECT_EQ(*check.invalidEntry, QString::fromUtf8(c.invalid));
    } else {
      EXPECT_FALSE(check.invalidEntry);
      EXPECT_EQ(check.value, QString::fromUtf8(c.stored));
    }
  }
  // An ID with a control character is refused, whatever else it holds.
  const WhitelistCheck control = checkWhitelistText(WhitelistKind::id, QStringLiteral("ok1 bad\u0085x"), {});
  ASSERT_TRUE(control.invalidEntry);
  // U+0085 counts as white space in Unicode. Were the text split there, "bad" and "x" would both
  // pass as IDs, so the entry has to come back whole, with the control character inside.
  EXPECT_EQ(*control.invalidEntry, QStringLiteral("bad\u0085x"));
  EXPECT_TRUE(isWhitelistId(QStringLiteral("名前-1")));
  // The shown form: one entry a line; the empty form shows nothing.
  EXPECT_EQ(whitelistShownText(QStringLiteral("a,b"), QString()), QStringLiteral("a\nb"));
  // Without a matching empty form, a lone comma is two empty entries, shown as one line break. The
  // next line passes the comma as the empty form, and the same stored text shows nothing.
  EXPECT_EQ(whitelistShownText(QStringLiteral(","), QString()), QStringLiteral("\n"));
  EXPECT_EQ(whitelistShownText(QStringLiteral(","), QStringLiteral(",")), QString());
}

// The wait starts at 1000 ms after the first failure and doubles until the cap: the sixth would
// give 32000 and is held at 30000. The huge count below makes sure the cap also holds where plain
// doubling would long have overflowed an int.
TEST(UnlockPinRules, EachWrongTryWaitsLonger) {
  const int expected[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int failures = 0; failures < 8; ++failures) EXPECT_EQ(unlockPinRetryDelayMs(failures), expected[failures]) << failures;
  EXPECT_EQ(unlockPinRetryDelayMs(1000000), 30000);
}

// Time is passed in, so the result does not depend on the clock. A device lasts 90 days and the
// rest is rounded to the nearest day: after 89 days and 18 hours a quarter day is left, giving 0;
// after 89 days and 6 hours three quarters are left, giving 1. Past the end it stays at 0 instead
// of going negative.
TEST(TrustedDevices, DaysRemaining) {
  const qint64 now = 1'800'000'000'000LL, day = 86'400'000LL, hour = 3'600'000LL;
  struct Case {
    qint64 ago;
    const char *days;
  };
  const Case cases[] = {
      {90 * day, "0"}, {100 * day, "0"}, {89 * day + 18 * hour, "0"}, {89 * day + 6 * hour, "1"},
      {6 * hour, "90"}, {0, "90"},
  };
  for (const Case &c : cases) EXPECT_EQ(daysRemaining(now - c.ago, now), QString::fromUtf8(c.days)) << c.ago;
}

TEST(TrustedDevices, ReadsUntilTheFirstBadEntryNewestFirst) {
  struct Case {
    const char *name;
    const char *text;
    QStringList ids;
    bool complete;
  };
  // Reading stops at the first bad entry: in the third row "c" is well formed but comes after the
  // broken "b", so just "a" remains. Hardware ID bytes run up to 255, and 256 is refused.
  const Case cases[] = {
      {"none", "", {}, true},
      {"sorted newest first",
       R"([{"hwid":[1],"time":5,"id":"a","name":"","platform":"Linux"},{"hwid":[2,255],"time":9,"id":"b","name":"n","platform":"Windows"}])",
       {QStringLiteral("b"), QStringLiteral("a")}, true},
      {"a missing member stops the reading",
       R"([{"hwid":[1],"time":5,"id":"a","name":"","platform":""},{"hwid":[2],"time":6,"id":"b","name":""},{"hwid":[3],"time":7,"id":"c","name":"","platform":""}])",
       {QStringLiteral("a")}, false},
      {"a byte out of range", R"([{"hwid":[256],"time":5,"id":"a","name":"","platform":""}])", {}, false},
      {"a text time", R"([{"hwid":[1],"time":"5","id":"a","name":"","platform":""}])", {}, false},
      {"no list", R"({"hwid":[1]})", {}, false},
      {"unparsable", "[{", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TrustedDeviceList list = parseTrustedDevices(QString::fromUtf8(c.text));
    QStringList ids;
    for (const auto &d : list.devices) ids << d.id;
    EXPECT_EQ(ids, c.ids);
    // The IDs alone cannot tell an empty list from one whose first entry failed; this flag does.
    // An empty text counts as complete.
    EXPECT_EQ(list.complete, c.complete);
  }
}

TEST(TrustedDevices, SelectionAndSelectAll) {
  // The times 3, 2, 1 are already newest first, so sorting leaves a, b, c in rows 0, 1, 2, which
  // the row numbers below rely on.
  TrustedDeviceList list = parseTrustedDevices(QStringLiteral(
      R"([{"hwid":[1],"time":3,"id":"a","name":"","platform":""},{"hwid":[2],"time":2,"id":"b","name":"","platform":""},)"
      R"({"hwid":[3,200],"time":1,"id":"c","name":"","platform":""}])"));
  TrustedDeviceTableModel model(list, {});
  QSignalSpy changed(&model, &TrustedDeviceTableModel::selectionChanged);
  EXPECT_FALSE(model.allSelected());
  model.setChecked(2, true);
  model.setChecked(0, true);
  model.setChecked(2, true);  // checked again: moved to the end, not listed twice
  // The selection follows the order of checking, not of rows. Checking rows 2, 0, 2 leaves a
  // before c; 200 is the byte 0xc8.
  EXPECT_EQ(model.selection(), (QList<QByteArray>{QByteArray("\x01", 1), QByteArray("\x03\xc8", 2)}));
  EXPECT_FALSE(model.allSelected());
  model.setChecked(1, true);
  EXPECT_TRUE(model.allSelected()) << "every row chosen by hand";
  EXPECT_EQ(model.index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  model.setChecked(0, false);
  EXPECT_FALSE(model.allSelected());
  // After a, c, b were chosen and a was unchecked, c and b remain in that order. Bytes are written
  // as unsigned numbers, so 0xc8 becomes 200 and not -56.
  EXPECT_EQ(model.selectionJson(), QStringLiteral("[[3,200],[2]]"));
  model.selectAll(true);
  EXPECT_EQ(model.selection().size(), 3);
  model.selectAll(false);
  EXPECT_TRUE(model.selection().isEmpty());
  // Seven calls have changed the selection up to here: five to setChecked and two to selectAll. A
  // lower bound leaves room for extra signals.
  EXPECT_GE(changed.count(), 7);
  model.setChecked(1, true);
  model.removeSelected(false);
  ASSERT_EQ(model.rowCount(), 2);
  // With b gone, c moves up from row 2 to row 1; column 2 shows the ID. The selection has to be
  // emptied too, or it would still name a removed device.
  EXPECT_EQ(model.index(1, 2).data().toString(), QStringLiteral("c"));
  EXPECT_TRUE(model.selection().isEmpty());
}

}  // namespace
