// The address books against the stand-in core and the loopback account server: the list pull and
// its fallbacks, the account books' paging and writes, the legacy blob book, the cache, the sync
// from recent sessions and the password hash of the personal book.
#include <QUrlQuery>

#include "account_fixture.h"
#include "models/ab_model.h"
#include "models/ffi_model.h"
#include "utils/task_helpers.h"
#include "window_env.h"

namespace {

using accounttest::AccountTest;
using nlohmann::json;

json abPeer(const std::string &id, const std::string &host = "", json extra = json::object()) {
  json p{{"id", id}, {"hostname", host}};
  for (const auto &[k, v] : extra.items()) p[k] = v;
  return p;
}

class AbModelTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    signIn();
    user().userName->set(QStringLiteral("demo"));
    ab().readdCheckDelayMs = 10;
  }
  AbModel &ab() { return *global->abModel(); }
  // The pull, and the book pulls it started beside it (choosing the current book pulls it too).
  void pull(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) {
    sessiontest::run(ab().pullAb(force), 20000);
    cvtest::waitUntil([this] {
      for (const auto &entry : ab().addressBooks())
        if (entry.second->pulling) return false;
      return true;
    }, 30000);
  }
  template <typename T>
  T wait(QCoro::Task<T> task) {
    std::optional<T> out;
    auto body = [](QCoro::Task<T> t, std::optional<T> *o) -> QCoro::Task<> { *o = co_await std::move(t); };
    sessiontest::run(body(std::move(task), &out), 20000);
    return *out;
  }
  QStringList names() { return ab().addressBookNames(); }
  QStringList idsOf(const BaseAb &b) {
    QStringList ids;
    for (const Peer &p : b.peers.value()) ids << p.id;
    return ids;
  }
  json book(const std::string &name, json fields = json::object()) {
    fields["cmd"] = "ab_book";
    fields["name"] = name;
    return control(fields)["book"];
  }
  void script(json a) {
    a["cmd"] = "answer";
    control(a);
  }
  void clearRequests() { control({{"cmd", "requests"}, {"clear", true}}); }
  std::vector<json> requestsOf(const std::string &method, const std::string &prefix) {
    std::vector<json> out;
    for (const auto &r : requests())
      if (r["method"] == method && r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  // The recent peers the core reports to the sync.
  void recentForAb(const json &peers) { core().script("main_load_recent_peers_for_ab", {{"value", peers.dump()}}); }
  QStringList errorToasts() {
    QStringList out;
    for (const auto &r : prompts->of(cvtest::RecordingPrompts::Kind::toast))
      if (r.toast.error) out << r.toast.text;
    return out;
  }
};

TEST_F(AbModelTest, TheListPullPicksTheBooksAndTheCurrentOne) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
    QStringList books;
    QString current;
    bool signedIn = true;
  } cases[] = {
      {"a server without /api/ab/personal is a legacy server",
       [this] { control({{"cmd", "ab_mode"}, {"legacy", true}}); }, {kLegacyAddressBookName},
       kLegacyAddressBookName},
      {"a null guid means legacy too",
       [this] { script({{"path", "/api/ab/personal"}, {"body", R"({"guid":null})"}}); },
       {kLegacyAddressBookName}, kLegacyAddressBookName},
      {"a shared book named like the personal one takes its place",
       [this] { book("My address book", {{"guid", "g-mine"}}); book("Team", {{"guid", "g-team"}}); },
       {kMyAddressBookName, QStringLiteral("Team")}, kMyAddressBookName},
      {"the last chosen book is restored",
       [this] {
         book("Team");
         core_().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("Team"));
       },
       {kMyAddressBookName, QStringLiteral("Team")}, QStringLiteral("Team")},
      {"a 401 on the shared profiles signs out and clears the books",
       [this] { script({{"path", "/api/ab/shared/profiles"}, {"status", 401}, {"body", R"({"error":"Invalid token"})"}}); },
       {}, QString(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    control({{"cmd", "reset"}});
    signIn();
    user().userName->set(QStringLiteral("demo"));
    core_().setLocalUiOption(QStringLiteral("current-ab-name"), QString());
    sessiontest::run(ab().reset());
    c.arrange();
    pull();
    cvtest::waitUntil([&] { return ab().currentName.value() == c.current; }, 30000);
    EXPECT_EQ(names(), c.books);
    EXPECT_EQ(ab().currentName.value(), c.current);
    EXPECT_EQ(!local("access_token").isEmpty(), c.signedIn);
  }
  core_().setLocalUiOption(QStringLiteral("current-ab-name"), QString());
}

