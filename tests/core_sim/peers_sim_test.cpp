// Peer lists of the stand-in core: what a connection records, how lists reach the windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>

#include <fstream>
#include <set>
#include <sstream>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture listens to the global event stream and queues what arrives. A test calls a load
// function, takes the matching event with next and unpacks its list with peersOf.
class PeersSimTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    global = impl.startGlobalEventStream(QStringLiteral("main"));
    global->listen([this](const QString &text) { events.push_back(json::parse(text.toStdString())); });
  }
  // The next global event of that name (waits for it); null when none came.
  json next(const std::string &name) {
    json found;
    // Takes the oldest match out of the queue and leaves events of other names in place. A test
    // that triggers a load therefore has to take its event, or a later call for the same name
    // returns the stale one.
    cvtest::waitUntil([&] {
      for (size_t i = 0; i < events.size(); ++i)
        if (events[i].value("name", "") == name) {
          found = events[i];
          events.erase(events.begin() + static_cast<long>(i));
          return true;
        }
      return false;
    });
    return found;
  }
  // The list travels as JSON text inside the event, and a missing or empty text counts as no
  // peers. A null event, which next returns after a timeout, makes value throw, so a lost event
  // cannot pass for an empty list.
  static json peersOf(const json &event) {
    const std::string text = event.value("peers", "");
    return text.empty() ? json::array() : json::parse(text);
  }
  std::unique_ptr<CoreStream<QString>> global;
  std::vector<json> events;
};

}  // namespace

TEST_F(PeersSimTest, ConnectedPeerIsStoredPrivatelyAndLoadedAsAGlobalEvent) {
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "recent-1"}, {"password", "pw-given-by-test"}, {"hostname", "lab-pc"}})["ok"]);
  Session &s = open(QStringLiteral("recent-1"));
  ASSERT_TRUE(waitFor(s, "msgbox", "input-password"));
  // The last argument asks for the password to be remembered; the stored hash and the later login
  // without a prompt depend on it.
  impl.sessionLogin(s.id, QString(), QString(), QStringLiteral("pw-given-by-test"), true);
  ASSERT_TRUE(waitFor(s, "peer_info"));

  const std::string path = Paths::get().config + "/peers.json";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. 0600 leaves reading and writing to the owner and nothing to
  // anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string stored = readFile(path);
  EXPECT_NE(stored.find("lab-pc"), std::string::npos);
  EXPECT_EQ(stored.find("pw-given-by-test"), std::string::npos);  // only a hash is kept
  EXPECT_TRUE(cvtest::await(impl.mainPeerHasPassword(QStringLiteral("recent-1"))));
  EXPECT_EQ(cvtest::await(impl.mainGetLastRemoteId()), QStringLiteral("recent-1"));
  const json record = json::parse(impl.mainGetPeerSync(QStringLiteral("recent-1")).toStdString());
  EXPECT_EQ(record["info"]["hostname"], "lab-pc");
  EXPECT_TRUE(record["port_forwards"].is_array());
  EXPECT_NE(cvtest::await(impl.mainGetNewStoredPeers()).indexOf(QStringLiteral("recent-1")), -1);
  EXPECT_EQ(cvtest::await(impl.mainGetNewStoredPeers()), QString());  // reported once
  const json forAb = json::parse(cvtest::await(impl.mainLoadRecentPeersForAb(QStringLiteral("[\"recent-1\"]"))).toStdString());
  ASSERT_EQ(forAb.size(), 1u);
  // This answer carries the flag as the text "false", while the list event uses real booleans.
  EXPECT_EQ(forAb[0]["forceAlwaysRelay"], "false");
  EXPECT_EQ(forAb[0]["password"], "");

  cvtest::await(impl.mainLoadRecentPeers());
  const json loaded = next("load_recent_peers");
  const json peers = peersOf(loaded);
  ASSERT_FALSE(peers.empty());
  EXPECT_EQ(peers[0]["id"], "recent-1");
  EXPECT_EQ(peers[0]["hostname"], "lab-pc");
  EXPECT_EQ(peers[0]["password"], "");
  // rfind with position 0 can only match at the start, so this is a prefix check: recent-1 must be
  // the first id.
  EXPECT_EQ(loaded["ids"].get<std::string>().rfind("recent-1", 0), 0u);

  // The remembered password lets the next session in without asking.
  Session &again = open(QStringLiteral("recent-1"));
  ASSERT_TRUE(waitFor(again, "peer_info"));
  // Looked up only after peer_info has arrived, when the login is over and a prompt would already
  // be among the recorded events.
  EXPECT_EQ(again.indexOf("msgbox", "input-password"), -1);
  EXPECT_EQ(cvtest::await(impl.sessionGetRemember(again.id)), std::optional<bool>(true));

  // Forgetting the password and removing the peer are separate steps, each checked by its own
  // query before the list is loaded again.
  cvtest::await(impl.mainForgetPassword(QStringLiteral("recent-1")));
  EXPECT_FALSE(cvtest::await(impl.mainPeerHasPassword(QStringLiteral("recent-1"))));
  cvtest::await(impl.mainRemovePeer(QStringLiteral("recent-1")));
  EXPECT_FALSE(cvtest::await(impl.mainPeerExists(QStringLiteral("recent-1"))));
  cvtest::await(impl.mainLoadRecentPeers());
  for (const auto &p : peersOf(next("load_recent_peers"))) EXPECT_NE(p["id"], "recent-1");
}

