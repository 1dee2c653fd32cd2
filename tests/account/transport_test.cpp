// The HTTP transport of the account client: which path a request takes, the core path's polling
// and its failures, headers and bodies as given, the time-outs, requests to one URL at once, and
// the token that never leaves its server.
#include <QElapsedTimer>

#include "account_fixture.h"
#include "models/audit_note.h"
#include "models/ffi_model.h"

namespace {

using accounttest::AccountTest;
using nlohmann::json;

// Runs requests to completion inside a test, on the path chosen by direct() or throughCore() or by
// the scripted options. Window settings changed by a test are put back afterwards.
class TransportTest : public AccountTest {
 protected:
  // Without a header map the service adds its own defaults, whereas a map that is given, even an
  // empty one, is passed on as it is.
  HttpResponse get(const QString &path, std::optional<QMap<QString, QString>> headers = std::nullopt) {
    HttpResponse out;
    // The coroutine gets its inputs as parameters, which are copied into its frame, and hands the
    // response back through a pointer to a local that outlives the run.
    sessiontest::run([](cv::WindowContext *c, QUrl url, std::optional<QMap<QString, QString>> h,
                        HttpResponse *r) -> QCoro::Task<> { *r = co_await HttpService::get(*c, url, h); }(
                         &w->ctx, QUrl(server.base() + path), std::move(headers), &out),
                     10000);
    return out;
  }
  // The failure text of a request, or "" when it got a response.
  QString failureOf(HttpMethod method, const QUrl &url, int ms = 10000) {
    // Only HttpRequestError is turned into text; an exception of another type is not caught here.
    // The ms argument limits how long the test waits and is not a time-out of the request itself.
    QString error;
    sessiontest::run([](cv::WindowContext *c, QUrl u, HttpMethod m, QString *e) -> QCoro::Task<> {
      try {
        HttpService service(*c);
        co_await service.sendRequest(u, m);
      } catch (const HttpRequestError &x) {
        *e = QString::fromUtf8(x.what());
      }
    }(&w->ctx, url, method, &error), ms);
    return error;
  }
  void TearDown() override {
    // Done before the base tear-down because it still needs the window's context. It undoes the
    // short bounds and poll intervals that some tests set.
    HttpService::settings(w->ctx) = HttpSettings{};
    AccountTest::TearDown();
  }
};

// The direct path is taken in one case only: the option is "N" and there is no proxy. The same
// answer must come back on either path, and the number of main_http_request calls tells which one
// was used.
TEST_F(TransportTest, ThePathFollowsTheOptionAndTheProxy) {
  struct Case {
    const char *name;
    const char *onCore;  // the local option "enable-ui-http-on-core"
    bool proxy;
    bool viaCore;
  } cases[] = {
      {"unset: through the core even without a proxy", "", false, true},
      {"off, no proxy: directly", "N", false, false},
      {"off, a proxy: through the core", "N", true, true},
      {"on: through the core", "Y", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setLocal("enable-ui-http-on-core", c.onCore);
    core().script("main_get_proxy_status", {{"value", c.proxy}});
    // From here on the record holds only what this request causes, so the count below is exactly 1
    // or 0.
    core().clearCalls();
    const HttpResponse r = get(QStringLiteral("/api/login-options"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body.toStdString()), json::array({"oidc/Example"}));
    const auto sent = core().callsOf("main_http_request");
    EXPECT_EQ(sent.size(), c.viaCore ? 1u : 0u);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0]["method"], "get");
      EXPECT_TRUE(sent[0]["body"].is_null()) << "a get sends no body";
    }
    // Removes the scripted proxy status so that it cannot answer for the next case.
    core().clearScripts();
  }
}