TEST_F(AbModelTest, SharedProfilesPageAndAVanishedOrUnreadableListBehaves) {
  for (int i = 0; i < 150; ++i) book("Shared " + std::to_string(i), {{"rule", 2}});
  pull();
  EXPECT_EQ(names().size(), 151);
  EXPECT_EQ(requestsTo("/api/ab/shared/profiles").size(), 2u);
  EXPECT_EQ(ab().currentName.value(), kMyAddressBookName);

  // The current shared book vanishes on the server: it goes, and the current name falls back.
  sessiontest::run(ab().setCurrentName(QStringLiteral("Shared 7")));
  EXPECT_EQ(ab().currentName.value(), QStringLiteral("Shared 7"));
  control({{"cmd", "ab_book"}, {"name", "Shared 7"}, {"remove", true}});
  pull();
  cvtest::waitUntil([&] { return ab().currentName.value() == kMyAddressBookName; }, 30000);
  EXPECT_FALSE(names().contains(QStringLiteral("Shared 7")));
  EXPECT_EQ(ab().currentName.value(), kMyAddressBookName);

  // A failed list of shared books keeps the books known: nothing says they are gone.
  script({{"path", "/api/ab/shared/profiles"}, {"status", 500}, {"body", "oops"}});
  pull();
  EXPECT_EQ(names().size(), 150);
  EXPECT_EQ(ab().listPullError.value(), QStringLiteral("Failed to refresh the address book: HTTP 500, oops"));
  EXPECT_FALSE(local("access_token").isEmpty());
}

TEST_F(AbModelTest, AccountBookReadsPagesAndKeepsOnePeerPerId) {
  json many = json::array();
  for (int i = 0; i < 250; ++i) many.push_back(abPeer("p" + std::to_string(i), "host-" + std::to_string(i)));
  many.push_back(abPeer("p3", "later"));  // the same id again, on the third page
  book("My address book", {{"peers", many}, {"tags", json::array({{{"name", "work"}, {"color", 4278190335LL}}})}});
  pull();
  const auto mine = ab().book(kMyAddressBookName);
  ASSERT_TRUE(mine);
  EXPECT_EQ(requestsTo("/api/ab/peers").size(), 3u);
  ASSERT_EQ(mine->peers.value().size(), 250);
  EXPECT_EQ(mine->peers.value()[3].hostname, QStringLiteral("later")) << "in its first place, with the later data";
  EXPECT_EQ(mine->tagColors.value().value(QStringLiteral("work")), 4278190335LL);
  EXPECT_TRUE(mine->initialized);
  const auto q = QUrlQuery(QUrl(QString::fromStdString(requestsTo("/api/ab/peers")[0]["path"].get<std::string>())).query());
  EXPECT_EQ(q.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("100"));
  EXPECT_FALSE(q.queryItemValue(QStringLiteral("ab")).isEmpty());

  // Endless and empty pages end the paging.
  ab().maxPages = 4;
  script({{"path", "/api/ab/peers"}, {"body", R"({"total":100000,"data":[{"id":"x"}]})"}, {"times", -1}});
  clearRequests();
  pull(ForcePullAb::current);
  EXPECT_EQ(requestsTo("/api/ab/peers").size(), 4u);
  control({{"cmd", "reset"}});
  signIn();
  script({{"path", "/api/ab/peers"}, {"body", R"({"total":100000,"data":[]})"}, {"times", -1}});
  pull(ForcePullAb::current);
  EXPECT_EQ(requestsTo("/api/ab/peers").size(), 1u);
}

