// The plain rules behind the terminal and port-forward windows: what their requests and stored
// records may hold, terminal tab keys, the room around a terminal's rows, and the clipboard notice's
// coordinator.
#include <gtest/gtest.h>

#include "common/terminal_window_args.h"
#include "core_fixture.h"
#include "models/terminal_clipboard_notice.h"

using nlohmann::json;

namespace {

// Each text goes to both parsers, so a row shows where their demands part: a non-empty string id
// is enough for a terminal, while a port forward also needs isRDP as a boolean. Refusal means
// std::invalid_argument; another exception type would escape the lambdas below and fail the test.
TEST(TerminalWindowArgs, RequestsWithoutAUsableIdOrModeAreRefused) {
  struct Case {
    const char *text;
    bool terminalOk;
    bool portForwardOk;
  };
  const Case cases[] = {
      {R"({"id":"123","isRDP":false})", true, true},
      {R"({"id":"123"})", true, false},                 // a port forward needs its mode
      {R"({"id":"123","isRDP":"yes"})", true, false},  // of the right type
      {R"({"id":5,"isRDP":true})", false, false},
      {R"({"id":"","isRDP":true})", false, false},
      {R"({"isRDP":true})", false, false},
      {R"([1,2])", false, false},
      {R"("text")", false, false},
      {R"(null)", false, false},
  };
  for (const auto &c : cases) {
    const json j = json::parse(c.text);
    EXPECT_EQ(([&] {
                try {
                  terminalTabArgsFromJson(j);
                  return true;
                } catch (const std::invalid_argument &) {
                  return false;
                }
              })(),
              c.terminalOk)
        << c.text;
    EXPECT_EQ(([&] {
                try {
                  portForwardArgsFromJson(j);
                  return true;
                } catch (const std::invalid_argument &) {
                  return false;
                }
              })(),
              c.portForwardOk)
        << c.text;
  }
  // Values of another type read as absent; a terminal id must be a real one.
  const auto a = terminalTabArgsFromJson(json::parse(
      R"({"id":"p_1","terminalId":0,"password":7,"forceRelay":true,"connToken":"t","isSharedPassword":"x"})"));
  // The id is the one value that must be right. Around it, terminalId 0, the number 7 as password
  // and the string "x" as a flag are each dropped on their own, without refusing the whole
  // request.
  EXPECT_EQ(a.id, QStringLiteral("p_1"));
  EXPECT_FALSE(a.terminalId);
  EXPECT_FALSE(a.password);
  EXPECT_TRUE(a.forceRelay);
  EXPECT_FALSE(a.isSharedPassword);
  EXPECT_EQ(a.connToken, QStringLiteral("t"));
  EXPECT_EQ(terminalTabArgsFromJson(json::parse(R"({"id":"p","terminalId":7})")).terminalId, 7);
  // 9999999999 does not fit an int. It must read as absent, since a narrowed value would name some
  // other terminal.
  EXPECT_FALSE(terminalTabArgsFromJson(json::parse(R"({"id":"p","terminalId":9999999999})")).terminalId);
}

// A peer id may itself hold underscores. Cut at the first one, "my_peer_id_12" would give "my" and
// "peer_id_12", which is no number; cut at the last, it gives "my_peer_id" and 12.
TEST(TerminalWindowArgs, TabKeysSplitAtTheLastUnderscore) {
  struct Case {
    const char *key;
    std::optional<std::pair<const char *, int>> parsed;
  };
  const Case cases[] = {
      {"123456789_2", std::pair{"123456789", 2}},
      {"my_peer_id_12", std::pair{"my_peer_id", 12}},
      {"peer_-1", std::pair{"peer", -1}},
      {"_3", std::nullopt},      // no peer before the "_"
      {"peer", std::nullopt},    // no "_"
      {"peer_x", std::nullopt},  // no terminal id
      {"peer_", std::nullopt},
  };
  for (const auto &c : cases) {
    const auto got = parseTerminalTabKey(QString::fromLatin1(c.key));
    // This has to be an ASSERT: the lines below read c.parsed without checking it, which is valid
    // only when both sides agree on having a value.
    ASSERT_EQ(got.has_value(), c.parsed.has_value()) << c.key;
    if (!got) continue;
    EXPECT_EQ(got->first, QString::fromLatin1(c.parsed->first)) << c.key;
    EXPECT_EQ(got->second, c.parsed->second) << c.key;
    // The way back must give the same text, so "peer" and -1 become "peer_-1" again.
    EXPECT_EQ(terminalTabKey(got->first, got->second), QString::fromLatin1(c.key));
  }
}

TEST(TerminalWindowArgs, RestoredIdsArePositiveSortedUniqueAndBounded) {
  EXPECT_EQ(restorableTerminalIds(json::parse("[3, 1, 2]"), 32), (std::vector<int>{1, 2, 3}));
  // Only 7 is left: 0 and -4 are not positive, "5", 2.5 and null are not integers, 2147483648 is
  // one past the largest int, and the second 7 is a duplicate.
  EXPECT_EQ(restorableTerminalIds(json::parse(R"([0, -4, "5", 2.5, 7, 7, null, 2147483648])"), 32), (std::vector<int>{7}));
  EXPECT_TRUE(restorableTerminalIds(json::parse(R"({"a":1})"), 32).empty());
  json many = json::array();
  // The ids go in from 100 down to 1, so the order of the steps shows: a limit applied before
  // sorting would keep 69 to 100, while sorting first keeps 1 to 32.
  for (int i = 100; i > 0; --i) many.push_back(i);
  const auto kept = restorableTerminalIds(many, 32);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front(), 1);
  EXPECT_EQ(kept.back(), 32);
}