TEST_F(PeersSimTest, StoredListsAreReadFromTheConfigFolder) {
  const std::string other = Paths::get().root + "/other-config";
  ::mkdir(other.c_str(), 0700);
  // The file holds one good and one bad entry of each kind: a record without an id and a favourite
  // that is a number. The bad ones are to be skipped without losing "from-disk".
  std::ofstream(other + "/peers.json")
      << R"({"recent":[{"id":"from-disk","hostname":"h1","hash":""},{"no":"id"}],"favourites":["from-disk",3]})";
  const std::string broken = Paths::get().root + "/broken-config";
  ::mkdir(broken.c_str(), 0700);
  std::ofstream(broken + "/peers.json") << "{not json";

  struct Case {
    std::string dir;
    std::vector<std::string> recent, fav;
  };
  // The order matters: the broken folder comes second, so lists kept in memory from the first
  // folder would show up as a wrong "from-disk". The variable is set back after the loop because
  // it applies to the whole process.
  for (const Case &c : {Case{other, {"from-disk"}, {"from-disk"}}, Case{broken, {}, {}}}) {
    SCOPED_TRACE(c.dir);
    ::setenv("CORVANE_CONFIG_DIR", c.dir.c_str(), 1);
    cvtest::await(impl.mainLoadRecentPeers());
    std::vector<std::string> recent;
    for (const auto &p : peersOf(next("load_recent_peers"))) recent.push_back(p["id"]);
    EXPECT_EQ(recent, c.recent);
    QStringList fav = cvtest::await(impl.mainGetFav());
    std::vector<std::string> favs;
    for (const auto &f : fav) favs.push_back(f.toStdString());
    EXPECT_EQ(favs, c.fav);
  }
  ::setenv("CORVANE_CONFIG_DIR", Paths::get().config.c_str(), 1);
}

TEST_F(PeersSimTest, FavouritesAreStoredWholeAndLoadedAsAGlobalEvent) {
  // The repeated fav-a is dropped and the first one keeps its place, giving fav-a, fav-b.
  cvtest::await(impl.mainStoreFav({QStringLiteral("fav-a"), QStringLiteral("fav-b"), QStringLiteral("fav-a")}));
  EXPECT_EQ(cvtest::await(impl.mainGetFav()), (QStringList{QStringLiteral("fav-a"), QStringLiteral("fav-b")}));
  cvtest::await(impl.mainLoadFavPeers());
  const json event = next("load_fav_peers");
  EXPECT_EQ(event["ids"], "fav-a,fav-b");
  // Both favourites get an entry although this test never connects to either.
  EXPECT_EQ(peersOf(event).size(), 2u);
  // Empties the stored favourites so that they do not reach later tests.
  cvtest::await(impl.mainStoreFav({}));
}