// A server that answers more than it was asked for: each answer and each pull is bounded, the
// paging stops there, and names and ids still merge (a later one takes an earlier one's place).
TEST_F(AbModelTest, AnswersPastWhatWasAskedAreBoundedAndEndThePaging) {
  json profiles = json::array();
  for (int i = 0; i < 5000; ++i) profiles.push_back({{"guid", "s" + std::to_string(i)}, {"name", "Shared " + std::to_string(i)}, {"rule", 1}});
  profiles[10]["name"] = "Shared 3";  // merged into the earlier one of that name
  script({{"path", "/api/ab/shared/profiles"}, {"body", json{{"total", 5000}, {"data", profiles}}.dump()}, {"times", -1}});
  ab().maxPages = 3;  // a book's pull takes 300 peers at most
  json peers = json::array();
  for (int i = 0; i < 1000; ++i) peers.push_back(abPeer("p" + std::to_string(i), "host-" + std::to_string(i)));
  peers[5] = abPeer("p2", "later");
  script({{"path", "/api/ab/peers"}, {"body", json{{"total", 1000}, {"data", peers}}.dump()}, {"times", -1}});
  json tags = json::array();
  for (int i = 0; i < 1500; ++i) tags.push_back({{"name", "t" + std::to_string(i)}, {"color", 4278190335LL + i}});
  tags[7]["name"] = "t1";
  const std::string tagPath = "/api/ab/tags/" + book("My address book")["guid"].get<std::string>();
  script({{"path", tagPath}, {"body", tags.dump()}, {"times", -1}});
  clearRequests();
  pull();

  EXPECT_EQ(requestsTo("/api/ab/shared/profiles").size(), 1u) << "an answer past the page ends the paging";
  EXPECT_EQ(names().size(), AbModel::kMaxSharedBooks - 1) << "as many read as the list takes, one name twice";
  EXPECT_TRUE(names().contains(QStringLiteral("Shared 3")));
  EXPECT_EQ(std::dynamic_pointer_cast<Ab>(ab().book(QStringLiteral("Shared 3")))->sharedProfile.guid, QStringLiteral("s10"));

  const auto mine = ab().book(kMyAddressBookName);
  ASSERT_TRUE(mine);
  EXPECT_EQ(requestsTo("/api/ab/peers").size(), 1u);
  EXPECT_EQ(mine->peers.value().size(), 3 * AbModel::kPageSize - 1) << "300 read, one of them an id seen before";
  EXPECT_EQ(mine->peers.value()[2].hostname, QStringLiteral("later"));
  EXPECT_EQ(mine->tags.value().size(), AbModel::kMaxTags - 1);
  EXPECT_EQ(mine->tagColors.value().value(QStringLiteral("t1")), 4278190335LL + 7);
  EXPECT_TRUE(logged(QStringLiteral("left out of an answer")));
}