// On the core path main_http_request starts the request and main_get_http_status is then asked
// until it returns something other than a single space, which means still running. A null means
// the core does not know the request; other text must be a JSON object with body, headers and a
// numeric status_code.
TEST_F(TransportTest, TheCorePathPollsWhileRunningAndFailsOnWhatItCannotRead) {
  throughCore();
  const std::string result = json{{"body", "{\"ok\":1}"}, {"headers", {{"x-a", "1"}}}, {"status_code", 201}}.dump();
  struct Case {
    const char *name;
    // The text "200" as status_code is enough to make an answer unreadable.
    std::vector<json> statuses;  // the core's answers in turn; the last repeats
    int status;                  // 0: the request fails with `error`
    const char *error;
  } cases[] = {
      {"two running polls, then the answer", {" ", " ", result}, 201, ""},
      {"unknown to the core", {nullptr}, 0, "The HTTP request failed"},
      {"an empty text", {""}, 0, "Failed to parse response."},
      {"not the answer object", {"{\"body\":\"tok-LEAK-1\",\"status_code\":\"200\"}"}, 0, "Failed to parse response."},
      {"not JSON", {"<html>tok-LEAK-2"}, 0, "Failed to parse response."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearScripts();
    core().clearCalls();
    // The lines are checked at the end of the case, so those of earlier cases must be gone.
    logLines.clear();
    core().script("main_http_request", {{"value", nullptr}});
    // Each status is scripted for a single use, then the last one again without that limit. The
    // first case thus answers space, space, result, and would go on answering result if polled
    // further.
    for (const auto &s : c.statuses) core().script("main_get_http_status", {{"value", s}, {"once", true}});
    core().script("main_get_http_status", {{"value", c.statuses.back()}});
    const QUrl url(server.base() + QStringLiteral("/api/x"));
    if (c.status == 0) {
      EXPECT_EQ(failureOf(HttpMethod::get, url), QString::fromUtf8(c.error));
    } else {
      HttpResponse r;
      sessiontest::run([](cv::WindowContext *ctx, QUrl u, HttpResponse *out) -> QCoro::Task<> {
        *out = co_await HttpService::get(*ctx, u);
      }(&w->ctx, url, &r));
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, QByteArray("{\"ok\":1}"));
      EXPECT_EQ(r.headers.value(QStringLiteral("x-a")), QStringLiteral("1"));
      // Two polls that found it running and one that got the answer; polling must stop there.
      EXPECT_EQ(core().callsOf("main_get_http_status").size(), 3u);
    }
    // Two of the unreadable answers contain a token-like text. The failure may be logged, but not
    // the answer, since a real one could carry an access token.
    for (const QString &l : logLines) EXPECT_FALSE(l.contains(QStringLiteral("tok-LEAK"))) << l.toStdString();
  }
}

// Sends the same three requests on each path and compares what the server received. The header map
// replaces the defaults and is not merged with them: the request with only X-Probe arrives without
// a content type, the one without a map gets application/json.
TEST_F(TransportTest, HeadersAndBodiesArriveAsGivenOnBothPaths) {
  for (bool viaCore : {false, true}) {
    SCOPED_TRACE(viaCore ? "through the core" : "directly");
    viaCore ? throughCore() : direct();
    // The server keeps its record across the loop, so without this the second path would find four
    // requests instead of two.
    control({{"cmd", "requests"}, {"clear", true}});
    get(QStringLiteral("/api/login-options"), QMap<QString, QString>{{QStringLiteral("X-Probe"), QStringLiteral("1")}});
    get(QStringLiteral("/api/login-options"));
    QByteArray big(300000, 'x');
    QMap<QString, QString> plainText;
    plainText.insert(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
    sessiontest::run([](cv::WindowContext *c, QUrl u, QByteArray b, QMap<QString, QString> h) -> QCoro::Task<> {
      co_await HttpService::put(*c, u, b, h);
    }(&w->ctx, QUrl(server.base() + QStringLiteral("/api/audit")), big, plainText), 10000);
    const auto sent = requestsTo("/api/login-options");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["headers"]["x-probe"], "1");
    EXPECT_FALSE(sent[0]["headers"].contains("content-type")) << "a given map is sent without additions";
    EXPECT_EQ(sent[1]["headers"]["content-type"], "application/json");
    const auto put = requestsTo("/api/audit");
    ASSERT_EQ(put.size(), 1u);
    // For this large body the server records the size in place of the content, so the check shows
    // that all 300000 bytes arrived.
    EXPECT_EQ(put[0]["body"], "(300000 bytes)");
  }
}

