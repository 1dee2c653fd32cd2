// The accessible devices: paging, records that repeat, the server's refusals, the sign-out on
// 401, online flags across pulls, and the cache the core keeps for the next start.
#include "account_fixture.h"

namespace {

using accounttest::AccountTest;
using nlohmann::json;

// Signs in before each test and gives the session the user name "demo", which the tests then
// expect to find on the peers and at the head of the user list. The helpers read either the
// server's record of requests or the model's own lists, so a test can compare what was asked for
// with what was kept.
class GroupModelTest : public AccountTest {
 protected:
  // The base set-up has to run first, because signIn() and user() belong to the fixture it
  // prepares.
  void SetUp() override {
    AccountTest::SetUp();
    signIn();
    user().userName->set(QStringLiteral("demo"));
  }
  void pull() { sessiontest::run(group().pull(true), 20000); }
  // Gives the "current" page number of each recorded request to a path, in the order of the
  // record. The result therefore checks how many pages were fetched and in what order, and a
  // request without that key shows up as an empty text.
  std::vector<std::string> pagesOf(const std::string &path) {
    std::vector<std::string> out;
    for (const auto &r : requestsTo(path)) {
      const QUrlQuery q(QUrl(QString::fromStdString(r["path"].get<std::string>())).query());
      out.push_back(q.queryItemValue(QStringLiteral("current")).toStdString());
    }
    return out;
  }
  // Keeps the order of the list, so comparing the result also checks the places of the peers and
  // not just which ones are there.
  QStringList peerIds() {
    QStringList ids;
    for (const Peer &p : group().peers->value()) ids << p.id;
    return ids;
  }
};

// With 250 devices and a page size of 100, the pull needs pages 1, 2 and 3, the last holding 50
// records. The test follows them into the peers, the users, the device groups and the peer list
// model.
TEST_F(GroupModelTest, ManyDevicesArriveInPagesOfAHundred) {
  control({{"cmd", "devices"}, {"count", 250}});
  int listeners = 0;
  group().addPeerUpdateListener(QStringLiteral("AllPeersLoader"), [&] { ++listeners; });
  pull();
  EXPECT_EQ(pagesOf("/api/peers"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(group().peers->value().size(), 250);
  const Peer &first = group().peers->value().first();
  EXPECT_EQ(first.platform, QStringLiteral("Windows"));
  EXPECT_EQ(first.loginName, QStringLiteral("demo"));
  EXPECT_EQ(group().users->value().first().name, QStringLiteral("demo")) << "the signed-in user first";
  QStringList groups;
  for (const auto &g : group().deviceGroups->value()) groups << g.name;
  EXPECT_EQ(groups, (QStringList{QStringLiteral("Lab"), QStringLiteral("Office")})) << "sorted by name";
  // One call for the whole pull, not one for each of the three pages.
  EXPECT_EQ(listeners, 1);
  EXPECT_EQ(group().peersModel()->peers().size(), 250) << "the group peer list reloaded";
  const auto q = QUrlQuery(QUrl(QString::fromStdString(requestsTo("/api/users")[0]["path"].get<std::string>())).query());
  EXPECT_EQ(q.queryItemValue(QStringLiteral("pageSize")), QStringLiteral("100"));
  EXPECT_EQ(q.queryItemValue(QStringLiteral("status")), QStringLiteral("1"));
  EXPECT_TRUE(q.hasQueryItem(QStringLiteral("accessible")));
  // The record shows *** where the token was, so this checks that a bearer token was sent, not
  // which one.
  EXPECT_EQ(requestsTo("/api/peers")[0]["headers"]["authorization"], "Bearer ***");
}

// Each case pulls one device as a starting state, scripts the server's answers and pulls again.
// The cases split in three: answers that still count as a good pull (no error, lists replaced),
// failures that keep the earlier peers and users and set an error, and the disabled account, which
// sets an error and empties the lists. For an answer that is not JSON, the error quotes a short
// body such as "oops" but gives only the status for one of 200 characters.
TEST_F(GroupModelTest, ServerAnswersThatEndOrFailAPull) {
  // Three records but two ids: a, b, a. The expected list is a, b, so the second "a" adds no entry
  // and does not move the first.
  const json twice = {{"total", 3},
                      {"data", json::array({{{"id", "a"}, {"note", "first"}}, {{"id", "b"}}, {{"id", "a"}, {"note", "later"}}})}};
  struct Case {
    const char *name;
    std::vector<json> answers;  // scripted answers of the server
    int maxPages;
    QStringList peers;          // after the pull ("*": as before it)
    // "*" accepts any text that is not empty; the other values must match the whole message.
    const char *error;          // the load error ("" none)
    bool listsCleared;
  } cases[] = {
      {"a repeated id keeps the later record in the first place",
       {{{"path", "/api/peers"}, {"body", twice.dump()}}}, 1000, {QStringLiteral("a"), QStringLiteral("b")}, "", false},
      {"no device groups endpoint", {{{"path", "/api/device-group/accessible"}, {"status", 404}, {"body", "{}"}}}, 1000,
       {QStringLiteral("100000001")}, "", false},
      {"Admin required!", {{{"path", "/api/users"}, {"body", R"({"error":"Admin required!"})"}}}, 1000,
       {QStringLiteral("*")}, "Failed to refresh the accessible devices: Please upgrade the account server to version 1.1.10 or later",
       false},
      {"an empty page ends the paging", {{{"path", "/api/peers"}, {"body", R"({"total":100000,"data":[]})"}, {"times", -1}}},
       1000, {}, "", false},
      {"endless pages end at the bound",
       {{{"path", "/api/peers"}, {"body", R"({"total":100000,"data":[{"id":"x"}]})"}, {"times", -1}}}, 5,
       {QStringLiteral("x")}, "", false},
      {"a long body that is not JSON", {{{"path", "/api/peers"}, {"status", 502}, {"body", std::string(200, 'x')}}}, 1000,
       {QStringLiteral("*")}, "Failed to refresh the accessible devices: HTTP 502, FormatException: the answer is not JSON",
       false},
      {"a short body that is not JSON", {{{"path", "/api/peers"}, {"body", "oops"}}}, 1000, {QStringLiteral("*")},
       "Failed to refresh the accessible devices: oops", false},
      {"the server's own word for a disabled account",
       {{{"path", "/api/users"}, {"body", R"({"error":"User is disabled"})"}}}, 1000, {}, "*", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    control({{"cmd", "reset"}});
    signIn();
    control({{"cmd", "devices"}, {"count", 1}});
    // The model is shared by all cases, so the bound of 5 left by the endless case would otherwise
    // apply to this pull too.
    group().maxPages = 1000;
    pull();  // the lists as they were
    const QStringList before = peerIds();
    // Forgets the requests of the first pull, so the page count below covers only the second.
    control({{"cmd", "requests"}, {"clear", true}});
    // Taken by value because the command key is added to it, while the case itself is const.
    for (json a : c.answers) {
      a["cmd"] = "answer";
      control(a);
    }
    group().maxPages = c.maxPages;
    pull();
    if (c.peers == QStringList{QStringLiteral("*")})
      EXPECT_EQ(peerIds(), before);
    else
      EXPECT_EQ(peerIds(), c.peers);
    if (std::string(c.error) == "*")
      EXPECT_FALSE(group().groupLoadError->value().isEmpty());
    else
      EXPECT_EQ(group().groupLoadError->value(), QString::fromUtf8(c.error));
    if (c.listsCleared) {
      EXPECT_TRUE(group().users->value().isEmpty());
      EXPECT_TRUE(group().deviceGroups->value().isEmpty());
    } else {
      EXPECT_FALSE(group().users->value().isEmpty());
    }
    // Only the endless case has this bound. Its server claims 100000 records and sends one per
    // page, so the total is never reached and the pull must stop after exactly 5 requests.
    if (c.maxPages == 5) {
      EXPECT_EQ(pagesOf("/api/peers").size(), 5u);
    }
    // None of these failures signs the user out, not even the disabled account; the 401 test below
    // covers the answer that does.
    EXPECT_FALSE(local("access_token").isEmpty());
  }
}

// A first pull fills the list, then the server refuses the token. The second pull must drop the
// token, the login, the peers and the stored cache together.
TEST_F(GroupModelTest, A401SignsOutAndWritesNoCache) {
  control({{"cmd", "devices"}, {"count", 3}});
  pull();
  ASSERT_EQ(group().peers->value().size(), 3);
  control({{"cmd", "answer"}, {"path", "/api/peers"}, {"status", 401}, {"body", R"({"error":"Invalid token"})"}});
  // The successful pull has already saved a cache, so its calls are dropped here; otherwise the
  // check that nothing was saved would see them.
  core().clearCalls();
  pull();
  EXPECT_TRUE(local("access_token").isEmpty());
  EXPECT_FALSE(user().isLogin());
  EXPECT_TRUE(group().peers->value().isEmpty());
  EXPECT_FALSE(core().callsOf("main_clear_group").empty());
  EXPECT_TRUE(core().callsOf("main_save_group").empty());
  EXPECT_TRUE(cvtest::await(core_().mainLoadGroup()).isEmpty());
}

// The flags come from online events, not from the pulled records. Device 100000002 is set online,
// the next pull brings a fourth device, and the flag must still be there in both the list model
// and the group's own peers.
TEST_F(GroupModelTest, OnlineFlagsOutliveAPull) {
  control({{"cmd", "devices"}, {"count", 3}});
  pull();
  group().peersModel()->onOnlineEvent({{"onlines", "100000002"}, {"offlines", "100000001,100000003"}});
  control({{"cmd", "devices"}, {"count", 4}});
  pull();
  QStringList online;
  for (const Peer &p : group().peersModel()->peers())
    if (p.online) online << p.id;
  EXPECT_EQ(online, QStringList{QStringLiteral("100000002")}) << "the new device starts offline";
  for (const Peer &p : group().peers->value()) EXPECT_EQ(p.online, p.id == QStringLiteral("100000002")) << p.id.toStdString();
}

// The saved cache carries a digest of the access token, and a later load accepts it only if the
// current token gives the same digest. The first half checks what a pull stores, the second feeds
// altered caches to new models.
TEST_F(GroupModelTest, TheCacheBelongsToItsToken) {
  control({{"cmd", "devices"}, {"count", 2}});
  pull();
  const json saved = json::parse(cvtest::await(core_().mainLoadGroup()).toStdString());
  EXPECT_EQ(saved["access_token"], accountCacheTokenDigest(QStringLiteral("tok-demo-1")).toStdString());
  EXPECT_FALSE(cvtest::await(core_().mainLoadGroup()).contains(QStringLiteral("tok-demo-1")));
  EXPECT_EQ(saved["peers"].size(), 2u);
  EXPECT_EQ(core().callsOf("main_save_group").back()["json"], "***");

  struct Case {
    const char *name;
    QString token;  // the token now
    json cache;
    QStringList peers;
    // 1 only when the whole cache was read. The cache with the number 5 among its peers keeps the
    // peer before it but calls no listener.
    int listenerCalls;
  } cases[] = {
      {"the same token", QStringLiteral("tok-demo-1"), saved, {QStringLiteral("100000001"), QStringLiteral("100000002")}, 1},
      {"another token", QStringLiteral("tok-other"), saved, {}, 0},
      {"the token in clear is no digest", QStringLiteral("tok-demo-1"),
       json{{"access_token", "tok-demo-1"}, {"peers", json::array({{{"id", "1"}}})}}, {}, 0},
      {"login names under login_name, users but no peers", QStringLiteral("tok-demo-1"),
       json{{"access_token", accountCacheTokenDigest(QStringLiteral("tok-demo-1")).toStdString()},
            {"users", json::array({{{"name", "u"}}})}},
       {}, 0},
      {"a peer that is no object", QStringLiteral("tok-demo-1"),
       json{{"access_token", accountCacheTokenDigest(QStringLiteral("tok-demo-1")).toStdString()},
            {"peers", json::array({{{"id", "1"}, {"login_name", "ops"}}, 5})}},
       {QStringLiteral("1")}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, since cacheLoadedOnce belongs to the model and the lists must
    // start empty.
    GroupModel fresh(w->ctx);
    int calls = 0;
    fresh.addPeerUpdateListener(QStringLiteral("t"), [&] { ++calls; });
    setLocal("access_token", c.token);
    cvtest::await(core_().mainSaveGroup(QString::fromStdString(c.cache.dump())));
    sessiontest::run(fresh.loadCache());
    QStringList ids;
    for (const Peer &p : fresh.peers->value()) ids << p.id;
    EXPECT_EQ(ids, c.peers);
    EXPECT_EQ(calls, c.listenerCalls);
    // Set for refused caches as well: the attempt counts, not its success.
    EXPECT_TRUE(fresh.cacheLoadedOnce);
    if (ids == QStringList{QStringLiteral("1")}) {
      EXPECT_EQ(fresh.peers->value()[0].loginName, QStringLiteral("ops"));
    }
    if (std::string(c.name).find("users") != std::string::npos) {
      EXPECT_EQ(fresh.users->value().size(), 1);
    }
  }
  // Once per start, and never after a pull finished.
  GroupModel again(w->ctx);
  // Puts the model in the state after a pull, so loadCache() must return before it marks the cache
  // as loaded and cannot replace newer lists.
  again.initialized = true;
  sessiontest::run(again.loadCache());
  EXPECT_FALSE(again.cacheLoadedOnce);
}

}  // namespace