TEST_F(AbModelTest, WriteRepliesFollowTheActionRule) {
  struct Case {
    int status;
    const char *body;
    const char *failure;
  } cases[] = {
      {200, "", ""},
      {200, R"({"error":"Busy"})", "Busy"},
      {403, R"({"error":"No way"})", "No way"},
      {500, "", "HTTP 500"},
      {500, "gateway", "HTTP 500, gateway"},
      {200, "not json", "not json"},
      {200, R"({"ok":1})", R"({"ok":1})"},
      {200, R"({"error":null})", R"({"error":null})"},
      {404, R"({"error":5})", "5"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(AbModel::jsonDecodeActionResp(c.status, QByteArray(c.body)), QString::fromUtf8(c.failure)) << c.body;

  struct ListCase {
    int status;
    std::string body;
    const char *thrown;  // "" none
  } lists[] = {
      {200, "[1,2]", ""},
      {404, "Not found", "HTTP 404, Not found"},
      // The JSON library's own message (it quotes the text) goes to the log; the banner says this.
      {200, std::string(200, 'x'), "the answer is not JSON"},
      {502, std::string(300, '<'), "HTTP 502, the answer is not JSON"},
      {200, R"({"error":"e"})", R"({"error":"e"})"},
  };
  for (const auto &c : lists) {
    SCOPED_TRACE(c.body.substr(0, 20));
    try {
      AbModel::jsonDecodeRespList(QByteArray::fromStdString(c.body), c.status);
      EXPECT_STREQ(c.thrown, "");
    } catch (const std::exception &e) {
      EXPECT_EQ(std::string(e.what()), c.thrown);
    }
  }
}

TEST_F(AbModelTest, AccountBookWritesOneRequestEachAndStopsAtAFailure) {
  book("My address book", {{"guid", "g-me"}, {"peers", json::array({abPeer("a"), abPeer("b"), abPeer("c")})}});
  pull();
  clearRequests();
  // The second of three requests fails: the third is not sent, the answer is false, one red toast.
  script({{"method", "PUT"}, {"path", "/api/ab/peer/update/g-me"}, {"status", 200}, {"body", ""}});
  script({{"method", "PUT"}, {"path", "/api/ab/peer/update/g-me"}, {"status", 403}, {"body", R"({"error":"Not allowed"})"}});
  const bool ok = wait(ab().changeTagForPeers({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                              {QStringLiteral("t")}));
  EXPECT_FALSE(ok);
  EXPECT_EQ(requestsOf("PUT", "/api/ab/peer/update/").size(), 2u);
  EXPECT_EQ(errorToasts(), QStringList{QStringLiteral("Not allowed")});

  // Adding: a known id is skipped, a new one loses its password in the personal book.
  clearRequests();
  const auto answer = wait(ab().addPeersTo({abPeer("a"), json{{"id", "n1"}, {"password", "pw"}, {"tags", json::array({"none"})}}},
                                           kMyAddressBookName));
  EXPECT_FALSE(answer.has_value());
  const auto added = requestsOf("POST", "/api/ab/peer/add/");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["body"]["id"], "n1");
  EXPECT_FALSE(added[0]["body"].contains("password"));
  EXPECT_EQ(added[0]["body"]["tags"], json::array()) << "tags the book lacks are dropped";

  // The already-there text, and no request.
  clearRequests();
  const auto again = wait(ab().addIdToCurrent(QStringLiteral("a"), {}, {}, {}, {}));
  EXPECT_EQ(again.value_or(QString()), QStringLiteral("a already exists in address book My address book"));
  EXPECT_TRUE(requestsOf("POST", "/api/ab/peer/add/").empty());

  // The capacity: 0 is no limit, 10 with ten peers is full.
  ab().maxPeersPerBook = 0;
  EXPECT_FALSE(ab().isCurrentAbFull());
  control({{"cmd", "ab_settings"}, {"max_peer_one_ab", 4}});
  ab().maxPeersPerBook = 4;
  EXPECT_TRUE(ab().isCurrentAbFull());
  EXPECT_EQ(errorToasts().last(), QStringLiteral("You have reached the maximum number of managed devices."));
  ab().maxPeersPerBook = 10;
  EXPECT_FALSE(ab().isCurrentAbFull());
}

// Opaque ARGB colours lie above 2^31: a new tag's and a changed tag's colour come back from the
// book as the very values sent.
TEST_F(AbModelTest, TagColoursComeBackAsTheUnsignedValuesSent) {
  book("My address book", {{"guid", "g-colours"}, {"tags", json::array({{{"name", "work"}, {"color", 4278190335LL}}})}});
  pull();
  clearRequests();
  ASSERT_TRUE(wait(ab().addTags({QStringLiteral("fresh")})));
  const auto added = requestsOf("POST", "/api/ab/tag/add/g-colours");
  ASSERT_EQ(added.size(), 1u);
  const qint64 sentForFresh = added[0]["body"]["color"].get<qint64>();
  ASSERT_TRUE(wait(ab().setTagColor(QStringLiteral("work"), 4281296314LL)));
  pull(ForcePullAb::current);
  const auto mine = ab().book(kMyAddressBookName);
  ASSERT_TRUE(mine);

  struct Case {
    const char *tag;
    qint64 colour;
  } cases[] = {{"fresh", sentForFresh}, {"work", 4281296314LL}};
  const json stored = book("My address book")["tags"];
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_GT(c.colour, qint64(0x7FFFFFFF)) << "an opaque colour";
    EXPECT_EQ(mine->tagColors.value().value(QString::fromUtf8(c.tag)), c.colour);
    bool found = false;
    for (const auto &t : stored)
      if (t.value("name", "") == c.tag) {
        found = true;
        EXPECT_TRUE(t["color"].is_number_unsigned()) << t.dump();
        EXPECT_EQ(t["color"].get<qint64>(), c.colour);
      }
    EXPECT_TRUE(found);
  }
}

TEST_F(AbModelTest, SyncFromRecentSessions) {
  book("My address book", {{"guid", "g-me"},
                           {"peers", json::array({abPeer("r1", "old-host"), abPeer("r2", "keep", {{"same_server", true}}),
                                                  abPeer("r3", "h3")})}});
  book("Team", {{"guid", "g-team"}, {"rule", 2}, {"peers", json::array({abPeer("r1", "old-host")})}});
  book("Readers", {{"guid", "g-read"}, {"rule", 1}, {"peers", json::array({abPeer("r1", "old-host")})}});
  pull();
  setLocal("sync-ab-with-recent-sessions", "Y");
  recentForAb(json::array({json{{"id", "r1"}, {"hostname", "new-host"}, {"username", "ann"}, {"hash", "h-secret"}},
                           json{{"id", "r2"}, {"hostname", "other"}, {"hash", ""}},
                           json{{"id", "r3"}, {"hostname", "h3"}, {"username", ""}}}));
  clearRequests();
  sessiontest::run(ab().syncFromRecent(), 20000);
  // The first sync asks for every recent peer.
  auto asked = core().callsOf("main_load_recent_peers_for_ab");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back()["filter"], "[]");
  auto puts = requestsOf("PUT", "/api/ab/peer/update/g-me");
  ASSERT_EQ(puts.size(), 1u) << "r2 is on the same server and r3 unchanged";
  EXPECT_EQ(puts[0]["body"]["hostname"], "new-host");
  EXPECT_EQ(puts[0]["body"]["username"], "ann");
  EXPECT_TRUE(puts[0]["body"].contains("hash")) << "the personal book keeps hashes";
  EXPECT_EQ(book("My address book")["peers"][0]["hash"], "h-secret");

  // Later syncs ask only for the peers stored since.
  core().script("main_get_new_stored_peers", {{"value", R"(["r1"])"}});
  sessiontest::run(ab().syncFromRecent(), 20000);
  asked = core().callsOf("main_load_recent_peers_for_ab");
  EXPECT_EQ(asked.back()["filter"], R"(["r1"])");

  // A shared book never gets a hash; a read-only one nothing at all.
  sessiontest::run(ab().setCurrentName(QStringLiteral("Team")));
  clearRequests();
  sessiontest::run(ab().syncFromRecent(), 20000);
  puts = requestsOf("PUT", "/api/ab/peer/update/g-team");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_FALSE(puts[0]["body"].contains("hash"));
  sessiontest::run(ab().setCurrentName(QStringLiteral("Readers")));
  clearRequests();
  sessiontest::run(ab().syncFromRecent(), 20000);
  for (int i = 0; i < 6; ++i) ab().onSyncTick();
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(requestsOf("PUT", "/api/ab/peer/update/").empty());

  // Switched off: the core's queue is not read.
  setLocal("sync-ab-with-recent-sessions", "");
  sessiontest::run(ab().setCurrentName(kMyAddressBookName));
  core().clearCalls();
  sessiontest::run(ab().syncFromRecent(), 20000);
  EXPECT_TRUE(core().callsOf("main_get_new_stored_peers").empty());
  EXPECT_TRUE(core().callsOf("main_load_recent_peers_for_ab").empty());
}

