// A peers view's rows and its online queries: the poller's rules on a fake clock, the filter, sort
// and search of matchPeers, the stored card layout, and the item model's resets and row-level
// online updates.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "models/online_poller.h"
#include "models/peer_panel_state.h"
#include "models/peer_view_model.h"

using nlohmann::json;

namespace {

// Only the fields that the search, the sorts and the online mark look at are filled in; the rest
// stay at their defaults.
Peer viewPeer(const QString &id, const QString &host = {}, const QString &user = {}, bool online = false) {
  Peer p = Peer::fromId(id);
  p.hostname = host;
  p.username = user;
  p.online = online;
  return p;
}

QStringList viewIds(const QList<Peer> &peers) {
  QStringList out;
  for (const Peer &p : peers) out << p.id;
  return out;
}

// Drives a poller without real waiting: the poller asks the rig for the time and hands it each
// query, which is kept for counting. Both callbacks hold the rig's address, so a rig must be
// passed by reference, not copied or moved.
struct PollerRig {
  // Clock and query list are declared before the poller, so they are initialised by the time its
  // constructor runs and could call back.
  qint64 now = 0;
  QList<QStringList> queries;
  OnlinePoller poller{[this] { return now; }, [this](const QStringList &ids) { queries << ids; }};
  // Ticks every 300 ms for `ms`.
  void run(qint64 ms) {
    // The clock moves before each tick and the end is tested afterwards, so a length that is no
    // multiple of the tick overshoots: 20,000 ms takes 67 ticks and ends at 20,100.
    for (qint64 end = now + ms; now < end;) {
      now += OnlinePoller::kTickMs;
      poller.tick();
    }
  }
};

// For the private server, a set given at 0 is asked about at 1,200 ms, the first tick past a
// second, and again at 1,500. Nine periods of 6 s fit in the rest of the minute, which makes 11.
// The public server stops after two periods, which makes 4.
TEST(OnlinePollerTest, QueriesFollowTheVisibleSetTheServerAndTheWindow) {
  const QStringList ab = {QStringLiteral("a"), QStringLiteral("b")};
  struct Case {
    const char *name;
    // Runs before the minute starts; time it adds to the clock comes on top, because run measures
    // from the current time.
    std::function<void(PollerRig &)> act;
    int queries;  // within the minute the case runs
  } cases[] = {
      {"public server: once stable, at the next tick, then twice at 20 s, then silence",
       [&](PollerRig &r) { r.poller.setVisibleIds(ab); }, 4},
      {"private server: every 6 s without limit",
       [&](PollerRig &r) {
         r.poller.setUsingPublicServer(false);
         r.poller.setVisibleIds(ab);
       },
       11},
      {"no visible cards: nothing", [](PollerRig &) {}, 0},
      {"inactive window: a changed set once after a second, nothing periodic",
       [&](PollerRig &r) {
         r.now += 1000;
         r.poller.onWindowBlur();
         r.poller.setVisibleIds(ab);
       },
       1},
      {"a blur within 300 ms of a restore is ignored",
       [&](PollerRig &r) {
         r.now += 5000;
         r.poller.onWindowRestore();
         // One millisecond short of the limit: the blur is dropped, the window still counts as
         // active, and the full four queries follow.
         r.now += 299;
         r.poller.onWindowBlur();
         r.poller.setVisibleIds(ab);
       },
       4},
      {"a blur 300 ms after a restore counts",
       [&](PollerRig &r) {
         r.now += 5000;
         r.poller.onWindowRestore();
         // At exactly 300 ms the blur takes effect, so just the query for the changed set remains.
         r.now += 300;
         r.poller.onWindowBlur();
         r.poller.setVisibleIds(ab);
       },
       1},
      {"a load asks at once, then periodically", [&](PollerRig &r) { r.poller.onLoaded(ab); }, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PollerRig rig;
    c.act(rig);
    rig.run(60000);
    EXPECT_EQ(rig.queries.size(), c.queries);
    // A query carries the whole visible set in the order it was given, not just the cards that are
    // new.
    for (const auto &q : rig.queries) EXPECT_EQ(q, ab);
    if (c.queries == 0) {
      EXPECT_EQ(rig.poller.queryCount(), 0);
    }
  }
  // A changed set waits for more than a second of stability.
  PollerRig rig;
  rig.poller.setVisibleIds(ab);
  // Three ticks, ending below the one second of stability that is required.
  rig.run(900);
  EXPECT_TRUE(rig.queries.isEmpty());
  // Two more ticks, at 1,200 and 1,500 ms, and both of them ask.
  rig.run(600);
  EXPECT_EQ(rig.queries.size(), 2) << "once stable, and again at the next tick";
  // After the limit only a focus lets the periodic queries run again.
  rig.run(60000);
  // The count after a full minute, when the periodic allowance is used up; the next minute must
  // leave it as it is.
  const auto before = rig.queries.size();
  rig.run(60000);
  EXPECT_EQ(rig.queries.size(), before);
  rig.poller.onWindowFocus();
  // Long enough for one periodic query and too short for a second, so the focus is shown to
  // restart the cycle rather than release a burst.
  rig.run(20000);
  EXPECT_EQ(rig.queries.size(), before + 1);
}

// Goes from filter to search to sort and returns a new list. Search text is trimmed and compared
// without regard to case, while the ID sort does regard it: "B1" comes before "a3" because
// capitals have lower code points. Status puts online peers first and leaves the others in their
// given order. On the recent tab the sort name has no effect.
TEST(MatchPeersTest, FilterSortAndSearch) {
  const QList<Peer> peers = {viewPeer(QStringLiteral("b2"), QStringLiteral("Zeta"), QStringLiteral("ann")),
                             viewPeer(QStringLiteral("B1"), QStringLiteral("alpha"), QStringLiteral("Bob"), true),
                             viewPeer(QStringLiteral("a3"), QStringLiteral("Host-1"), QStringLiteral("carl"))};
  const QString b2 = QStringLiteral("b2"), b1 = QStringLiteral("B1"), a3 = QStringLiteral("a3");
  struct Case {
    const char *search;
    const char *sort;
    PeerTabIndex tab;
    QStringList ids;
    // True when the sort name is not known, the empty one included. The callback is then called
    // and the rows still come out sorted, in the same order as by Remote ID.
    bool badSort;
  } cases[] = {
      {"", "Remote ID", PeerTabIndex::fav, {b1, a3, b2}, false},  // case-sensitive: upper case first
      {"", "Remote Host", PeerTabIndex::fav, {b1, a3, b2}, false},  // alpha, host-1, zeta
      {"", "Username", PeerTabIndex::lan, {b2, b1, a3}, false},     // ann, bob, carl
      {"", "Status", PeerTabIndex::lan, {b1, b2, a3}, false},
      {"", "Remote Host", PeerTabIndex::recent, {b2, b1, a3}, false},  // the core's order
      {"   ", "Remote ID", PeerTabIndex::fav, {b1, a3, b2}, false},
      {" HOST-1 ", "Remote ID", PeerTabIndex::fav, {a3}, false},
      {"BOB", "Remote ID", PeerTabIndex::fav, {b1}, false},
      {"b", "Remote ID", PeerTabIndex::fav, {b1, b2}, false},
      {"", "", PeerTabIndex::fav, {b1, a3, b2}, true},
      {"", "by colour", PeerTabIndex::fav, {b1, a3, b2}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.search) + " / " + c.sort);
    bool bad = false;
    // Keeps a named list that can be inspected after the call, to show that sorting worked on a
    // copy.
    const QList<Peer> source = peers;
    EXPECT_EQ(viewIds(matchPeers(QString::fromUtf8(c.search), QString::fromUtf8(c.sort), source, c.tab, {},
                                 [&] { bad = true; })),
              c.ids);
    EXPECT_EQ(bad, c.badSort);
    EXPECT_EQ(viewIds(source), viewIds(peers)) << "the list itself keeps its order";
  }
  // The note counts on the address-book and group tabs only.
  Peer noted = viewPeer(QStringLiteral("n1"));
  noted.note = QStringLiteral("Server room");
  for (const auto tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan, PeerTabIndex::ab, PeerTabIndex::group}) {
    const bool noteCounts = tab == PeerTabIndex::ab || tab == PeerTabIndex::group;
    // The word occurs in the note and nowhere else in this peer, so a hit can come from the note
    // alone.
    EXPECT_EQ(matchPeers(QStringLiteral("ROOM"), QStringLiteral("Remote ID"), {noted}, tab).size(), noteCounts ? 1 : 0);
  }
  // A filter runs before the rest.
  EXPECT_EQ(viewIds(matchPeers({}, QStringLiteral("Remote ID"), peers, PeerTabIndex::ab,
                               [](const Peer &p) { return p.online; })),
            QStringList{b1});
}

