// The signed-in user: the refresh and its answers, the password sign-in, the providers on offer,
// signing out, and the two labels.
#include <QElapsedTimer>

#include "account_fixture.h"

namespace {

using accounttest::AccountTest;
using cvtest::RecordingPrompts;
using nlohmann::json;

// The helpers turn coroutines into blocking calls and their outcomes into plain values, so the
// tests can compare text and counts. The login helper hands every standard exception back as its
// message, and an empty string means the sign-in went through. The toast count takes only error
// toasts whose text matches exactly.
class UserModelTest : public AccountTest {
 protected:
  // A bound for a stuck refresh only: a 5 MB answer through the core takes seconds on a busy machine.
  void refresh() { sessiontest::run(user().refreshCurrentUser(), 60000); }
  // The sign-in's failure text, or "" with the answer in `out`.
  QString login(LoginRequest request, LoginResponse *out = nullptr) {
    QString error;
    // The lambda captures nothing and takes pointers instead: parameters are copied into the
    // coroutine's frame, while captures would live only as long as the lambda object itself.
    sessiontest::run([](UserModel *m, LoginRequest r, LoginResponse *o, QString *e) -> QCoro::Task<> {
      try {
        // The answer lands in a local first, so a sign-in that throws leaves the caller's answer
        // untouched.
        LoginResponse got = co_await m->login(r);
        if (o) *o = got;
      } catch (const std::exception &x) {
        *e = QString::fromUtf8(x.what());
      }
    }(&user(), std::move(request), out, &error), 10000);
    return error;
  }
  int toasts(const QString &text) {
    int n = 0;
    for (const auto &r : prompts->requests)
      if (r.kind == RecordingPrompts::Kind::toast && r.toast.text == text && r.toast.error) ++n;
    return n;
  }
};

TEST_F(UserModelTest, RefreshAppliesTheServersAnswer) {
  struct Case {
    const char *name;
    std::optional<json> answer;  // {status, body}; none: the server's own
    // Signed out means the access token is gone; groups cleared means the core was also told to
    // drop its group list. The two differ: 401 does both, 400 only the first.
    bool signedOut, groupsCleared, serverError;
    const char *userName;       // after the refresh
    const char *networkError;   // "" none, "*" any
  } cases[] = {
      {"the server's user", std::nullopt, false, false, false, "demo", ""},
      {"401 signs out with the lists", json{{"status", 401}, {"body", "{}"}}, true, true, false, "", ""},
      {"400 signs out alone", json{{"status", 400}, {"body", "{}"}}, true, false, false, "", ""},
      {"200 with an error", json{{"status", 200}, {"body", R"({"error":"Server is busy"})"}}, false, false, true, "cached",
       "Server is busy"},
      {"200 not JSON", json{{"status", 200}, {"body", "<html>"}}, false, false, false, "cached", "*"},
      {"200 wrong types", json{{"status", 200}, {"body", R"({"name":5})"}}, false, false, false, "cached", "*"},
      {"200 with 5 MB", json{{"status", 200}, {"body", std::string(5 << 20, '[')}}, false, false, false, "cached", "*"},
  };
  // Each answer is tried over both transports, which must lead to the same state.
  for (bool viaCore : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (viaCore ? " (through the core)" : ""));
      viaCore ? throughCore() : direct();
      signIn();
      // This stored record is where the name "cached" comes from: an answer that cannot be used
      // must leave this user in place, while a good one replaces it with "demo".
      setLocal("user_info", R"({"name":"cached","display_name":"Cached","avatar":"","status":1})");
      if (c.answer)
        control({{"cmd", "answer"}, {"method", "POST"}, {"path", "/api/currentUser"}, {"status", (*c.answer)["status"]},
                 {"body", (*c.answer)["body"]}});
      // Signing in and the setup may have called the core already; only calls made by the refresh
      // itself should count for the group check below.
      core().clearCalls();
      refresh();
      EXPECT_EQ(local("access_token").isEmpty(), c.signedOut);
      EXPECT_EQ(!core().callsOf("main_clear_group").empty(), c.groupsCleared);
      EXPECT_EQ(user().userName->value(), QString::fromUtf8(c.userName));
      EXPECT_EQ(user().isServerError->value(), c.serverError);
      // For unreadable answers only the presence of an error is checked, as its wording comes from
      // the parser.
      if (std::string(c.networkError) == "*")
        EXPECT_FALSE(user().networkError->value().isEmpty());
      else
        EXPECT_EQ(user().networkError->value(), QString::fromUtf8(c.networkError));
      // The stored record must equal these four fields exactly. That the user is an administrator
      // is known to the model but is not written to the record.
      if (!c.answer) {
        EXPECT_EQ(json::parse(local("user_info").toStdString()),
                  (json{{"name", "demo"}, {"display_name", "Demo User"}, {"avatar", ""}, {"status", 1}}));
        EXPECT_TRUE(user().isAdmin->value());
      }
      if (c.signedOut) {
        EXPECT_TRUE(local("user_info").isEmpty());
      }
      // Checked after each answer, the failed ones included: the token must not turn up in the
      // log.
      for (const QString &l : logLines) EXPECT_FALSE(l.contains(QStringLiteral("tok-demo-1"))) << l.toStdString();
    }
  }
}

