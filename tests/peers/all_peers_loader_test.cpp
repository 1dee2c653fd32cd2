// The ID field's loader against the stand-in core: first load, merges, debounced online queries.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "log.h"
#include "models/all_peers_loader.h"
#include "models/native_model.h"
#include "models/peer_events.h"

using nlohmann::json;

namespace {

json loadEvent(const std::vector<std::string> &ids, const std::string &recentIds = "") {
  json list = json::array();
  for (const auto &id : ids) list.push_back({{"id", id}});
  json event{{"name", "load"}, {"peers", list.dump()}};
  if (!recentIds.empty()) event["ids"] = recentIds;
  return event;
}

QList<Peer> suggestions(int n) {
  QList<Peer> out;
  for (int i = 0; i < n; ++i) out << Peer::fromId(QStringLiteral("s%1").arg(i));
  return out;
}

QString ids(const QList<Peer> &peers) {
  QStringList out;
  for (const Peer &p : peers) out << p.id + (p.online ? QStringLiteral("+") : QString());
  return out.join(u',');
}

class AllPeersLoaderTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    loader.setSources({&recent, &lan, [this] { return abPeers; }, [this] { return groupPeers; }});
    loader.debounceMs = 30;
    loader.init();
  }

  size_t queries() { return core().callsOf("query_onlines").size(); }

  cv::WindowContext context;
  Peers recent{kRecentPeerList};
  Peers lan{kLanPeerList};
  QList<Peer> abPeers, groupPeers;
  AllPeersLoader loader{context};
};

}  // namespace

TEST_F(AllPeersLoaderTest, FirstLoadAsksForEmptyListsAndMergesEverySource) {
  recent.onLoadEvent(loadEvent({"r1"}, "r1,r9"));  // a list change merges at once
  EXPECT_TRUE(loader.loaded());
  core().clearCalls();
  // Already loaded: the first focus asks for nothing more.
  cvtest::await(loader.getAllPeers());
  EXPECT_TRUE(core().callsOf("main_load_lan_peers").empty());

  AllPeersLoader fresh(context);
  fresh.setSources({&recent, &lan, [this] { return abPeers; }, {}});
  fresh.init();
  abPeers = {Peer::fromId(QStringLiteral("a1"))};
  QSignalSpy changed(&fresh, &AllPeersLoader::changed);
  cvtest::await(fresh.getAllPeers());
  EXPECT_TRUE(fresh.loaded());
  EXPECT_FALSE(fresh.loading());
  EXPECT_EQ(core().callsOf("main_load_recent_peers").size(), 0u);  // recent list already filled
  EXPECT_EQ(core().callsOf("main_load_lan_peers").size(), 1u);
  EXPECT_EQ(ids(fresh.peers()), QStringLiteral("a1,r1,r9"));
  EXPECT_EQ(changed.count(), 1);

  lan.onLoadEvent(loadEvent({"l1", "a1"}));
  EXPECT_EQ(ids(fresh.peers()), QStringLiteral("a1,l1,r1,r9"));
}

TEST_F(AllPeersLoaderTest, QueriesAreDebouncedCappedAndNotRepeatedTooSoon) {
  // "Soon" is longer than any busy machine takes between the two queries below.
  loader.requeryAfterMs = 600000;
  loader.queryOnlines(suggestions(3));
  loader.queryOnlines(suggestions(25));  // replaces the pending query
  ASSERT_TRUE(cvtest::waitUntil([&] { return queries() == 1; }));
  const json sent = core().callsOf("query_onlines").at(0)["ids"];
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent.front(), "s0");
  EXPECT_EQ(sent.back(), "s19");

  // The same ids again soon after: nothing goes out.
  cvtest::settle();  // the core's reply is in
  loader.queryOnlines(suggestions(21));  // the same first 20
  EXPECT_FALSE(loader.queryPending());
  cvtest::settle();
  EXPECT_EQ(queries(), 1u);

  // Once the window has passed, the same ids are asked again.
  loader.requeryAfterMs = 0;
  loader.queryOnlines(suggestions(20));
  ASSERT_TRUE(cvtest::waitUntil([&] { return queries() == 2; }));

  // No ids: a pending query is dropped.
  loader.queryOnlines(suggestions(2));
  EXPECT_TRUE(loader.queryPending());
  loader.queryOnlines({Peer()});
  EXPECT_FALSE(loader.queryPending());
  cvtest::settle();
  EXPECT_EQ(queries(), 2u);
}

TEST_F(AllPeersLoaderTest, FailedQueriesAreLoggedAndSentAgainNextTime) {
  QStringList lines;
  const int sink = cv::addLogSink([&](const QString &l) { lines << l; });
  core().script("query_onlines", {{"error", {{"code", "x"}, {"message", "offline core"}}}, {"once", true}});
  loader.queryOnlines(suggestions(2));
  ASSERT_TRUE(cvtest::waitUntil([&] { return lines.join(u'\n').contains(QStringLiteral("offline core")); }));
  EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("query autocomplete online state failed: ")));
  loader.queryOnlines(suggestions(2));
  ASSERT_TRUE(cvtest::waitUntil([&] { return queries() == 2; }));
  cv::removeLogSink(sink);
}