// An empty result tells the caller to keep the layout it has. An integer outside 0 to 2 still
// counts as a layout and gives the list, even with 24 digits, which no 64-bit type could hold. One
// trailing newline is accepted, two are not, and digits of other scripts are refused.
TEST(PeerPanelStateTest, AStoredLayoutThatIsNotADecimalIntegerChangesNothing) {
  struct Case {
    const char *stored;
    std::optional<PeerUiType> type;
  } cases[] = {{"0", PeerUiType::grid}, {"1", PeerUiType::tile}, {"2", PeerUiType::list},
               {"7", PeerUiType::list}, {"-1", PeerUiType::list}, {"123456789012345678901234", PeerUiType::list},
               {"", std::nullopt},      {"list", std::nullopt},   {"1.5", std::nullopt},
               {" 1", std::nullopt},    {"0x1", std::nullopt},    {"١", std::nullopt},
               {"+", std::nullopt},     {"1\n", PeerUiType::tile}, {"1\n\n", std::nullopt}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(PeerPanelState::parseCardUiType(QString::fromUtf8(c.stored)), c.type);
  }
}

// The peer list travels as JSON text inside the event, hence the dump. Ids start at 100000 so that
// they have six digits for the counts used here; sorting them as text then gives the same order as
// sorting them as numbers.
json manyPeersEvent(const char *name, int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"id", std::to_string(100000 + i)}, {"hostname", "host-" + std::to_string(i)}});
  return {{"name", name}, {"peers", list.dump()}};
}