TEST_F(PeersSimTest, DiscoveryFindsOnlyWhatTheNetworkHolds) {
  cvtest::await(impl.mainDiscover());
  // An empty result is still announced: without the event, peersOf would throw instead of
  // returning an empty list.
  EXPECT_TRUE(peersOf(next("load_lan_peers")).empty());

  // What a discovery finds arrives by itself, and the list keeps it.
  ASSERT_TRUE(sim({{"cmd", "lan_peers"}, {"peers", {{{"id", "lan-1"}, {"hostname", "printer-room"}}}}})["ok"]);
  cvtest::await(impl.mainDiscover());
  const json found = peersOf(next("load_lan_peers"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["hostname"], "printer-room");
  // Loads the kept list without a new discovery, so lan-1 must have been remembered.
  cvtest::await(impl.mainLoadLanPeers());
  EXPECT_EQ(peersOf(next("load_lan_peers")).size(), 1u);

  cvtest::await(impl.mainRemoveDiscovered(QStringLiteral("lan-1")));
  // The removal is checked with a load and not with a discovery, because the simulated network
  // still holds lan-1.
  cvtest::await(impl.mainLoadLanPeers());
  EXPECT_TRUE(peersOf(next("load_lan_peers")).empty());
}

TEST_F(PeersSimTest, OnlineStatesAnswerAsAGlobalEvent) {
  // Only off-1 is marked. on-1 and on-2 are never mentioned to the simulation and so count as
  // online.
  ASSERT_TRUE(sim({{"cmd", "online"}, {"ids", {"off-1"}}, {"online", false}})["ok"]);
  cvtest::await(impl.queryOnlines({QStringLiteral("on-1"), QStringLiteral("off-1"), QStringLiteral("on-2")}));
  const json answer = next("callback_query_onlines");
  // The ids are joined with commas in the order in which they were asked for.
  EXPECT_EQ(answer["onlines"], "on-1,on-2");
  EXPECT_EQ(answer["offlines"], "off-1");
}

TEST_F(PeersSimTest, ASeededRecentListStandsInUntilReset) {
  // The peers have to be a real list; the same thing written as text is refused.
  EXPECT_FALSE(sim({{"cmd", "recent_peers"}, {"peers", "[]"}})["ok"]);
  ASSERT_TRUE(sim({{"cmd", "recent_peers"},
                   {"peers", {{{"id", "s-1"}, {"hostname", "host-1"}}, {{"id", 7}}, {{"id", "s-2"}}, "text"}}})["ok"]);
  const json lists = sim({{"cmd", "peer_lists"}});
  // Of the four seeded items, the one with a numeric id and the bare text are dropped; the other
  // two keep their order.
  EXPECT_EQ(lists["recent"], json({"s-1", "s-2"}));
  EXPECT_TRUE(lists["fav"].is_array());
  EXPECT_TRUE(lists["lan"].is_array());
  cvtest::await(impl.mainRemovePeer(QStringLiteral("s-1")));
  cvtest::await(impl.mainLoadRecentPeers());
  const json loaded = peersOf(next("load_recent_peers"));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["id"], "s-2");
  // The rename reads and writes the alias the seeded card shows.
  ASSERT_TRUE(sim({{"cmd", "recent_peers"}, {"peers", {{{"id", "s-3"}, {"alias", "office-pc"}}}}})["ok"]);
  EXPECT_EQ(impl.mainGetPeerOptionSync(QStringLiteral("s-3"), QStringLiteral("alias")), QStringLiteral("office-pc"));
  cvtest::await(impl.mainSetPeerOption(QStringLiteral("s-3"), QStringLiteral("alias"), QStringLiteral("lab")));
  cvtest::await(impl.mainLoadRecentPeers());
  const json renamed = peersOf(next("load_recent_peers"));
  // A new seed replaces the previous one: s-2 was still listed before it and is gone now.
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].value("alias", ""), "lab");
  ASSERT_TRUE(sim({{"cmd", "reset"}})["ok"]);
  const json back = sim({{"cmd", "peer_lists"}})["recent"];
  // Counts s-2 instead of comparing whole lists, since the stored list may hold peers that other
  // tests left there.
  EXPECT_EQ(std::count(back.begin(), back.end(), json("s-2")), 0) << "the stored list is back";
}

// ---- Remembered passwords, and the file the processes share ----