TEST_F(UserModelTest, OneRefreshAtATimeAndNoneWithoutAToken) {
  signIn();
  // The delay keeps the first request unanswered while the second refresh is called.
  control({{"cmd", "answer"}, {"path", "/api/currentUser"}, {"delay_ms", 200}, {"body", R"({"name":"demo"})"}});
  // A QCoro task starts running when it is called, so the first refresh is already under way when
  // the second begins. Both are then run to their end, and the second must finish too although it
  // sends nothing.
  auto first = user().refreshCurrentUser();
  auto second = user().refreshCurrentUser();
  sessiontest::run(std::move(first), 10000);
  sessiontest::run(std::move(second), 10000);
  EXPECT_EQ(requestsTo("/api/currentUser").size(), 1u);
  const json body = requestsTo("/api/currentUser")[0]["body"];
  EXPECT_EQ(body["id"], cvtest::await(core_().mainGetMyId()).toStdString());
  // The recorded header has its token masked, so this shows that a bearer token was sent but not
  // which one.
  EXPECT_EQ(requestsTo("/api/currentUser")[0]["headers"]["authorization"], "Bearer ***");

  setLocal("access_token", "");
  user().userName->set(QString());  // signed out
  // The request from the first half is dropped from the record, or the check for no requests would
  // find it.
  control({{"cmd", "requests"}, {"clear", true}});
  refresh();
  EXPECT_TRUE(requests().empty()) << "nobody is signed in: nothing is asked";
}

TEST_F(UserModelTest, PasswordSignInAnswers) {
  control({{"cmd", "account"}, {"name", "ops"}, {"password", "pw-1"}, {"display_name", "Night Shift"}});
  LoginRequest request;
  request.username = QStringLiteral("ops");
  request.password = QStringLiteral("pw-1");
  request.type = QStringLiteral("account");
  // Whoever follows the user name reads the whole new user when it changes.
  QStringList seenBySignInListeners;
  QObject listener;
  // The callback ignores the name it is given and reads the combined label. Were the user name set
  // before the display name, it would record "ops" here instead of "Night Shift (@ops)".
  user().userName->bind(&listener, [&](const QString &) { seenBySignInListeners << user().accountLabelWithHandle(); });
  LoginResponse answer;
  EXPECT_EQ(login(request, &answer), QString());
  EXPECT_EQ(answer.type, QStringLiteral("access_token"));
  EXPECT_TRUE(answer.accessToken.has_value());
  EXPECT_EQ(user().userName->value(), QStringLiteral("ops"));
  EXPECT_EQ(user().accountLabelWithHandle(), QStringLiteral("Night Shift (@ops)"));
  // A list of exactly one entry also shows that the sign-in announces the name once.
  EXPECT_EQ(seenBySignInListeners, QStringList{QStringLiteral("Night Shift (@ops)")});

  struct Case {
    const char *name;
    int status;
    const char *body;
    // An error inside a 200 answer is reported with status code 0, one inside a 401 with 401. A
    // body that is not JSON gives the same text whatever the status.
    const char *error;
    int toasts;  // red "HTTP <status>" toasts
  } cases[] = {
      {"500, not JSON", 500, "Internal", "the answer is not JSON", 1},
      {"200, not JSON", 200, "Internal", "the answer is not JSON", 0},
      {"200 with an error", 200, R"({"error":"Wrong code"})", "RequestException, statusCode: 0, error: Wrong code", 0},
      {"401 with an error", 401, R"({"error":"Expired"})", "RequestException, statusCode: 401, error: Expired", 0},
      {"a user of another type", 200, R"({"type":"access_token","access_token":"t","user":7})", "not a JSON object", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Prompts pile up over the cases, so they are cleared for the toast count to belong to this
    // answer alone.
    prompts->requests.clear();
    control({{"cmd", "answer"}, {"path", "/api/login"}, {"status", c.status}, {"body", c.body}});
    EXPECT_EQ(login(request), QString::fromUtf8(c.error));
    // The toast text is built from the case's status: the 500 must give one "HTTP 500", while the
    // 401 gives no "HTTP 401" because its body already carries an error text.
    EXPECT_EQ(toasts(QStringLiteral("HTTP ") + QString::number(c.status)), c.toasts);
  }
}

TEST_F(UserModelTest, ProviderOptionsFromTheServer) {
  struct Case {
    const char *name;
    json options;
    json providers;
  } cases[] = {
      {"oidc items in order", json::array({"oidc/Alpha", "account", "oidc/Beta"}),
       json::array({{{"name", "Alpha"}}, {{"name", "Beta"}}})},
      {"common-oidc wins anywhere", json::array({"oidc/Alpha", "common-oidc/[{\"name\":\"Corp\",\"icon\":\"x\"}]"}),
       json::array({{{"name", "Corp"}, {"icon", "x"}}})},
      {"nothing offered", json::array(), json::array()},
  };
  // An "oidc/" entry yields its remainder as a name, and "account" is skipped. A "common-oidc/"
  // entry carries a JSON list that replaces the others, so Alpha is dropped although it comes
  // first.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    control({{"cmd", "login_options"}, {"options", c.options}});
    json got;
    sessiontest::run([](cv::WindowContext *ctx, json *out) -> QCoro::Task<> {
      *out = co_await UserModel::queryOidcLoginOptions(*ctx);
    }(&w->ctx, &got), 10000);
    EXPECT_EQ(got, c.providers);
  }
  // A failing server must surface as an exception with its status, not as an empty list, which
  // would look like the "nothing offered" case.
  control({{"cmd", "answer"}, {"path", "/api/login-options"}, {"status", 503}, {"body", "{}"}});
  QString error;
  sessiontest::run([](cv::WindowContext *ctx, QString *e) -> QCoro::Task<> {
    try {
      co_await UserModel::queryOidcLoginOptions(*ctx);
    } catch (const RequestException &x) {
      *e = QString::number(x.statusCode);
    }
  }(&w->ctx, &error), 10000);
  EXPECT_EQ(error, QStringLiteral("503"));
}