// Two kinds of update are kept apart: a load, search or sort rebuilds the rows with a model reset,
// while an online answer edits rows in place and reports ranges. A reset for online answers would
// make a view drop its scroll position and selection at each poll.
TEST(PeerViewModelTest, ShowsAThousandAndOnlineAnswersChangeOnlyTheirRows) {
  Peers source(kFavoritePeerList);
  source.onLoadEvent(manyPeersEvent("load_fav_peers", 10000));
  PeerViewModel model(&source, PeerTabIndex::fav);
  QList<Peer> cached;
  // Installed before the sort is chosen, since it is called with the shown rows when they are
  // rebuilt.
  model.onShown = [&](const QList<Peer> &shown) { cached = shown; };
  model.setSort(QStringLiteral("Remote ID"));
  EXPECT_EQ(model.rowCount(), PeerViewModel::kMaxShown);
  EXPECT_EQ(cached.size(), PeerViewModel::kMaxShown);
  EXPECT_EQ(cached.first().id, QStringLiteral("100000"));
  // Changing the sort does not clear the mark left by the load.
  EXPECT_TRUE(model.lastEventWasLoad());

  // 1,000 of 10,000 come online: row ranges change, the model is never reset.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy rebuilt(&model, &PeerViewModel::rebuilt);
  QStringList ids;
  // Takes every tenth peer. The 1,000 rows shown hold ids 100000 to 100999, so 100 of these peers
  // are visible, at rows 0, 10 and so on up to 990; the other 900 must cause no signal.
  for (int i = 0; i < 10000; i += 10) ids << QString::number(100000 + i);
  source.onOnlineEvent({{"onlines", ids.join(u',').toStdString()}, {"offlines", ""}});
  EXPECT_EQ(resets.size(), 0);
  EXPECT_EQ(rebuilt.size(), 0);
  EXPECT_EQ(changes.size(), 100) << "one range per changed row among the 1,000 shown";
  for (const auto &args : changes) {
    const auto from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
    // The changed rows are ten apart, so no two can be merged and each range starts and ends on
    // the same row.
    EXPECT_EQ(from.row(), to.row());
    EXPECT_EQ(from.row() % 10, 0);
  }
  EXPECT_TRUE(model.data(model.index(0), Peers::OnlineRole).toBool());
  EXPECT_FALSE(model.data(model.index(1), Peers::OnlineRole).toBool());
  // An online answer replaces the load as the latest event.
  EXPECT_FALSE(model.lastEventWasLoad());
  // The same answer again changes nothing; neighbours come as one range.
  changes.clear();
  source.onOnlineEvent({{"onlines", ids.join(u',').toStdString()}, {"offlines", ""}});
  EXPECT_EQ(changes.size(), 0);
  // These three were offline and sit at rows 1 to 3, so they are reported together.
  source.onOnlineEvent({{"onlines", "100001,100002,100003"}, {"offlines", ""}});
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0].at(0).value<QModelIndex>().row(), 1);
  EXPECT_EQ(changes[0].at(1).value<QModelIndex>().row(), 3);

  // A search resets and narrows, keeping the online flags.
  model.setSearchText(QStringLiteral("HOST-12"));
  EXPECT_EQ(resets.size(), 1);
  EXPECT_EQ(model.rowCount(), 111);  // host-12, host-120..129, host-1200..1299
  EXPECT_EQ(model.shown().first().id, QStringLiteral("100012"));
  // Peer 12 is no multiple of ten and was not in the second answer either, so it is still offline.
  EXPECT_FALSE(model.shown().first().online);
  EXPECT_TRUE(model.shown()[1].online) << "host-120 came online before the search";
  EXPECT_EQ(cached.size(), 111);

  // A search matching 1,500 keeps the first 1,000 in sort order.
  model.setSearchText(QStringLiteral("host-"));
  model.setSort(QStringLiteral("Remote Host"));
  // 1 + 10 + 100 + 1,000 names match, more than the limit. Host names are compared as text, so
  // "host-1" is followed by "host-10" and not by "host-2".
  model.setSearchText(QStringLiteral("host-1"));  // host-1, host-10.., host-100.., host-1000..1999: 1,111
  EXPECT_EQ(model.rowCount(), 1000);
  EXPECT_EQ(cached.size(), 1000);
  EXPECT_EQ(model.shown().first().hostname, QStringLiteral("host-1"));
  EXPECT_EQ(model.shown()[1].hostname, QStringLiteral("host-10"));

  // A load resets and counts as a load again.
  source.onLoadEvent(manyPeersEvent("load_fav_peers", 3));
  EXPECT_EQ(model.rowCount(), 1) << "the search stays in force: host-1 of host-0..2";
  EXPECT_TRUE(model.lastEventWasLoad());
  ASSERT_FALSE(rebuilt.isEmpty());
  // The signal's argument says whether a load caused the rebuild, the same answer that
  // lastEventWasLoad gives.
  EXPECT_TRUE(rebuilt.last().at(0).toBool());
}

