// Storing and importing the server settings against the stand-in core and the loopback account
// server: what is written, in which order, what is refused, and when a user is signed out.
#include "../account/account_fixture.h"
#include "models/server_settings.h"

namespace {

using accounttest::AccountTest;

// Runs setServerConfig and importConfig to completion on the fixture's window context, then reads
// back what they left in the core. apply() and import() start the two operations, while global_(),
// writtenKeys(), toasts() and the errors observables show the outcome. The core's call log and the
// recorded prompts keep growing during a test, so a step that counts them has to clear them first.
// The error texts also outlast a single apply(), and some checks depend on that.
class ServerSettingsModelTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    clearServers();
    // Comes last so that calls made while the options are being blanked do not show up in
    // writtenKeys() or callsOf().
    core().clearCalls();
  }
  void TearDown() override {
    clearServers();
    AccountTest::TearDown();
  }
  // Leaves api-server alone: AChangedApiServerSignsTheUserOutOfTheOldOne expects it to name the
  // account server already when the test body starts.
  void clearServers() {
    for (const char *k : {"custom-rendezvous-server", "relay-server", "key"}) setGlobal(k, QString());
  }
  QString global_(const char *key) { return cvtest::await(core_().mainGetOption(QString::fromUtf8(key))); }
  // Returns what setServerConfig returned. The result starts as false, so a coroutine that does
  // not reach its end counts as refused.
  bool apply(ServerConfig config, std::optional<ServerConfigFields> fields = std::nullopt) {
    bool stored = false;
    // A coroutine keeps its parameters in its own frame, while captures stay behind in the lambda
    // object, so the settings are handed over by value. Only ctx and out refer to something
    // outside.
    sessiontest::run([](cv::WindowContext &ctx, std::optional<ServerConfigFields> f, ServerConfigErrors e,
                        ServerConfig c, bool *out) -> QCoro::Task<> {
      *out = co_await setServerConfig(ctx, std::move(f), std::move(e), std::move(c));
    }(w->ctx, std::move(fields), errors, std::move(config), &stored), 10000);
    return stored;
  }
  // Gives no result of its own; a test tells success from refusal by the toast and by whether
  // main_set_option was called.
  void import(std::optional<QString> text, std::optional<ServerConfigFields> fields = std::nullopt) {
    sessiontest::run(importConfig(w->ctx, std::move(fields), errors, std::move(text)), 10000);
  }
  QStringList toasts() const {
    QStringList out;
    for (const auto &r : prompts->of(cvtest::RecordingPrompts::Kind::toast)) out << r.toast.text;
    return out;
  }
  // Lists the keys in the order of the calls, so comparing the whole vector also checks the write
  // order. A call without a key would appear as an empty string instead of throwing.
  std::vector<std::string> writtenKeys() {
    std::vector<std::string> keys;
    for (const auto &c : core().callsOf("main_set_option")) keys.push_back(c.value("key", ""));
    return keys;
  }

  // Shared pointers, so the copy passed to setServerConfig still writes to the observables the
  // tests look at. The order is ID, relay, API.
  ServerConfigErrors errors{std::make_shared<cv::Observable<QString>>(), std::make_shared<cv::Observable<QString>>(),
                            std::make_shared<cv::Observable<QString>>()};
};

TEST_F(ServerSettingsModelTest, StoresTheCleanedValuesInOrderAndShowsThemInTheFields) {
  // Four empty slots, one per field setter. A setter that is not called leaves its slot empty and
  // fails the comparison with expected.
  QStringList shown(4);
  ServerConfigFields fields{[&](const QString &t) { shown[0] = t; }, [&](const QString &t) { shown[1] = t; },
                            [&](const QString &t) { shown[2] = t; }, [&](const QString &t) { shown[3] = t; }};
  ServerConfig config;
  config.idServer = QStringLiteral(" 127.0.0.2/ ");
  config.relayServer = QStringLiteral("127.0.0.3:21117 ");
  config.apiServer = QStringLiteral(" ") + server.base() + QStringLiteral("// ");  // loses one "/" only
  // Only the outer blanks go: the slash and the equals sign belong to the key and must survive the
  // cleaning that strips a slash from the servers.
  config.key = QStringLiteral(" key+/= ");
  ASSERT_TRUE(apply(config, fields));
  const QStringList expected = {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3:21117"),
                                server.base() + QStringLiteral("/"), QStringLiteral("key+/=")};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(global_("custom-rendezvous-server"), expected[0]);
  EXPECT_EQ(global_("relay-server"), expected[1]);
  EXPECT_EQ(global_("api-server"), expected[2]);
  EXPECT_EQ(global_("key"), expected[3]);
  EXPECT_EQ(writtenKeys(), (std::vector<std::string>{"custom-rendezvous-server", "relay-server", "api-server", "key"}));
  // Both servers were asked about, with the proxy.
  const auto tests = core().callsOf("main_test_if_valid_server");
  // The API server and the key are stored without asking the core, so four values lead to two
  // questions.
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0]["server"], "127.0.0.2");
  EXPECT_EQ(tests[0]["testWithProxy"], true);
  EXPECT_EQ(tests[1]["server"], "127.0.0.3:21117");
}