namespace {

// Reads the file itself, so tests see what was really saved and not what the core holds in memory.
// A missing or unparsable file, or an unknown id, gives a null json. Calling value on that throws
// and fails the test, so check with is_null where a missing record is a possible outcome.
json storedRecordOf(const std::string &id) {
  const json doc = json::parse(readFile(Paths::get().config + "/peers.json"), nullptr, false);
  if (doc.is_object() && doc.contains("recent"))
    for (const auto &r : doc["recent"])
      if (r.value("id", "") == id) return r;
  return json();
}

// Replaces the whole file without telling the core, which has to notice the new content at its
// next call. Records written by earlier steps are gone afterwards.
void writePeersFile(const std::string &text) {
  ::mkdir(Paths::get().config.c_str(), 0700);  // a test that runs first finds no folder yet
  std::ofstream(Paths::get().config + "/peers.json", std::ios::trunc) << text;
}

}  // namespace

TEST_F(PeersSimTest, ARememberedPasswordIsAnArgon2idHashAndWindowsOnlyLearnThatOneIsKept) {
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "argon-1"}, {"password", "pw-argon"}})["ok"]);
  Session &s = open(QStringLiteral("argon-1"));
  ASSERT_TRUE(waitFor(s, "msgbox", "input-password"));
  impl.sessionLogin(s.id, QString(), QString(), QStringLiteral("pw-argon"), true);
  ASSERT_TRUE(waitFor(s, "peer_info"));
  const std::string hash = storedRecordOf("argon-1").value("hash", "");
  // Only the prefix is checked, since it names the scheme; the rest of the text varies with the
  // salt.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;

  cvtest::await(impl.mainLoadRecentPeers());
  const json loaded = next("load_recent_peers");
  // Searches the whole event as text, so the hash would be found in whichever field it appeared,
  // including the nested peers string.
  EXPECT_EQ(loaded.dump().find(hash), std::string::npos);
  const json peers = peersOf(loaded);
  ASSERT_FALSE(peers.empty());
  EXPECT_EQ(peers[0]["id"], "argon-1");
  EXPECT_EQ(peers[0]["hash"], "");
  // This flag is all a window gets to tell that a password is remembered.
  EXPECT_EQ(peers[0]["has_password"], true);
  const QString forAb = cvtest::await(impl.mainLoadRecentPeersForAb(QStringLiteral("[\"argon-1\"]")));
  EXPECT_EQ(forAb.indexOf(QString::fromStdString(hash)), -1);
}

TEST_F(PeersSimTest, AnOldRememberedPasswordStillWorksOnceAndIsRewritten) {
  // The old form is the hex SHA-256 of a fixed prefix, the peer id and the password, so the same
  // password gives a different hash for another peer.
  const std::string oldHash =
      QCryptographicHash::hash("corvane-peer:legacy-1:pw-legacy", QCryptographicHash::Sha256).toHex().toStdString();
  writePeersFile(json{{"recent", json::array({json{{"id", "legacy-1"}, {"hash", oldHash}}})}}.dump());
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "legacy-1"}, {"password", "pw-legacy"}})["ok"]);
  Session &s = open(QStringLiteral("legacy-1"));
  ASSERT_TRUE(waitFor(s, "peer_info"));
  EXPECT_EQ(s.indexOf("msgbox", "input-password"), -1);  // the old record let it in
  // Read from the file once peer_info has arrived: by then the successful login must have replaced
  // the old hash with the new form.
  const std::string now = storedRecordOf("legacy-1").value("hash", "");
  EXPECT_EQ(now.rfind("$argon2id$", 0), 0u) << now;

  // A record for another password does not let anyone in, and stays as it is.
  const std::string wrong =
      QCryptographicHash::hash("corvane-peer:legacy-2:other", QCryptographicHash::Sha256).toHex().toStdString();
  writePeersFile(json{{"recent", json::array({json{{"id", "legacy-2"}, {"hash", wrong}}})}}.dump());
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "legacy-2"}, {"password", "pw-legacy"}})["ok"]);
  Session &t = open(QStringLiteral("legacy-2"));
  ASSERT_TRUE(waitFor(t, "msgbox", "input-password"));
  // Only a match may trigger the rewrite. After a failed check the record still holds exactly the
  // hash that was written above.
  EXPECT_EQ(storedRecordOf("legacy-2").value("hash", ""), wrong);
}