// A record counts as a whole or not at all: in the row with [1,"h",2] followed by an object, the
// good first rule is lost with the bad second one. Text that is not JSON gives no value instead of
// an exception.
TEST(TerminalWindowArgs, PortForwardRulesComeOnlyFromAWellFormedRecord) {
  struct Case {
    const char *record;
    // An empty list and no value are different answers: "port_forwards":[] is a valid record with
    // no rules, while a missing or malformed field gives std::nullopt.
    std::optional<std::vector<PortForwardRule>> rules;
  };
  const Case cases[] = {
      {R"({"port_forwards":[[8080,"localhost",80],[0,"10.0.0.2",65535]]})",
       std::vector<PortForwardRule>{{8080, QStringLiteral("localhost"), 80}, {0, QStringLiteral("10.0.0.2"), 65535}}},
      {R"({"port_forwards":[]})", std::vector<PortForwardRule>{}},
      {R"({"alias":"x"})", std::nullopt},
      {R"({"port_forwards":"8080"})", std::nullopt},
      {R"({"port_forwards":[[8080,"localhost"]]})", std::nullopt},
      {R"({"port_forwards":[[8080,"localhost",80,1]]})", std::nullopt},
      {R"({"port_forwards":[["8080","localhost",80]]})", std::nullopt},
      {R"({"port_forwards":[[8080,5,80]]})", std::nullopt},
      {R"({"port_forwards":[[70000,"h",80]]})", std::nullopt},
      {R"({"port_forwards":[[1,"h",2],{"a":1}]})", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(portForwardRulesFromRecord(c.record), c.rules) << c.record;
}

TEST(TerminalWindowArgs, PortFieldsHoldOnlyNumbersUpTo65535WithoutLeadingZeros) {
  for (const char *ok : {"0", "7", "80", "8080", "65535", "10000"})
    EXPECT_TRUE(isPortFieldText(QString::fromLatin1(ok))) << ok;
  // "65536" is the first number past the range, and "99999" shows that five digits alone are not
  // enough. "0080" and "00" fail for their leading zero, though "0" by itself is accepted above.
  for (const char *bad : {"", "65536", "0080", "00", "-1", "1e3", " 80", "99999"})
    EXPECT_FALSE(isPortFieldText(QString::fromLatin1(bad))) << bad;
}

// The height left after the last whole row is split evenly between top and bottom; the sides stay
// at 5. Unusable input falls back to 5, 2, 5, 2, which is also the result for 480 and 17, so the
// two rows with a cell of 16 are the ones that prove the calculation.
TEST(TerminalWindowArgs, WholeRowsAreCentredVertically) {
  struct Case {
    double height;
    std::optional<double> cell;
    QMarginsF padding;
  };
  // NaN compares false with every number, so a plain "less than or equal to zero" check lets it
  // through. It gets a row for the height and one for the cell.
  const double nan = std::nan("");
  const Case cases[] = {
      {480, 17, {5, 2, 5, 2}},      // 28 rows, 4 px left over
      {480, 16, {5, 0, 5, 0}},      // exactly 30 rows
      {485, 16, {5, 2.5, 5, 2.5}},  // 30 rows, 5 px left over
      {480, std::nullopt, {5, 2, 5, 2}},
      {10, 17, {5, 2, 5, 2}},  // no whole row
      {0, 17, {5, 2, 5, 2}},
      {nan, 17, {5, 2, 5, 2}},
      {480, nan, {5, 2, 5, 2}},
      {480, -3, {5, 2, 5, 2}},
      {std::numeric_limits<double>::infinity(), 17, {5, 2, 5, 2}},
  };
  for (const auto &c : cases) {
    const QMarginsF got = terminalPadding(c.height, c.cell);
    EXPECT_EQ(got, c.padding) << c.height << " / " << c.cell.value_or(-1);
  }
}

// ---- the notice's coordinator ----

using NoticeSource = TerminalClipboardNoticeSource;
using Notices = TerminalClipboardNoticeCoordinator<NoticeSource>;

TEST(TerminalClipboardNotice, OneNoticeStandsForTheNewestWriteAndKeepsItsKind) {
  const NoticeSource a{QStringLiteral("p"), QStringLiteral("p_1"), 1};
  const NoticeSource b{QStringLiteral("p"), QStringLiteral("p_2"), 2};
  auto yes = [](const NoticeSource &) { return true; };
  auto no = [](const NoticeSource &) { return false; };

  struct Step {
    const char *what;
    std::function<bool(const NoticeSource &)> mayWrite;
    // Empty means the user has not decided, "Y" allowed and "N" denied.
    QString option;
    NoticeSource source;
    QString text;
    // True only when a new notice has to be put up. A write that merely replaces the text of the
    // open notice returns nothing, though it was accepted.
    bool returned;      // a request to show came back
    bool showing;       // afterwards
    QString current;    // afterwards, the text the notice stands for
    bool asks;          // afterwards, the kind of the notice
  };
  Notices n;
  int notified = 0;
  n.addListener([&] { ++notified; });
  const Step steps[] = {
      {"a write that may not happen shows nothing", no, QString(), a, QStringLiteral("x"), false, false, QString(), false},
      {"a denied option shows nothing", yes, QStringLiteral("N"), a, QStringLiteral("x"), false, false, QString(), false},
      {"an unknown option shows nothing", yes, QStringLiteral("maybe"), a, QStringLiteral("x"), false, false, QString(), false},
      {"the first undecided write asks", yes, QString(), a, QStringLiteral("one"), true, true, QStringLiteral("one"), true},
      {"a second write replaces the text, no second notice", yes, QString(), b, QStringLiteral("two"), false, true,
       QStringLiteral("two"), true},
      {"a retry-type write keeps the consent labels", yes, QStringLiteral("Y"), a, QStringLiteral("three"), false, true,
       QStringLiteral("three"), true},
  };
  // The rows share one coordinator and build on each other, so their order matters. The last row's
  // "Y" would give a retry notice by itself, but the notice already open asks for consent and
  // keeps that kind.
  for (const auto &s : steps) {
    const auto r = n.recordBlocked(s.mayWrite, s.option, s.source, s.text);
    EXPECT_EQ(r.has_value(), s.returned) << s.what;
    EXPECT_EQ(n.isShowing(), s.showing) << s.what;
    EXPECT_EQ(n.current() ? n.current()->text : QString(), s.current) << s.what;
    if (n.current()) {
      EXPECT_EQ(n.current()->asksPermission, s.asks) << s.what;
    }
  }
  EXPECT_GE(notified, 3);
  // The newest write, "three", came from a. The earlier one from b was replaced, so b no longer
  // has a notice.
  EXPECT_TRUE(n.currentForSource(a));
  EXPECT_FALSE(n.currentForSource(b));

  // While an action runs, a further write is dropped and a second claim gets nothing.
  ASSERT_TRUE(n.claimCurrentAction());
  EXPECT_TRUE(n.isBusy());
  EXPECT_FALSE(n.claimCurrentAction());
  EXPECT_FALSE(n.recordBlocked(yes, QString(), b, QStringLiteral("dropped")));
  // An empty result alone does not prove the drop, because a replacing write returns nothing too;
  // the unchanged text does.
  EXPECT_EQ(n.current()->text, QStringLiteral("three"));
  // Releasing the action ends the busy state but leaves the notice up, which is why beginClose()
  // can still succeed next.
  n.releaseAction();
  EXPECT_FALSE(n.isBusy());
  // Closing: busy until the notice reports its close, then all clear (without a notification).
  EXPECT_TRUE(n.beginClose());
  EXPECT_TRUE(n.isBusy());
  const int before = notified;
  n.clear();
  EXPECT_EQ(notified, before);
  EXPECT_FALSE(n.isShowing());
  EXPECT_FALSE(n.current());
  EXPECT_FALSE(n.beginClose());
  EXPECT_FALSE(n.claimCurrentAction());
  n.releaseAction();  // harmless when idle

  // With the option "Y" (the clipboard refused an allowed write) the notice offers a retry.
  const auto retry = n.recordBlocked(yes, QStringLiteral("Y"), b, QStringLiteral("again"));
  // That a request comes back also shows that clear() ended the busy state, since a busy
  // coordinator would have dropped this write.
  ASSERT_TRUE(retry);
  // No notice is open now, so "Y" decides the kind, unlike in the last row of the steps above.
  EXPECT_FALSE(retry->asksPermission);
}

TEST(TerminalClipboardNotice, AWindowTakesRequestsWhenItMayAskOrTheUserAllowed) {
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, QString()));
  // A window that may ask takes the request even after a denial; with "N", recordBlocked() then
  // shows nothing.
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, QStringLiteral("N")));
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(false, QStringLiteral("Y")));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, QString()));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, QStringLiteral("N")));
}

}  // namespace