// The server never answers /api/hang, so only the client's own bound can end the request. Both
// paths must then fail with a message instead of waiting on.
TEST_F(TransportTest, ARequestWithoutAnswerEndsWithinItsBound) {
  control({{"cmd", "answer"}, {"path", "/api/hang"}, {"delay_ms", -1}, {"times", -1}});
  // Each path has its own bound, so both are lowered to 300 ms; changing just one would leave the
  // other path waiting for its general limit.
  HttpService::settings(w->ctx).directTimeoutMs = 300;
  HttpService::settings(w->ctx).coreGiveUpMs = 300;
  for (bool viaCore : {false, true}) {
    SCOPED_TRACE(viaCore ? "through the core" : "directly");
    viaCore ? throughCore() : direct();
    QElapsedTimer t;
    t.start();
    const QString error = failureOf(HttpMethod::get, QUrl(server.base() + QStringLiteral("/api/hang")));
    EXPECT_FALSE(error.isEmpty());
    if (viaCore) {
      EXPECT_EQ(error, QStringLiteral("The HTTP request failed"));
    }
    // Far below the general bound of 30 s, however busy the machine.
    EXPECT_LT(t.elapsed(), 20000);
  }
  // A closed port fails on both paths too.
  for (bool viaCore : {false, true}) {
    viaCore ? throughCore() : direct();
    EXPECT_FALSE(failureOf(HttpMethod::post, QUrl(QStringLiteral("http://127.0.0.1:1/api/login"))).isEmpty());
  }
}

// A time-out passed with a single request must take effect on both paths although the window's
// settings are untouched. A second request checks that such a bound does no harm when the answer
// arrives in time.
TEST_F(TransportTest, ARequestsOwnBoundEndsItLongBeforeTheGeneralOnes) {
  control({{"cmd", "answer"}, {"path", "/api/hang"}, {"delay_ms", -1}, {"times", -1}});
  // 150 ms is well within the 5000 ms the second request allows, so this answer is late but still
  // in time.
  control({{"cmd", "answer"}, {"path", "/api/slow"}, {"delay_ms", 150}, {"times", -1}, {"status", 200}, {"body", "late"}});
  // The general bounds stay at their 30 s and 35 s.
  for (bool viaCore : {false, true}) {
    SCOPED_TRACE(viaCore ? "through the core" : "directly");
    viaCore ? throughCore() : direct();
    QString error;
    QElapsedTimer t;
    t.start();
    sessiontest::run([](cv::WindowContext *c, QUrl u, QString *e) -> QCoro::Task<> {
      try {
        co_await HttpService::get(*c, u, std::nullopt, HttpTimeout{400});
      } catch (const HttpRequestError &x) {
        *e = QString::fromUtf8(x.what());
      }
    }(&w->ctx, QUrl(server.base() + QStringLiteral("/api/hang")), &error), 25000);
    // The two paths word the failure differently: the direct one names the time-out, the core path
    // gives its general message.
    EXPECT_EQ(error, viaCore ? QStringLiteral("The HTTP request failed") : QStringLiteral("The request timed out"));
    // Shows that the request really waited and did not fail at once. The limit is a little under
    // the 400 ms bound to leave room for timer inaccuracy.
    EXPECT_GE(t.elapsed(), 350);
    EXPECT_LT(t.elapsed(), 20000);  // far below the general bounds, however busy the machine
    // An answer within the bound is a response as always.
    HttpResponse r;
    sessiontest::run([](cv::WindowContext *c, QUrl u, HttpResponse *out) -> QCoro::Task<> {
      *out = co_await HttpService::get(*c, u, std::nullopt, HttpTimeout{5000});
    }(&w->ctx, QUrl(server.base() + QStringLiteral("/api/slow")), &r), 10000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "late");
  }
}