TEST_F(PeersSimTest, ADamagedFileIsKeptAsideEachTimeAndOddFieldTypesStillLoad) {
  const std::string path = Paths::get().config + "/peers.json";
  QDir config(QString::fromStdString(Paths::get().config));
  // Copies left by earlier runs are deleted first, because the final check compares everything
  // that matches this pattern.
  for (const QString &f : config.entryList({QStringLiteral("peers.json.corrupt*")}, QDir::Files)) config.remove(f);
  // The third is sound JSON but nested too deep to be copied or printed safely: refused like a damage.
  const std::vector<std::string> damages = {
      "{\"recent\": [{\"id\": \"first-damage\"", "[\"second damage\"]",
      "{\"recent\": [{\"id\": \"deep\", \"tags\": " + std::string(150000, '[') + std::string(150000, ']') + "}]}"};
  // The first text breaks off inside a record, the second is valid JSON with a list where an
  // object belongs, and the third nests 150000 levels deep. Each one has to load as an empty list.
  for (const std::string &damage : damages) {
    writePeersFile(damage);
    cvtest::await(impl.mainLoadRecentPeers());
    EXPECT_TRUE(peersOf(next("load_recent_peers")).empty());
    // This change makes the store save a new peers.json, which must not cost the damaged copy. The
    // next round then overwrites that new file with the next damage.
    cvtest::await(impl.mainSetPeerAlias(QStringLiteral("after-damage"), QStringLiteral("a")));
  }
  // Each damaged file is kept whole under a name of its own; the store went on with a new file.
  std::set<std::string> kept;
  // The contents are compared and not the names, so the naming scheme may change. The three texts
  // differ, so a copy overwritten by a later one would leave the set too small.
  for (const QString &f : config.entryList({QStringLiteral("peers.json.corrupt*")}, QDir::Files))
    kept.insert(readFile(config.filePath(f).toStdString()));
  EXPECT_EQ(kept, std::set<std::string>(damages.begin(), damages.end()));
  // Giving an alias to an unknown peer creates its record.
  EXPECT_FALSE(storedRecordOf("after-damage").is_null());

  // Yes/no fields of another type (a hand edit, an older version) read leniently.
  writePeersFile(R"({"recent":[{"id":"odd-1","same_server":1,"forceAlwaysRelay":"true","hash":""},)"
                 R"({"id":"odd-2","same_server":"x","forceAlwaysRelay":0}]})");
  cvtest::await(impl.mainLoadRecentPeers());
  const json peers = peersOf(next("load_recent_peers"));
  ASSERT_EQ(peers.size(), 2u);
  // The number 1 and the text "true" read as true; the text "x" and the number 0 read as false.
  EXPECT_EQ(peers[0]["same_server"], true);
  EXPECT_EQ(peers[0]["forceAlwaysRelay"], true);
  EXPECT_EQ(peers[1]["same_server"], false);
  EXPECT_EQ(peers[1]["forceAlwaysRelay"], false);
  // Without a list of ids, the answer covers every stored peer, here both.
  const json forAb = json::parse(cvtest::await(impl.mainLoadRecentPeersForAb(QString())).toStdString());
  ASSERT_EQ(forAb.size(), 2u);
  EXPECT_EQ(forAb[0]["forceAlwaysRelay"], "true");
}

TEST_F(PeersSimTest, AnotherProcesssChangesAreKeptByOurNextChange) {
  writePeersFile(R"({"recent":[{"id":"shared-0","hash":""}]})");
  // The order is the point of the test: the core now holds a copy without shared-b. Saving that
  // copy as it stands would wipe out the helper's change below.
  cvtest::await(impl.mainLoadRecentPeers());  // this process has read the file
  ASSERT_EQ(peersOf(next("load_recent_peers")).size(), 1u);

  // The connection-manager process (here: a helper) changes the file meanwhile.
  QProcess helper;
  helper.start(QStringLiteral(CORVANE_CORE_HELPER), {QStringLiteral("alias"), QStringLiteral("shared-b"), QStringLiteral("theirs")});
  // The helper must be finished before our own change; otherwise the two writes could land in
  // either order and the test would prove nothing.
  ASSERT_TRUE(helper.waitForFinished(60000));
  ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();

  cvtest::await(impl.mainSetPeerAlias(QStringLiteral("shared-a"), QStringLiteral("ours")));
  EXPECT_EQ(storedRecordOf("shared-b").value("alias", ""), "theirs");
  EXPECT_EQ(storedRecordOf("shared-a").value("alias", ""), "ours");
  // The record that was there from the start must also survive both writers.
  EXPECT_FALSE(storedRecordOf("shared-0").is_null());
  // Favourites are saved through another call but live in the same file, so this write has to keep
  // the helper's record too.
  cvtest::await(impl.mainStoreFav({QStringLiteral("shared-a")}));
  EXPECT_EQ(storedRecordOf("shared-b").value("alias", ""), "theirs");
}