TEST_F(ServerSettingsModelTest, RefusedSettingsStoreNothingAndSayWhy) {
  struct Case {
    const char *name;
    ServerConfig config;
    int erroneous;  // 0 ID, 1 relay, 2 API
    int tests;      // servers the core was asked about
  };
  // The last number shows where the checks stop. A bad ID server ends them after 1 question,
  // before the relay is asked about; a bad relay is found by question 2. Empty servers are
  // skipped, so the API cases need 1 question with an ID server and 0 without.
  const Case cases[] = {
      {"bad ID server", ServerConfig(QStringLiteral("bad host!"), QStringLiteral("127.0.0.3"), {}, {}), 0, 1},
      {"bad relay server", ServerConfig(QStringLiteral("127.0.0.2"), QStringLiteral("a..b"), {}, {}), 1, 2},
      {"API server without scheme", ServerConfig(QStringLiteral("127.0.0.2"), {}, QStringLiteral("api.example.com"), {}), 2, 1},
      {"API server of another scheme", ServerConfig({}, {}, QStringLiteral("ftp://api.example.com"), {}), 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearCalls();
    for (const auto &e : {errors.idServer, errors.relayServer, errors.apiServer}) e->set(QString());
    EXPECT_FALSE(apply(c.config));
    const std::shared_ptr<cv::Observable<QString>> all[] = {errors.idServer, errors.relayServer, errors.apiServer};
    // Exactly one error may be set. With erroneous = 1, the texts at 0 and 2 must be empty and the
    // one at 1 must not.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i]->value().isEmpty(), i != c.erroneous) << i << " " << all[i]->value().toStdString();
    // Holds even where the ID server had already passed its own test: nothing is written until all
    // the checks are through.
    EXPECT_TRUE(core().callsOf("main_set_option").empty());
    EXPECT_EQ(core().callsOf("main_test_if_valid_server").size(), size_t(c.tests));
  }
  // Reads the text left by the last case, the ftp address, so that case has to stay at the end of
  // the table.
  EXPECT_EQ(errors.apiServer->value(), QStringLiteral("API Server: must start with http:// or https://"));
  EXPECT_TRUE(global_("custom-rendezvous-server").isEmpty());
  // Empty servers are not tested and are stored empty; a later valid ID server clears its error.
  errors.idServer->set(QStringLiteral("old complaint"));
  core().clearCalls();
  EXPECT_TRUE(apply(ServerConfig()));
  EXPECT_TRUE(core().callsOf("main_test_if_valid_server").empty());
  // An empty ID server is not checked, and so its earlier error is not cleared either.
  EXPECT_EQ(errors.idServer->value(), QStringLiteral("old complaint"));
  EXPECT_TRUE(apply(ServerConfig(QStringLiteral("127.0.0.2"), {}, {}, {})));
  EXPECT_TRUE(errors.idServer->value().isEmpty());
}

TEST_F(ServerSettingsModelTest, AChangedApiServerSignsTheUserOutOfTheOldOne) {
  signIn();
  sessiontest::run(user().refreshCurrentUser(), 10000);
  ASSERT_TRUE(user().isLogin());
  // The same server again: nobody is signed out.
  ASSERT_TRUE(apply(ServerConfig({}, {}, server.base(), {})));
  // Gives a sign-out started by mistake the time to reach the server before its absence is
  // checked.
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(requestsTo("/api/logout").empty());
  EXPECT_TRUE(user().isLogin());
  // Another server: the old one hears the sign-out, once.
  AccountServer next;
  ASSERT_NE(next.start(), 0);
  ASSERT_TRUE(apply(ServerConfig({}, {}, next.base(), {})));
  // The sign-out may still be under way when apply() returns, so the login state is awaited.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !user().isLogin(); }, 30000));
  EXPECT_EQ(requestsTo("/api/logout").size(), 1u);
  // The new server must not see any request, which shows that the sign-out went to the address in
  // use before the change.
  EXPECT_TRUE(next.control({{"cmd", "requests"}})["requests"].empty());
}

TEST_F(ServerSettingsModelTest, ImportReportsEachOutcome) {
  const QString valid = ServerConfig(QStringLiteral("127.0.0.2/"), QStringLiteral("127.0.0.3"),
                                     QStringLiteral("http://api.example.com/"), QStringLiteral("k"))
                            .encode();
  struct Case {
    const char *name;
    std::optional<QString> text;
    const char *toast;
    bool stores;
  };
  // Unreadable text and well-formed text with unacceptable settings end in the same toast. The API
  // server "api" decodes properly but is refused because it has no scheme.
  const Case cases[] = {
      {"no text", std::nullopt, "Clipboard is empty", false},
      {"blank text", QStringLiteral(" \n\t "), "Clipboard is empty", false},
      {"garbage", QStringLiteral("hello world"), "Invalid server configuration", false},
      {"no ID server", ServerConfig({}, QStringLiteral("127.0.0.3"), {}, {}).encode(), "Invalid server configuration", false},
      {"refused by the checks", ServerConfig(QStringLiteral("127.0.0.2"), {}, QStringLiteral("api"), {}).encode(),
       "Invalid server configuration", false},
      {"valid, with blanks around", QStringLiteral("\n ") + valid + QStringLiteral(" \n"),
       "Import server configuration successfully", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, toasts() would still hold the toasts of earlier cases and the comparison with
    // a single text would fail.
    prompts->requests.clear();
    core().clearCalls();
    QStringList shown(4);
    import(c.text, ServerConfigFields{[&](const QString &t) { shown[0] = t; }, [&](const QString &t) { shown[1] = t; },
                                      [&](const QString &t) { shown[2] = t; }, [&](const QString &t) { shown[3] = t; }});
    EXPECT_EQ(toasts(), QStringList{QString::fromUtf8(c.toast)});
    EXPECT_EQ(!core().callsOf("main_set_option").empty(), c.stores);
  }
  // Only the last case stores anything, so these are its values, with the slashes at the end of
  // the ID and API servers gone.
  EXPECT_EQ(global_("custom-rendezvous-server"), QStringLiteral("127.0.0.2"));
  EXPECT_EQ(global_("api-server"), QStringLiteral("http://api.example.com"));
  EXPECT_EQ(global_("key"), QStringLiteral("k"));
}

}  // namespace