// Both notes go to the same URL through the core at the same time. Each must report success, and
// the server must hold each text with its own GUID, with nothing mixed or lost.
TEST_F(TransportTest, TwoNotesToOneUrlAtOnceBothArriveIntact) {
  throughCore();
  signIn();
  bool first = false, second = false;
  // A QCoro task starts running when it is called, so both notes are under way before the first
  // run() waits. The lambda has no captures on purpose: it is a temporary that is gone after this
  // statement, and the suspended coroutine could no longer reach them, while its parameters live
  // in its own frame.
  auto a = [](cv::WindowContext *c, bool *out) -> QCoro::Task<> {
    *out = co_await updateAuditNoteByGuid(*c, QStringLiteral("G-1"), QStringLiteral("first note"));
  }(&w->ctx, &first);
  auto b = [](cv::WindowContext *c, bool *out) -> QCoro::Task<> {
    *out = co_await updateAuditNoteByGuid(*c, QStringLiteral("G-2"), QStringLiteral("second note"));
  }(&w->ctx, &second);
  sessiontest::run(std::move(a), 10000);
  sessiontest::run(std::move(b), 10000);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  const json audits = control({{"cmd", "audits"}})["audits"];
  ASSERT_EQ(audits.size(), 2u);
  // A set, because the order in which the two notes arrive is not fixed.
  std::set<std::string> notes;
  for (const auto &a : audits) notes.insert(a["guid"].get<std::string>() + ":" + a["note"].get<std::string>());
  EXPECT_EQ(notes, (std::set<std::string>{"G-1:first note", "G-2:second note"}));
}

// A direct answer past the bound fails the request instead of filling memory (the core path
// bounds its own at 16 MiB).
TEST_F(TransportTest, ADirectAnswerPastTheByteBoundFails) {
  direct();
  // The limit is 64 KiB, so the answer of 200 KiB must fail and the one of 60 KiB must come
  // through complete.
  HttpService::settings(w->ctx).directMaxBodyBytes = 64 * 1024;
  control({{"cmd", "answer"}, {"path", "/api/currentUser"}, {"status", 200}, {"body", std::string(200 * 1024, 'x')}});
  control({{"cmd", "answer"}, {"path", "/api/small"}, {"status", 200}, {"body", std::string(60 * 1024, 'y')}});
  EXPECT_TRUE(failureOf(HttpMethod::post, QUrl(server.base() + QStringLiteral("/api/currentUser")))
                  .contains(QStringLiteral("larger than")));
  const HttpResponse small = get(QStringLiteral("/api/small"));
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body.size(), 60 * 1024);
}