// The alias is kept once, in the peer's record: the peer option "alias" (the rename dialog, tab
// labels) answers what the lists show, whichever call wrote it, and an empty one clears it.
TEST_F(PeersSimTest, TheAliasOptionAndThePeerListsShareOneValue) {
  writePeersFile(R"({"recent":[{"id":"named-1","hash":"","hostname":"desk-7"}]})");
  const QString id = QStringLiteral("named-1");
  // Asks for the alias through the synchronous and the asynchronous call, expects them to agree
  // and returns the shared answer.
  auto optionBoth = [&] {
    const QString sync = impl.mainGetPeerOptionSync(id, QStringLiteral("alias"));
    EXPECT_EQ(cvtest::await(impl.mainGetPeerOption(id, QStringLiteral("alias"))), sync);
    return sync.toStdString();
  };
  // Returns the alias as the recent list shows it. "?" stands for an entry without the field,
  // which keeps it apart from a cleared alias, and a missing peer gets a text of its own.
  auto listed = [&] {
    cvtest::await(impl.mainLoadRecentPeers());
    for (const auto &p : peersOf(next("load_recent_peers")))
      if (p["id"] == "named-1") return p.value("alias", "?");
    return std::string("(not listed)");
  };
  struct Case {
    const char *how;
    std::function<void(const QString &)> write;
    const char *alias;
  };
  const auto byRename = [&](const QString &a) { cvtest::await(impl.mainSetPeerAlias(id, a)); };
  const auto byOption = [&](const QString &a) { cvtest::await(impl.mainSetPeerOption(id, QStringLiteral("alias"), a)); };
  // The cases build on each other: each clearing one removes the alias that the case before it has
  // set, so keep the order when adding more. The last one also takes non-ASCII text through the
  // store.
  const Case cases[] = {
      {"rename", byRename, "Office"}, {"rename clears", byRename, ""},
      {"option", byOption, "Lab PC"}, {"option clears", byOption, ""},
      {"rename after option", byRename, "Büro 🙂"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    c.write(QString::fromUtf8(c.alias));
    EXPECT_EQ(optionBoth(), c.alias);
    EXPECT_EQ(listed(), c.alias);
    // A cleared alias stays in the record as an empty field; if the field were dropped, this would
    // read "?" and fail.
    EXPECT_EQ(storedRecordOf("named-1").value("alias", "?"), c.alias);
    EXPECT_EQ(storedRecordOf("named-1").value("hostname", ""), "desk-7");  // the rest of the record stays
  }

  // Another process's rename is what this one answers next.
  QProcess helper;
  helper.start(QStringLiteral(CORVANE_CORE_HELPER), {QStringLiteral("alias"), id, QStringLiteral("theirs")});
  ASSERT_TRUE(helper.waitForFinished(60000));
  ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
  // No list is loaded in between, so the option calls themselves must pick up the changed file and
  // not answer from memory.
  EXPECT_EQ(optionBoth(), "theirs");

  // Clearing the alias of a peer the device never stored makes no record of it.
  const QString stranger = QStringLiteral("never-stored");
  // Both ways of writing are tried, because each could create an empty record on its own.
  for (const bool byRenameCall : {true, false}) {
    if (byRenameCall) cvtest::await(impl.mainSetPeerAlias(stranger, QString()));
    else cvtest::await(impl.mainSetPeerOption(stranger, QStringLiteral("alias"), QString()));
    EXPECT_FALSE(cvtest::await(impl.mainPeerExists(stranger)));
    // Asking for the alias of an unknown peer gives an empty string.
    EXPECT_EQ(impl.mainGetPeerOptionSync(stranger, QStringLiteral("alias")), QString());
  }
}