TEST_F(AbModelTest, ThePersonalHashComesFromTheCoresEventOnly) {
  book("My address book", {{"guid", "g-me"}, {"peers", json::array({abPeer("p1", "h")})}});
  pull();
  clearRequests();
  QStringList stored;
  QObject::connect(&ab(), &AbModel::personalHashPasswordChanged, [&](const QString &id) { stored << id; });
  sessiontest::run(global->ffiModel()->dispatch(
      {{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "p1"}, {"hash", "h-from-core"}}, global->sessionId, {}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !stored.isEmpty(); }, 30000));
  const auto puts = requestsOf("PUT", "/api/ab/peer/update/g-me");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["body"]["hash"], "***") << "sent, and masked in the server's record";
  EXPECT_EQ(book("My address book")["peers"][0]["hash"], "h-from-core");
  for (const QString &l : logLines) EXPECT_FALSE(l.contains(QStringLiteral("h-from-core"))) << l.toStdString();

  // The stand-in hands out no hash: a recent-session sync sends none.
  setLocal("sync-ab-with-recent-sessions", "Y");
  recentForAb(json::array({json{{"id", "p1"}, {"hostname", "renamed"}, {"hash", ""}}}));
  clearRequests();
  // The model's own sync timer may have started a sync just before, which then does the push.
  sessiontest::run(ab().syncFromRecent(), 20000);
  ASSERT_TRUE(cvtest::waitUntil(
      [&] { return !requestsOf("PUT", "/api/ab/peer/update/g-me").empty() && !ab().syncFromRecentLock; }, 30000));
  const auto synced = requestsOf("PUT", "/api/ab/peer/update/g-me");
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_FALSE(synced[0]["body"].contains("hash"));
}