// Two windows of one process share one core, whose status is per URL: each note's outcome must be
// its own. Window 1 polls far more often, so it would read whichever answer came first.
TEST_F(TransportTest, TwoWindowsSendingToOneUrlEachGetTheirOwnAnswer) {
  throughCore();
  signIn();
  sessiontest::Window &other = window(1);
  // With 200 ms against 5 ms, the second window asks many times between two polls of the first. If
  // answers were handed out by URL alone, it would take the refusal meant for the first.
  HttpService::settings(w->ctx).pollIntervalMs = 200;
  HttpService::settings(other.ctx).pollIntervalMs = 5;
  auto note = [](cv::WindowContext *c, QString guid, QString text, bool *out) -> QCoro::Task<> {
    *out = co_await updateAuditNoteByGuid(*c, guid, text);
  };
  struct Case {
    const char *name;
    // 150 ms is below the server's delay of 500 ms, so the first request ends unanswered while its
    // refusal is still to come. That late refusal must not be taken for the answer to the second
    // note.
    int firstBoundMs;  // 0: the first note waits for its answer; else it gives up after that
  } cases[] = {
      {"both wait for their answers", 0},
      {"the first gives up before its answer comes", 150},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    control({{"cmd", "reset"}});
    signIn();
    logLines.clear();
    // The first note to arrive is refused, late; the one after it is stored at once.
    control({{"cmd", "answer"}, {"method", "PUT"}, {"path", "/api/audit"}, {"status", 500}, {"delay_ms", 500},
             {"body", "{\"error\":\"refused\"}"}});
    // Both start as the opposite of what is expected, so a result that was never written fails the
    // test too.
    bool first = true, second = false;
    bool firstDone = false, secondDone = false;
    QString firstError;
    std::exception_ptr firstThrew, secondThrew;
    const QUrl url(server.base() + QStringLiteral("/api/audit"));
    if (c.firstBoundMs == 0) {
      // Started without waiting for it, so that the second note can be sent while this one is
      // still open.
      sessiontest::awaitInto(note(&w->ctx, QStringLiteral("G-1"), QStringLiteral("refused note"), &first), &firstDone,
                             &firstThrew);
    } else {
      // A request with a bound of its own (as the audit GUID query has) that ends unanswered.
      sessiontest::awaitInto(
          [](cv::WindowContext *ctx, QUrl u, int ms, QString *e, bool *out) -> QCoro::Task<> {
            // Headers are passed explicitly because sendRequest() is called directly here, without
            // the note function that the other case goes through.
            auto headers = getHttpHeaders(*ctx, u);
            try {
              HttpService service(*ctx);
              co_await service.sendRequest(u, HttpMethod::put, headers, QByteArray("{\"guid\":\"G-1\"}"), HttpTimeout{ms});
            } catch (const HttpRequestError &x) {
              *e = QString::fromUtf8(x.what());
              *out = false;
            }
          }(&w->ctx, url, c.firstBoundMs, &firstError, &first),
          &firstDone, &firstThrew);
    }
    // The refusal goes to whichever PUT arrives first. Waiting until the server has seen the first
    // note makes sure that G-1 gets it and G-2 does not.
    ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsTo("/api/audit").empty(); }, 10000));
    sessiontest::awaitInto(note(&other.ctx, QStringLiteral("G-2"), QStringLiteral("stored note"), &second), &secondDone,
                           &secondThrew);
    // The checks below read variables the two tasks write, so both must have finished first.
    ASSERT_TRUE(cvtest::waitUntil([&] { return firstDone && secondDone; }, 15000));
    EXPECT_FALSE(firstThrew || secondThrew);
    EXPECT_FALSE(first) << "the refused note is not reported stored";
    EXPECT_TRUE(second) << "the stored note is not reported failed";
    const json audits = control({{"cmd", "audits"}})["audits"];
    // The refused note must not be stored, which leaves G-2 as the only entry.
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["guid"], "G-2");
    EXPECT_FALSE(logged(QStringLiteral("Successfully updated audit note for GUID: G-1")));
    EXPECT_TRUE(logged(QStringLiteral("Successfully updated audit note for GUID: G-2")));
  }
}

