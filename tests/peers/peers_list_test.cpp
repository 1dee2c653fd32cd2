// Peer lists: loads replace the list, online answers touch only the rows that changed.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "log.h"
#include "models/peer_events.h"
#include "models/peer_model.h"

using nlohmann::json;

namespace {

// The array is made first so that no ids still dump as `[]`, not `null`. One id "a" dumps as an
// array holding one object, with id "a" and hostname "host-a".
QString peersText(const std::vector<std::string> &ids) {
  json list = json::array();
  for (const auto &id : ids) list.push_back({{"id", id}, {"hostname", "host-" + id}});
  return QString::fromStdString(list.dump());
}

// `peers` holds JSON as text inside the event, not a nested array, so the list has to parse it a
// second time.
json listLoadEvent(const std::vector<std::string> &ids) {
  return {{"name", "load_recent_peers"}, {"peers", peersText(ids).toStdString()}};
}

// Both arguments are ids joined by commas, and an empty string names no peer to change.
json onlineEvent(const std::string &onlines, const std::string &offlines) {
  return {{"name", "callback_query_onlines"}, {"onlines", onlines}, {"offlines", offlines}};
}

// Ids come out in row order, and an id that stands in two rows comes out twice.
QStringList onlineIds(const Peers &list) {
  QStringList out;
  for (const Peer &p : list.peers())
    if (p.online) out << p.id;
  return out;
}

// Collects log lines while alive.
struct LogCapture {
  QStringList lines;
  // The sink writes into `lines` through `this`, so `lines` is declared first and the object must
  // stay where it was made. The destructor removes the sink before `lines` goes away.
  int id = cv::addLogSink([this](const QString &line) { lines << line; });
  ~LogCapture() { cv::removeLogSink(id); }
  bool contains(const QString &text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(text); });
  }
};

class PeersListTest : public ::testing::Test {
 protected:
  // Declared before the spies, which connect to it as they are constructed.
  Peers list{kRecentPeerList};
  QSignalSpy changed{&list, &Peers::changed};
  QSignalSpy resets{&list, &QAbstractItemModel::modelReset};
  QSignalSpy rowsChanged{&list, &QAbstractItemModel::dataChanged};
};

}  // namespace

TEST_F(PeersListTest, LoadReplacesTheListInOneResetAndKeepsOnlineFlagsById) {
  list.onLoadEvent(listLoadEvent({"a", "b", "c"}));
  EXPECT_EQ(list.rowCount(), 3);
  EXPECT_EQ(list.data(list.index(1), Peers::HostnameRole), QStringLiteral("host-b"));
  EXPECT_EQ(list.event(), UpdateEvent::load);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(changed.count(), 1);

  // Online are a and c. The next load drops b, adds d and reorders the rest, so the flags must
  // follow the ids: c and a, in the new row order.
  list.onOnlineEvent(onlineEvent("a,c", ""));
  list.onLoadEvent(listLoadEvent({"c", "d", "a"}));
  EXPECT_EQ(onlineIds(list), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
  EXPECT_EQ(resets.count(), 2);
}

TEST_F(PeersListTest, IdsMemberIsSplitAtCommas) {
  const struct {
    json ids;  // null = member absent
    QStringList expected;
  } cases[] = {
      {nullptr, {}},
      {"", {QString()}},  // an empty text lists one empty id
      {"1,2,,3", {QStringLiteral("1"), QStringLiteral("2"), QString(), QStringLiteral("3")}},
  };
  for (const auto &c : cases) {
    json event = listLoadEvent({"x"});
    // For the null case the key is left out altogether rather than sent as a JSON null.
    if (!c.ids.is_null()) event["ids"] = c.ids;
    list.onLoadEvent(event);
    EXPECT_EQ(list.ids(), c.expected) << event.dump();
  }
}

TEST_F(PeersListTest, UnreadableLoadsEmptyTheListAndStillNotify) {
  const struct {
    const char *peers;
    // Text a log line must contain; null means the log is not checked.
    const char *logged;
  } cases[] = {
      {"", nullptr},  // the empty text is simply no peers
      {"not json", "peers(): "},
      {R"({"id":"a"})", "peers(): "},
      {R"([{"id":"a"},{"id":5}])", "peers(): id"},  // one bad record fails the whole text
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.peers);
    // Two rows go in before each case, so a count of zero shows that the bad load emptied the
    // list. The log capture starts afterwards and sees only the bad load.
    list.onLoadEvent(listLoadEvent({"a", "b"}));
    LogCapture log;
    const int before = changed.count();
    list.onLoadEvent({{"name", "load_recent_peers"}, {"peers", c.peers}});
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(changed.count(), before + 1);
    if (c.logged) {
      EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.lines.join(u'\n').toStdString();
    }
  }

  // An event without `peers` leaves the list alone and tells nobody.
  list.onLoadEvent(listLoadEvent({"a"}));
  const int before = changed.count();
  list.onLoadEvent({{"name", "load_recent_peers"}});
  EXPECT_EQ(list.rowCount(), 1);
  EXPECT_EQ(changed.count(), before);
}

