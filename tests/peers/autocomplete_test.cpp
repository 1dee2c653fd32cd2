// The ID field's suggestions: one merged list, matched against the typed text in list order.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "models/autocomplete_peers.h"

using nlohmann::json;

namespace {

// An empty id gives the blank record that the tests below expect to be passed over.
Peer peer(const char *id, const char *alias = "", const char *user = "", const char *host = "", bool online = false) {
  Peer p = Peer::fromId(QString::fromUtf8(id));
  p.alias = QString::fromUtf8(alias);
  p.username = QString::fromUtf8(user);
  p.hostname = QString::fromUtf8(host);
  p.online = online;
  return p;
}

// Joining in list order lets one string comparison check order, count and duplicates together; an
// empty list gives an empty string.
QString suggestionIds(const QList<Peer> &peers) {
  QStringList out;
  for (const Peer &p : peers) out << p.id;
  return out.join(u',');
}

}  // namespace

TEST(Autocomplete, MergeKeepsTheFirstRecordOfEachIdAndCombinesOnlineFlags) {
  const QList<Peer> ab{peer("A", "Office"), peer(""), peer("B")};
  const QList<Peer> group{peer("G", "", "owner"), peer("B", "group copy")};
  const QList<Peer> lan{peer("A", "lan copy", "", "", true), peer("L")};
  const QList<Peer> recent{peer("R"), peer("G", "", "", "", true)};
  // By the time these ids are merged, the lists have given A,B,G,L,R. The empty id is skipped, A
  // is already there, X is added once although listed twice, and R2 comes last.
  const QStringList recentIds{QString(), QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("X"),
                              QStringLiteral("R2")};

  const QList<Peer> merged = mergeAutocompletePeers(ab, group, lan, recent, recentIds);
  EXPECT_EQ(suggestionIds(merged), QStringLiteral("A,B,G,L,R,X,R2"));
  EXPECT_EQ(merged[0].alias, QStringLiteral("Office"));  // the address-book record wins
  EXPECT_TRUE(merged[0].online);                          // online somewhere: online here
  // G is offline in the group list and online in the recent one: the later duplicate adds its
  // flag, while the group record keeps its place and its username.
  EXPECT_TRUE(merged[2].online);
  EXPECT_EQ(merged[2].username, QStringLiteral("owner"));
  EXPECT_FALSE(merged[1].online);
  EXPECT_EQ(merged[5], Peer::fromId(QStringLiteral("X")));  // a recent id without a record
}

// Neither the blank record nor the second "3" may use up one of the twenty places. The 27 entries
// hold 25 distinct ids, so the query runs from 0 to 19; if both were counted, it would end at 17.
TEST(Autocomplete, OnlineQueriesAskForAtMostTwentyDistinctIds) {
  QList<Peer> suggestions{peer("")};
  for (int i = 0; i < 25; ++i) {
    suggestions << Peer::fromId(QString::number(i));
    if (i == 3) suggestions << Peer::fromId(QStringLiteral("3"));
  }
  const QStringList query = autocompleteOnlineQueryIds(suggestions);
  ASSERT_EQ(query.size(), 20);
  EXPECT_EQ(query.first(), QStringLiteral("0"));
  EXPECT_EQ(query.last(), QStringLiteral("19"));
  EXPECT_EQ(query.count(QStringLiteral("3")), 1);
}

TEST(Autocomplete, OnlineAnswersSetOnlyTheIdsTheyName) {
  EXPECT_EQ(splitPeerIds("a,,b"), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  // An empty string, a number and a null all give an empty set, so a malformed answer names no
  // peer.
  EXPECT_TRUE(splitPeerIds("").isEmpty());
  EXPECT_TRUE(splitPeerIds(5).isEmpty());
  EXPECT_TRUE(splitPeerIds(json()).isEmpty());

  QList<Peer> peers{peer("on"), peer("off", "", "", "", true), peer("both"), peer("neither", "", "", "", true)};
  const QSet<QString> online{QStringLiteral("on"), QStringLiteral("both")};
  const QSet<QString> offline{QStringLiteral("off"), QStringLiteral("both")};
  // The result tells whether any flag changed. Here "on" and "both" go online and "off" goes
  // offline; an id named in both sets counts as online.
  EXPECT_TRUE(updateAutocompletePeerOnlineStates(peers, online, offline));
  EXPECT_TRUE(peers[0].online);
  EXPECT_FALSE(peers[1].online);
  EXPECT_TRUE(peers[2].online);
  EXPECT_TRUE(peers[3].online);  // named in neither: unchanged
  // The same answer again finds every flag already set, so it reports no change.
  EXPECT_FALSE(updateAutocompletePeerOnlineStates(peers, online, offline));
  EXPECT_FALSE(updateAutocompletePeerOnlineStates(peers, splitPeerIds(""), {}));
}

TEST(Autocomplete, TypedTextMatchesIdUserHostOrAliasInListOrder) {
  const AutocompleteSnapshot snapshot({
      peer("123456789", "Office", "Ana", "DESK-1"),
      peer("987654321", "", "bob", "laptop"),
      peer("abc def", "", "", "Server"),
      peer("1234", "", "ana b", ""),
  });
  // Each row lists the expected ids in snapshot order. Blanks are dropped only when what remains
  // is a number: "4 3" becomes "43", found inside 987654321, while "c d" keeps its blank and
  // matches the id "abc def".
  const struct {
    const char *typed, *expect;
  } cases[] = {
      {"123 456", "123456789"},  // a grouped number is searched without its blanks
      {"123", "123456789,1234"},
      {"OFF", "123456789"},  // matching ignores case
      {"desk", "123456789"},
      {"ana", "123456789,1234"},
      {"ana b", "1234"},           // not a number: searched as typed, blank included
      {"c d", "abc def"},
      {"-1", "123456789"},         // a signed number still matches text ("desk-1")
      {"4 3", "987654321"},        // searched as "43"
      {"zz", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    const QString typed = QString::fromUtf8(c.typed);
    // Passing true means the lists are loaded, so "zz" gives an empty list and not the loading
    // placeholder.
    EXPECT_EQ(suggestionIds(autocompleteOptions(snapshot, typed, true)), QString::fromUtf8(c.expect)) << c.typed;
  }
}

TEST(Autocomplete, NothingMergedYetShowsOneLoadingPlaceholder) {
  const AutocompleteSnapshot empty;
  // The placeholder needs all three: an empty snapshot, typed text and a load not yet finished.
  // The two checks at the end each change one of the last two and get an empty list.
  const QList<Peer> loading = autocompleteOptions(empty, QStringLiteral("12"), false);
  ASSERT_EQ(loading.size(), 1);
  EXPECT_EQ(loading[0], Peer());
  EXPECT_TRUE(autocompleteOptions(empty, QStringLiteral("12"), true).isEmpty());
  EXPECT_TRUE(autocompleteOptions(empty, QString(), false).isEmpty());
}