TEST_F(AbModelTest, LegacyBookReadsTheBlobAndPushesItWhole) {
  control({{"cmd", "ab_mode"}, {"legacy", true}});
  struct Case {
    const char *name;
    int status;
    std::string body;
    bool initialized;
    int peersAfter;  // -1: as before
    bool failed;
  } cases[] = {
      {"NULL in capitals: no book", 200, "NULL", false, 0, false},
      {"an empty body: no book, nothing changes", 200, "", false, -1, false},
      {"data holding null: nothing changes", 200, R"({"data":"null"})", true, -1, false},
      {"a 500 whose body is null fails and changes nothing", 500, "null", false, -1, true},
      {"a 500 without a body", 500, "", false, -1, true},
      {"a blob of wrong types", 200, R"({"data":"{\"peers\":[5]}"})", false, -1, true},
      {"a colour that is not an integer", 200, R"({"data":"{\"tags\":[\"a\"],\"tag_colors\":\"{\\\"a\\\":\\\"red\\\"}\"}"})",
       false, -1, true},
      {"a body of 10 MB", 200, std::string(10 << 20, '['), false, -1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    book("Legacy address book", {{"peers", json::array({abPeer("a"), abPeer("b")})}});
    pull();
    const auto legacy = ab().book(kLegacyAddressBookName);
    ASSERT_TRUE(legacy);
    ASSERT_EQ(legacy->peers.value().size(), 2);
    legacy->pullError.set(QString());
    clearRequests();
    script({{"method", "GET"}, {"path", "/api/ab"}, {"status", c.status}, {"body", c.body}});
    pull(ForcePullAb::current);
    EXPECT_EQ(legacy->initialized, c.initialized);
    EXPECT_EQ(legacy->peers.value().size(), c.peersAfter < 0 ? 2 : c.peersAfter);
    EXPECT_EQ(!legacy->pullError.value().isEmpty(), c.failed) << legacy->pullError.value().left(200).toStdString();
    EXPECT_TRUE(requestsOf("POST", "/api/ab").empty()) << "nothing pushed";
  }
}

TEST_F(AbModelTest, LegacyCapacityKeepsTheHiddenPeersOnTheServer) {
  control({{"cmd", "ab_mode"}, {"legacy", true}, {"licensed_devices", 2}});
  json five = json::array();
  for (int i = 0; i < 5; ++i) five.push_back(abPeer("p" + std::to_string(i), "h" + std::to_string(i)));
  book("Legacy address book", {{"peers", five}, {"tags", json::array({"old", "x"})}});
  pull();
  const auto legacy = std::dynamic_pointer_cast<LegacyAb>(ab().book(kLegacyAddressBookName));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(idsOf(*legacy), (QStringList{QStringLiteral("p0"), QStringLiteral("p1")}));
  EXPECT_EQ(legacy->licensedDevices, 2);
  EXPECT_TRUE(legacy->isFull());
  EXPECT_TRUE(ab().isCurrentAbFull());
  // Colours were made for the tags without one.
  EXPECT_TRUE(legacy->tagColors.value().contains(QStringLiteral("old")));

  // A rename pushes the whole book: the three peers beyond the licence go back unchanged.
  EXPECT_TRUE(wait(ab().renameTag(QStringLiteral("old"), QStringLiteral("new"))));
  const json stored = book("Legacy address book");
  ASSERT_EQ(stored["peers"].size(), 5u);
  EXPECT_EQ(stored["peers"][4]["hostname"], "h4");
  EXPECT_EQ(stored["tags"], json::array({"new", "x"}));
  // Renaming onto an existing name sends nothing.
  clearRequests();
  EXPECT_FALSE(wait(ab().renameTag(QStringLiteral("new"), QStringLiteral("x"))));
  EXPECT_TRUE(requestsOf("POST", "/api/ab").empty());
  EXPECT_EQ(errorToasts().last(), QStringLiteral("Tag x already exists"));

  // A later reply without licensed_devices keeps the capacity.
  control({{"cmd", "ab_mode"}, {"legacy", true}, {"licensed_devices", nullptr}});
  pull(ForcePullAb::current);
  EXPECT_EQ(legacy->licensedDevices, 2);

  // Merging: non-empty incoming fields win, the book's alias stays.
  Peer mine = Peer::fromId(QStringLiteral("m"));
  mine.username = QStringLiteral("me");
  mine.alias = QStringLiteral("mine");
  Peer incoming = Peer::fromId(QStringLiteral("m"));
  incoming.hostname = QStringLiteral("box");
  incoming.alias = QStringLiteral("theirs");
  LegacyAb::merge(incoming, mine);
  EXPECT_EQ(mine.username, QStringLiteral("me"));
  EXPECT_EQ(mine.hostname, QStringLiteral("box"));
  EXPECT_EQ(mine.alias, QStringLiteral("mine"));
}