TEST_F(UserModelTest, SignOutWaitsAtMostItsBoundThenSignsOutLocally) {
  signIn();
  refresh();
  // Without this the later check that nobody is signed in could pass for a user who never was.
  ASSERT_TRUE(user().isLogin());
  control({{"cmd", "answer"}, {"path", "/api/logout"}, {"delay_ms", -1}});
  QElapsedTimer t;
  t.start();
  sessiontest::run(user().logOut(), 25000);
  // The lower bound shows that signing out did wait for the server, the upper one that it gave up
  // by itself.
  EXPECT_GE(t.elapsed(), 1900);
  EXPECT_LT(t.elapsed(), 20000);  // far below the request's general bound of 30 s, however busy the machine
  EXPECT_FALSE(user().isLogin());
  EXPECT_TRUE(local("access_token").isEmpty());
  EXPECT_FALSE(core().callsOf("main_clear_group").empty());
  EXPECT_TRUE(logged(QStringLiteral("request /api/logout failed: err=")));
  // Guards the calls to first and last below, which need a list that is not empty.
  ASSERT_GE(prompts->requests.size(), 2);
  EXPECT_EQ(prompts->requests.first().kind, RecordingPrompts::Kind::busy);
  // The busy prompt must be taken down even though the request failed, or it would stay over the
  // window.
  EXPECT_EQ(prompts->requests.last().kind, RecordingPrompts::Kind::dismiss);
  EXPECT_EQ(prompts->requests.last().tag, QStringLiteral("busy"));
}

TEST_F(UserModelTest, SignOutReachesTheServerTheTokenCameFrom) {
  signIn("tok-OLD-1");
  AccountServer next;
  ASSERT_NE(next.start(), 0);
  setGlobal("api-server", next.base());  // the server changed while signed in
  // The old server's address is passed in explicitly, since the setting already names the new one
  // by now.
  sessiontest::run(user().logOut(server.base()), 10000);
  const auto sent = requestsTo("/api/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer ***");
  EXPECT_EQ(sent[0]["body"]["id"], cvtest::await(core_().mainGetMyId()).toStdString());
  // The new server must see no request at all, so a token issued elsewhere is never handed to it.
  EXPECT_TRUE(next.control({{"cmd", "requests"}})["requests"].empty());
  EXPECT_TRUE(local("access_token").isEmpty());
}

TEST_F(UserModelTest, LabelsAndTheNetworkError) {
  struct Case {
    const char *user, *display, *shown, *label;
  } cases[] = {
      {"ops", "Night Shift", "Night Shift", "Night Shift (@ops)"},
      {"ops", "ops", "ops", "ops"},
      {"ops", "   ", "ops", "ops"},
      {"   ", "X", "X", ""},
  };
  // The handle is added only when it tells more than the display name: "ops" with "ops" stays
  // "ops". A blank display name falls back to the user name, and a blank user name empties the
  // label even though "X" is still shown as the name.
  for (const auto &c : cases) {
    user().userName->set(QString::fromUtf8(c.user));
    user().displayName->set(QString::fromUtf8(c.display));
    EXPECT_EQ(user().displayNameOrUserName(), QString::fromUtf8(c.shown)) << c.user << "/" << c.display;
    EXPECT_EQ(user().accountLabelWithHandle(), QString::fromUtf8(c.label)) << c.user << "/" << c.display;
  }
  user().networkError->set(QStringLiteral("offline"));
  // The last row left the user name as three blanks, so setting it empty is a real change and
  // listeners are told.
  user().userName->set(QString());
  EXPECT_TRUE(user().networkError->value().isEmpty()) << "a change of the user name clears it";
}

}  // namespace