TEST_F(AllPeersLoaderTest, OnlineAnswersMarkMergedAndShownPeers) {
  abPeers = {Peer::fromId(QStringLiteral("s0")), Peer::fromId(QStringLiteral("s1"))};
  loader.mergeAllPeers();
  loader.queryOnlines(suggestions(3));
  QSignalSpy changed(&loader, &AllPeersLoader::changed);

  // Answers arrive through the handler registered under the loader's tag.
  GlobalEventHandler handler;
  registerAllPeersLoaderEventHandler(loader, [&](const QString &name, const QString &tag, GlobalEventHandler h) {
    EXPECT_EQ(name, QStringLiteral("callback_query_onlines"));
    EXPECT_EQ(tag, QStringLiteral("AllPeersLoader"));
    handler = std::move(h);
    return true;
  });
  handler({{"onlines", "s1,s2"}, {"offlines", "s0"}});
  EXPECT_EQ(ids(loader.peers()), QStringLiteral("s0,s1+"));
  EXPECT_EQ(ids(loader.shownOptions()), QStringLiteral("s0,s1+,s2+"));
  EXPECT_EQ(changed.count(), 1);

  loader.onOnlineEvent({{"onlines", "s1"}, {"offlines", 3}});  // nothing new; a bad member is empty
  EXPECT_EQ(changed.count(), 1);
  loader.onOnlineEvent({{"onlines", ""}, {"offlines", "s1,s2"}});
  EXPECT_EQ(ids(loader.shownOptions()), QStringLiteral("s0,s1,s2"));
  EXPECT_EQ(changed.count(), 2);

  // A later merge applies the last answer to the new records.
  loader.onOnlineEvent({{"onlines", "s0"}, {"offlines", ""}});
  abPeers.append(Peer::fromId(QStringLiteral("s5")));
  loader.mergeAllPeers();
  EXPECT_EQ(ids(loader.peers()), QStringLiteral("s0+,s1,s5"));
}

// A list too long to merge on the window's thread is merged beside it: what it holds at the end is
// the same merge, with an online answer that came meanwhile applied, and only the latest merge counts.
TEST_F(AllPeersLoaderTest, ALongListIsMergedBesideTheWindowWithWhatCameMeanwhile) {
  const int n = int(AllPeersLoader::kInlineMergePeers) + 1000;
  for (int i = 0; i < n; ++i) abPeers << Peer::fromId(QStringLiteral("a%1").arg(i));
  abPeers << Peer::fromId(QStringLiteral("a7"));  // the same id again: merged into the first
  groupPeers = {Peer::fromId(QStringLiteral("a3")), Peer::fromId(QStringLiteral("g0"))};
  loader.mergeAllPeers();
  abPeers << Peer::fromId(QStringLiteral("late"));
  loader.mergeAllPeers();                                          // takes the place of the first
  loader.onOnlineEvent({{"onlines", "a5,g0"}, {"offlines", ""}});  // before the merge is done
  ASSERT_TRUE(cvtest::waitUntil([&] { return loader.loaded() && loader.peers().size() == n + 2; }));
  const QList<Peer> &merged = loader.peers();
  EXPECT_EQ(merged[0].id, QStringLiteral("a0"));
  EXPECT_EQ(merged[n - 1].id, QStringLiteral("a%1").arg(n - 1));
  EXPECT_EQ(merged[n].id, QStringLiteral("late"));
  EXPECT_EQ(merged[n + 1].id, QStringLiteral("g0"));
  EXPECT_TRUE(merged[5].online);
  EXPECT_TRUE(merged[n + 1].online);
  EXPECT_FALSE(merged[6].online);
  EXPECT_EQ(autocompleteOptions(loader.snapshot(), QStringLiteral("late"), true).size(), 1) << "prepared for matching";
  // The first merge's result, whenever it came, is not what stays.
  cvtest::settle();
  EXPECT_EQ(loader.peers().size(), n + 2);
}

TEST_F(AllPeersLoaderTest, AfterClearNothingReachesTheLoader) {
  loader.mergeAllPeers();
  loader.queryOnlines(suggestions(2));  // pending when cleared
  loader.clear();
  QSignalSpy changed(&loader, &AllPeersLoader::changed);
  recent.onLoadEvent(loadEvent({"late"}));
  loader.onOnlineEvent({{"onlines", "s0"}, {"offlines", ""}});
  loader.queryOnlines(suggestions(2));
  EXPECT_FALSE(loader.queryPending());
  cvtest::settle();
  EXPECT_EQ(queries(), 0u);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(loader.peers().isEmpty());
  EXPECT_TRUE(loader.shownOptions().isEmpty());

  loader.init();  // live again
  recent.onLoadEvent(loadEvent({"again"}));
  EXPECT_EQ(ids(loader.peers()), QStringLiteral("again"));
}