TEST_F(AbModelTest, LegacySyncAddsRecentPeersAndPushesOnce) {
  control({{"cmd", "ab_mode"}, {"legacy", true}});
  book("Legacy address book", {{"peers", json::array({abPeer("a", "ha")})}});
  pull();
  setLocal("sync-ab-with-recent-sessions", "Y");
  recentForAb(json::array({json{{"id", "a"}, {"hostname", "ha"}}, json{{"id", "n"}, {"hostname", "new"}}}));
  clearRequests();
  // The model's own sync timer may have started a sync just before: this call then returns at once
  // and that sync pushes. Either way one push arrives, and the turn is free again afterwards.
  sessiontest::run(ab().syncFromRecent(), 20000);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("POST", "/api/ab").empty() && !ab().syncFromRecentLock; }, 30000));
  EXPECT_EQ(requestsOf("POST", "/api/ab").size(), 1u);
  EXPECT_EQ(book("Legacy address book")["peers"].size(), 2u);
  // Nothing new: no push.
  core().script("main_get_new_stored_peers", {{"value", R"(["a"])"}});
  clearRequests();
  sessiontest::run(ab().syncFromRecent(), 20000);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !ab().syncFromRecentLock; }, 30000));
  EXPECT_TRUE(requestsOf("POST", "/api/ab").empty());
}

TEST_F(AbModelTest, TheCacheBelongsToItsToken) {
  book("My address book", {{"guid", "g-me"}, {"peers", json::array({abPeer("c1", "cached", {{"hash", "hh"}})})}});
  book("Team", {{"guid", "g-team"}, {"peers", json::array({abPeer("t1", "", {{"hash", "never"}})})}});
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Team")));
  const QString text = cvtest::await(core_().mainLoadAb());
  const json cache = json::parse(text.toStdString());
  EXPECT_EQ(cache["access_token"], accountCacheTokenDigest(QStringLiteral("tok-demo-1")).toStdString());
  EXPECT_EQ(text.indexOf(QStringLiteral("tok-demo-1")), -1);
  ASSERT_EQ(cache["ab_entries"].size(), 2u);
  EXPECT_EQ(cache["ab_entries"][0]["peers"][0]["hash"], "hh");
  EXPECT_FALSE(cache["ab_entries"][1]["peers"][0].contains("hash")) << "a shared book caches no hash";
  EXPECT_TRUE(cache["ab_entries"][1]["tag_colors"].is_string());

  struct Case {
    const char *name;
    std::string cache;  // "" keeps the one written above
    QStringList books;
  } cases[] = {
      {"its own token", "", {kMyAddressBookName, QStringLiteral("Team")}},
      {"another token", R"({"access_token":"other","ab_entries":[{"guid":"g","name":"My address book"}]})", {}},
      {"a shared book without guid is skipped",
       json{{"access_token", accountCacheTokenDigest(QStringLiteral("tok-demo-1")).toStdString()},
            {"ab_entries", json::array({json{{"name", "Nameless"}}, json{{"guid", "g"}, {"name", "My address book"}}})}}
           .dump(),
       {kMyAddressBookName}},
      {"a legacy book", json{{"access_token", accountCacheTokenDigest(QStringLiteral("tok-demo-1")).toStdString()},
                             {"ab_entries", json::array({json{{"name", "Legacy address book"}, {"peers", json::array({abPeer("l")})}}})}}
                            .dump(),
       {kLegacyAddressBookName}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::await(core_().mainSaveAb(c.cache.empty() ? text : QString::fromStdString(c.cache)));
    // A fresh model, as at the next start.
    auto fresh = std::make_unique<AbModel>(w->ctx);
    sessiontest::run(fresh->loadCache());
    EXPECT_EQ(fresh->addressBookNames(), c.books);
    EXPECT_EQ(fresh->legacyMode.value(), c.books == QStringList{kLegacyAddressBookName});
    // The core's copy stays.
    EXPECT_FALSE(cvtest::await(core_().mainLoadAb()).isEmpty());
    // One load per model.
    cvtest::await(core_().mainSaveAb(text));
    sessiontest::run(fresh->loadCache());
    EXPECT_EQ(fresh->addressBookNames(), c.books);
  }

  // A pull that finished first is not undone by the cache.
  auto late = std::make_unique<AbModel>(w->ctx);
  late->pulledOnce = true;
  sessiontest::run(late->loadCache());
  EXPECT_TRUE(late->addressBookNames().isEmpty());
}

TEST_F(AbModelTest, DeletingFromThePersonalLegacyBookChecksForReadding) {
  control({{"cmd", "ab_mode"}, {"legacy", true}});
  book("Legacy address book", {{"peers", json::array({abPeer("gone"), abPeer("stay")})}});
  pull();
  setLocal("sync-ab-with-recent-sessions", "Y");
  core().script("main_peer_exists", {{"value", true}});
  ab().syncAllFromRecent = false;
  EXPECT_TRUE(wait(ab().deletePeers({QStringLiteral("gone")})));
  EXPECT_EQ(book("Legacy address book")["peers"].size(), 1u);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ab().syncAllFromRecent; }, 30000));
  bool told = false;
  for (const auto &r : prompts->of(cvtest::RecordingPrompts::Kind::toast))
    told = told || r.toast.text.startsWith(QStringLiteral("The devices of recent sessions"));
  EXPECT_TRUE(told);
}