// A connection's audit query against the loopback server: it gets a GUID (the same one when asked
// again for the same connection, another for another connection), and the end-of-connection note
// then reaches the server with it.
TEST_F(TransportTest, TheAuditQueryGetsAGuidThatTheNoteIsSentWith) {
  signIn();
  cvtest::await(core_().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
  auto ffi = FFI::create(w->ctx);
  ffi->id = QStringLiteral("123 456");
  // Plays the core for one connection: it supplies the query's URL, no GUID so far and the given
  // session id, then runs the query. The result is the GUID the client handed back through
  // session_set_audit_guid, or an empty text if it set none.
  auto guidOf = [&](const char *connSession) {
    core().clearScripts();
    core().script("session_get_audit_server_sync",
                  {{"value", QString(server.base() + QStringLiteral("/api/audit/conn/active")).toStdString()}});
    core().script("session_get_audit_guid", {{"value", ""}});
    core().script("session_get_conn_session_id", {{"value", connSession}});
    // Clears the record so that a GUID set by an earlier call cannot be taken for the result of
    // this one.
    core().clearCalls();
    sessiontest::run(ffi->ffiModel()->_queryAuditGuid(ffi->id), 10000);
    const auto set = core().callsOf("session_set_audit_guid");
    return set.empty() ? std::string() : set.back()["guid"].get<std::string>();
  };
  const std::string guid = guidOf("C 1");
  ASSERT_FALSE(guid.empty()) << logLines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(guidOf("C 1"), guid);
  const std::string other = guidOf("C 2");
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, guid);
  const json active = control({{"cmd", "audits"}})["active"];
  // Three queries but two entries: the repeated one for "C 1" was given the existing GUID.
  ASSERT_EQ(active.size(), 2u);
  // The id contains a space, so this also shows that it survives the trip through the query text
  // unchanged.
  EXPECT_EQ(active[0], (json{{"guid", guid}, {"id", "123 456"}, {"session_id", "C 1"}, {"conn_type", 0}}));

  bool sent = false;
  sessiontest::run([](cv::WindowContext *c, QString g, bool *out) -> QCoro::Task<> {
    *out = co_await updateAuditNoteByGuid(*c, g, QStringLiteral("fixed the printer"));
  }(&w->ctx, QString::fromStdString(guid), &sent), 10000);
  EXPECT_TRUE(sent);
  const json audits = control({{"cmd", "audits"}})["audits"];
  ASSERT_EQ(audits.size(), 1u);
  // The note is stored under the GUID from the query, which ties the two halves of the test
  // together.
  EXPECT_EQ(audits[0]["guid"], guid);

  // A query without its keys is refused.
  EXPECT_EQ(get(QStringLiteral("/api/audit/conn/active?id=1"), getHttpHeaders(w->ctx, QUrl(server.base()))).status, 400);
  // Puts the option back to empty, as it was switched on for this test alone.
  cvtest::await(core_().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
}

// First checks that the authorization header is made only for the account server's own origin,
// then that a redirect to another server is not followed on either path.
TEST_F(TransportTest, TheTokenNeverFollowsARedirectToAnotherServer) {
  const QString token = signIn("tok-ORIGIN-1");
  AccountServer other;
  ASSERT_NE(other.start(), 0);
  EXPECT_EQ(getHttpHeaders(w->ctx, QUrl(server.base() + QStringLiteral("/api/audit"))).value(QStringLiteral("Authorization")),
            QStringLiteral("Bearer ") + token);
  // The second server listens on another port, and that alone makes it a different origin, for
  // which no headers are given at all.
  EXPECT_TRUE(getHttpHeaders(w->ctx, QUrl(other.base() + QStringLiteral("/api/audit"))).isEmpty());
  EXPECT_TRUE(getHttpHeaders(w->ctx, QUrl(QStringLiteral("http://localhost:%1/api/audit").arg(QUrl(server.base()).port())))
                  .isEmpty())
      << "another host name is another origin";
  for (bool viaCore : {false, true}) {
    SCOPED_TRACE(viaCore ? "through the core" : "directly");
    viaCore ? throughCore() : direct();
    // Status 307 asks the client to repeat the same method and body at the new address, so
    // following it would send the note itself to the other server. The answer is scripted anew for
    // each path.
    control({{"cmd", "answer"}, {"method", "PUT"}, {"path", "/api/audit"}, {"status", 307},
             {"headers", {{"Location", QString(other.base() + QStringLiteral("/api/audit")).toStdString()}}}});
    // Starts as true, so the check below passes only if the note function reports the failure.
    bool ok = true;
    sessiontest::run([](cv::WindowContext *c, bool *out) -> QCoro::Task<> {
      *out = co_await updateAuditNoteByGuid(*c, QStringLiteral("G-9"), QStringLiteral("note"));
    }(&w->ctx, &ok), 10000);
    EXPECT_FALSE(ok) << "a redirect is not a stored note";
    // Gives a request that was sent after all the time to arrive; checking at once could miss it.
    cvtest::settle();
    EXPECT_TRUE(other.control({{"cmd", "requests"}})["requests"].empty()) << "the other server heard nothing";
  }
}

}  // namespace