// A list too long to sort on the window's thread is filtered and sorted beside it: the rows show
// the same result as a short list would, with the online answers that came meanwhile.
TEST(PeerViewModelTest, ALongListIsSortedBesideTheWindowWithWhatCameMeanwhile) {
  // Just past the length up to which sorting is done inline. It has to stay even: the last peer,
  // index n - 1, carries the tag only when that index is odd, and the checks below expect it in
  // the first row.
  const int n = int(PeerViewModel::kInlineSortPeers) + 5000;
  json list = json::array();
  // Host numbers count down as ids count up, so a correct sort must bring the end of the list to
  // the front and cannot pass by leaving the order alone.
  for (int i = 0; i < n; ++i)
    list.push_back({{"id", std::to_string(100000 + i)},
                    {"hostname", "host-" + std::to_string(n - i)},
                    {"tags", i % 2 ? json::array({"odd"}) : json::array()}});
  Peers source(kFavoritePeerList);
  PeerViewModel model(&source, PeerTabIndex::fav);
  model.setSort(QStringLiteral("Remote Host"));
  // The model is given a maker rather than a filter, so it can ask for one when it needs it. This
  // filter captures nothing and therefore shares no state with the window's thread while it runs.
  model.setFilterMaker(
      []() -> PeerViewModel::Filter { return [](const Peer &p) { return p.tags.contains(QStringLiteral("odd")); }; });
  source.onLoadEvent({{"name", "load_fav_peers"}, {"peers", list.dump()}});
  // Online while the sort runs: the rows show it once they come.
  source.onOnlineEvent({{"onlines", std::to_string(100000 + n - 1)}, {"offlines", ""}});
  // Waiting lets the event loop run, which the finished sort needs to deliver its rows.
  ASSERT_TRUE(cvtest::waitUntil([&] { return model.rowCount() == PeerViewModel::kMaxShown; }));
  QList<Peer> expected;
  for (const Peer &p : source.peers())
    if (p.tags.contains(QStringLiteral("odd"))) expected << p;
  // Repeats the work in the plainest way, filter, sort by lower-case host name and cut, to have a
  // result to compare with. The source's peers already carry the online flag by now.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Peer &a, const Peer &b) { return a.hostname.toLower() < b.hostname.toLower(); });
  expected.resize(PeerViewModel::kMaxShown);
  // Puts id and online mark into one string per list, so a mismatch in order, content or flag
  // fails in a single comparison.
  auto rows = [](const QList<Peer> &peers) {
    QStringList out;
    for (const Peer &p : peers) out << p.id + (p.online ? QStringLiteral("+") : QString());
    return out.join(u',').toStdString();
  };
  EXPECT_EQ(rows(model.shown()), rows(expected));
  EXPECT_EQ(model.shown().first().id, QString::number(100000 + n - 1)) << "host-1, the last of the list";
  EXPECT_TRUE(model.shown().first().online);

  // A newer filter's rows take the place of the old ones.
  model.setFilterMaker([]() -> PeerViewModel::Filter { return [](const Peer &p) { return p.tags.isEmpty(); }; });
  // The old rows may stay up until the new ones are ready, so the wait is for an untagged peer in
  // the first row.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !model.shown().isEmpty() && model.shown().first().tags.isEmpty(); }));
  // Gives any result still on its way time to arrive; one from the earlier filter must not
  // overwrite the newer rows.
  cvtest::settle();
  for (const Peer &p : model.shown()) ASSERT_TRUE(p.tags.isEmpty()) << p.id.toStdString();
}

// Here the source gets its peers from a function instead of from the event, which therefore
// carries just a name. The list is handed over as z, a; the model shows a, z while the source
// keeps z, a, so another view of the same source would not be affected by this one's sort.
TEST(PeerViewModelTest, TheSourcesOwnOrderIsNeverChanged) {
  Peers source(kAddressBookPeerList, [] {
    return std::optional<QList<Peer>>(QList<Peer>{viewPeer(QStringLiteral("z")), viewPeer(QStringLiteral("a"))});
  });
  source.onLoadEvent({{"name", "load_address_book_peers"}});
  PeerViewModel model(&source, PeerTabIndex::ab);
  model.setSort(QStringLiteral("Remote ID"));
  EXPECT_EQ(viewIds(model.shown()), (QStringList{QStringLiteral("a"), QStringLiteral("z")}));
  EXPECT_EQ(viewIds(source.peers()), (QStringList{QStringLiteral("z"), QStringLiteral("a")}));
}

}  // namespace