// A pull still waiting for the server when its window ends, its model held on (by a session still
// closing), ends without the window: the failure that comes is told to nobody instead of being
// looked up in the gone window's translations.
TEST_F(AbModelTest, APullWhoseWindowEndsMeanwhileEndsWithoutIt) {
  script({{"path", "/api/ab/shared/profiles"}, {"delay_ms", 300}, {"status", 500}, {"body", R"({"error":"busy"})"}});
  auto other = std::make_unique<sessiontest::Window>(7, DesktopType::main, facility, core());
  std::shared_ptr<FFI> otherGlobal = FFI::create(other->ctx);
  other->ctx.registry().put(otherGlobal, {}, true);
  otherGlobal->userModel()->userName->set(QStringLiteral("demo"));
  clearRequests();
  QCoro::Task<> pulling = otherGlobal->abModel()->pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("POST", "/api/ab/shared/profiles").empty(); }));
  other.reset();
  ASSERT_TRUE(cvtest::waitUntil([&] { return pulling.isReady(); }));
  cvtest::settle();
  otherGlobal.reset();
}

// A model held past its window's end (by a session still closing) stops its sync instead of
// looking the gone window's objects up on the next tick: while the window lives the tick pushes
// the recent sessions to the server, after its end no tick runs and no /api/ab request comes.
TEST_F(AbModelTest, TheSyncStopsWhenItsWindowEnds) {
  book("My address book", {{"guid", "g-me"}, {"peers", json::array({abPeer("r1", "old-host")})}});
  setLocal("sync-ab-with-recent-sessions", "Y");
  // Whichever sync comes first, every one asks for the peer that changes.
  core().script("main_get_new_stored_peers", {{"value", R"(["r1"])"}});
  auto other = std::make_unique<sessiontest::Window>(9, DesktopType::main, facility, core());
  std::shared_ptr<FFI> otherGlobal = FFI::create(other->ctx);
  other->ctx.registry().put(otherGlobal, {}, true);
  otherGlobal->userModel()->userName->set(QStringLiteral("demo"));
  AbModel &model = *otherGlobal->abModel();
  sessiontest::run(model.pullAb(ForcePullAb::listAndCurrent), 20000);
  ASSERT_TRUE(cvtest::waitUntil([&] { return model.initialized && model.current()->initialized; }, 30000));

  // The window lives: its own tick pushes what changed in the recent sessions.
  core().script("main_load_recent_peers_for_ab",
                {{"value", json::array({json{{"id", "r1"}, {"hostname", "new-host"}}}).dump()}, {"once", true}});
  clearRequests();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("PUT", "/api/ab/peer/update/g-me").empty(); }, 30000));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !model.syncFromRecentLock; }, 30000));

  // The window ends; from now on every sync would have something to push.
  QPointer<cv::WindowContext> window(&other->ctx);
  other.reset();
  ASSERT_TRUE(window.isNull());
  recentForAb(json::array({json{{"id", "r1"}, {"hostname", "newer-host"}}}));
  clearRequests();
  const int ticks = model.syncTimerTicks;
  // Past the tick that syncs (every sixth of the half-second ticks) and what it would have sent.
  cvtest::waitPastTimers(6 * 500);
  EXPECT_EQ(model.syncTimerTicks, ticks) << "the tick still runs without its window";
  EXPECT_TRUE(requestsOf("PUT", "/api/ab").empty());
  EXPECT_TRUE(requestsOf("POST", "/api/ab").empty());
  EXPECT_TRUE(requestsOf("GET", "/api/ab").empty());
  otherGlobal.reset();
}

}  // namespace