TEST_F(PeersListTest, OnlineAnswersChangeOnlyTheRowsWhoseFlagChanged) {
  // Rows are a0, b1, a2, c3, d4. The steps below build on each other, each starting from the flags
  // the last one left.
  list.onLoadEvent(listLoadEvent({"a", "b", "a", "c", "d"}));
  resets.clear();
  changed.clear();

  const struct {
    const char *name;
    const char *onlines;
    const char *offlines;
    const char *online;             // the online ids afterwards, joined by commas
    QList<QPair<int, int>> ranges;  // dataChanged (first row, last row)
  } steps[] = {
      {"a named twice, both of its rows change once", "a,a", "", "a,a", {{0, 0}, {2, 2}}},
      {"already online: nothing changes", "a", "", "a,a", {}},
      {"unknown ids and empty parts change nothing", "zz,,", ",", "a,a", {}},
      {"neighbouring rows are one range", "c,d", "", "a,a,c,d", {{3, 4}}},
      {"in both lists: ends offline", "b", "b,a", "c,d", {{0, 2}}},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    rowsChanged.clear();
    const int before = changed.count();
    list.onOnlineEvent(onlineEvent(s.onlines, s.offlines));
    EXPECT_EQ(onlineIds(list).join(u','), QString::fromUtf8(s.online));
    QList<QPair<int, int>> ranges;
    for (const auto &args : rowsChanged) {
      ranges.append({args[0].toModelIndex().row(), args[1].toModelIndex().row()});
      // An empty role list, which in Qt means that every role may have changed, would fail here.
      EXPECT_TRUE(args[2].value<QList<int>>().contains(Peers::OnlineRole));
    }
    EXPECT_EQ(ranges, s.ranges);
    // One `changed` per answer, however many ranges it touches: the first step has two ranges and
    // still counts one.
    EXPECT_EQ(changed.count(), before + (s.ranges.isEmpty() ? 0 : 1));
    // A step that changes nothing leaves `event()` unchecked, as it has no update of its own to
    // report.
    if (!s.ranges.isEmpty()) {
      EXPECT_EQ(list.event(), UpdateEvent::online);
    }
  }
  EXPECT_EQ(resets.count(), 0);
  EXPECT_TRUE(list.data(list.index(3), Peers::OnlineRole).toBool());
}

TEST(PeersList, ListsWithAGetterLoadFromItInsteadOfTheEvent) {
  QList<Peer> owned{Peer::fromId(QStringLiteral("ab1")), Peer::fromId(QStringLiteral("ab2"))};
  // The getter captures `owned` by reference, so the peer appended below is seen at the next load.
  Peers list(kAddressBookPeerList, [&owned]() -> std::optional<QList<Peer>> { return owned; });
  EXPECT_EQ(list.rowCount(), 2);  // filled at construction
  list.onOnlineEvent(onlineEvent("ab2", ""));

  owned.append(Peer::fromId(QStringLiteral("ab3")));
  QSignalSpy changed(&list, &Peers::changed);
  // The event carries no `peers`, so the third row can only come from the getter. The test never
  // sets ab2 online in `owned`; its flag carries over from the rows the list held before.
  list.onLoadEvent({{"name", "load_address_book_peers"}});
  ASSERT_EQ(list.rowCount(), 3);
  EXPECT_EQ(onlineIds(list), QStringList{QStringLiteral("ab2")});
  EXPECT_EQ(changed.count(), 1);

  Peers empty(kGroupPeerList, []() -> std::optional<QList<Peer>> { return std::nullopt; });
  EXPECT_EQ(empty.rowCount(), 0);
}

TEST(PeersList, EventHandlersAreRegisteredUnderTheListNameAndOutliveNoList) {
  struct Registration {
    QString name, tag;
    GlobalEventHandler handler;
  };
  std::vector<Registration> registered;
  // Stands in for the real registration: it keeps the handlers so the test can call them by hand,
  // and reports success.
  auto registrar = [&](const QString &name, const QString &tag, GlobalEventHandler handler) {
    registered.push_back({name, tag, std::move(handler)});
    return true;
  };
  auto list = std::make_unique<Peers>(kLanPeerList);
  registerPeersEventHandlers(*list, registrar);
  // Fatal on failure, because the lines below index both entries.
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].name, QStringLiteral("callback_query_onlines"));
  EXPECT_EQ(registered[1].name, QStringLiteral("load_lan_peers"));
  EXPECT_EQ(registered[0].tag, QStringLiteral("discovered peer"));
  EXPECT_EQ(registered[1].tag, QStringLiteral("discovered peer"));

  registered[1].handler({{"name", "load_lan_peers"}, {"peers", peersText({"l1"}).toStdString()}});
  registered[0].handler(onlineEvent("l1", ""));
  EXPECT_EQ(onlineIds(*list), QStringList{QStringLiteral("l1")});

  // `registered` still holds both handlers, so they must notice that the list is gone. There is
  // nothing left to compare: the test passes if the two calls return without touching the freed
  // list.
  list.reset();  // a late event after the list is gone does nothing
  registered[1].handler({{"name", "load_lan_peers"}, {"peers", "[]"}});
  registered[0].handler(onlineEvent("l1", ""));
}
