// The end-of-connection note (when it is asked, its dialog and keys, the upload with its time-out)
// and the audit query that finds the connection's audit record, both against a loopback server.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QUrlQuery>

#include "common/core_helpers.h"
#include "common/http_service.h"
#include "common/option_helpers.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/dialog_fields.h"
#include "dialogs_fixture.h"
#include "log.h"
#include "loopback_http.h"
#include "models/audit_note.h"
#include "models/ffi_model.h"

namespace {

using dialogtest::DialogsTest;
using nlohmann::json;

// Each test opens the note dialog for one session, works it with synthetic keys and clicks, and
// then checks three traces: the future that ask() returned, the requests the loopback server
// received, and the calls or log lines recorded meanwhile. The future answers whether closing was
// cancelled, so false lets the caller go on closing and true keeps the window. Scripted core
// answers stand for the audit server, the record id and the API server, and SetUp makes them all
// allow the note. The audit query tests derive from this fixture and reuse its token, server and
// log capture.
class ConnEndNoteTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    setLocal("allow-ask-for-note", "Y");
    setLocal("access_token", "tok-SECRET-1");
    // The token came from the server these tests stand up: it is sent to that one only.
    setLocal("access_token_origin", urlOrigin(QUrl(http.base())).toUtf8().constData());
    // The note only needs this address to be non-empty. The upload goes to the API server scripted
    // below, so a name under the reserved .invalid domain is enough here.
    core().script("session_get_audit_server_sync", {{"value", "http://audit.invalid/api/audit/conn"}});
    core().script("session_get_audit_guid", {{"value", "G-1"}});
    core().script("main_get_api_server", {{"value", http.base().toStdString()}});
    // The sink captures this object, so TearDown has to remove it before logLines is destroyed.
    sink = cv::addLogSink([this](const QString &l) { logLines << l; });
    // The time-out is shared by the whole process, so a test that shortens it would also shorten
    // it for later tests unless TearDown puts this value back.
    savedTimeout = ConnEndNoteTimings::uploadTimeoutMs;
  }
  void TearDown() override {
    ConnEndNoteTimings::uploadTimeoutMs = savedTimeout;
    cv::removeLogSink(sink);
    // These writes go through the window's context, so they come before the base class tears its
    // part down. Empty values keep the options from reaching the next test.
    setLocal("allow-ask-for-note", "");
    setLocal("access_token", "");
    setLocal("access_token_origin", "");
    DialogsTest::TearDown();
  }
  // Waits for the write to finish, so the next statement already sees the new value.
  void setLocal(const char *key, const char *value) {
    cvtest::await(PlatformFFI::of(w->ctx).bind().mainSetLocalOption(QString::fromUtf8(key), QString::fromUtf8(value)));
  }
  QString local(const char *key) { return PlatformFFI::of(w->ctx).bind().mainGetLocalOption(QString::fromUtf8(key)); }
  // Searches again at every call, because each ask() opens a new dialog with a new field. The
  // result is null while no such field is visible.
  QPlainTextEdit *note() { return shown<QPlainTextEdit>(QStringLiteral("cvNoteField")); }
  QWidget *frame() { return shown<QWidget>(QStringLiteral("CustomAlertDialog")); }
  // A label counts only when its whole text equals the argument and it is visible, so a hidden one
  // left in the window does not match.
  bool redToast(const QString &text) {
    for (auto *l : w->widget->findChildren<QLabel *>())
      if (l->text() == text && l->isVisible()) return true;
    return false;
  }
  // Without a type this is the user's own close. With a type it is a connection that ended with a
  // message box of that type, for which a title and text are passed too. Events are processed
  // before returning, so the caller can look for the dialog at once, and where no dialog is due
  // the future has already finished.
  QFuture<bool> ask(std::optional<QString> type = std::nullopt) {
    auto f = type ? showConnEndAuditDialogCloseCanceled(ffi, QStringLiteral("Reset"), QStringLiteral("Connection Error"), type)
                  : showConnEndAuditDialogCloseCanceled(ffi);
    settle();
    return f;
  }

  cvtest::LoopbackHttp http;
  QStringList logLines;
  int sink = 0;
  int savedTimeout = 6000;
};

// The first two rows allow the note, and each later row changes one condition of the first. The
// second row shows that the window-close condition counts only for an own close: with both flags
// false the note is still asked.
TEST_F(ConnEndNoteTest, NoteIsAskedOnlyWhenEverythingHolds) {
  struct Case {
    const char *name;
    const char *option, *server, *guid, *lastNote;
    bool windowCloseEndsSession;
    bool own, allowed;
  } cases[] = {
      {"everything holds, own close", "Y", "s", "g", "", true, true, true},
      {"everything holds, the connection ended", "Y", "s", "g", "", false, false, true},
      {"option off", "", "s", "g", "", true, true, false},
      {"no audit server", "Y", "", "g", "", true, true, false},
      {"no record id", "Y", "s", "", "", true, true, false},
      {"a note was already sent", "Y", "s", "g", "sent", true, true, false},
      {"own close in a window whose closing keeps the session", "Y", "s", "g", "", false, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setLocal("allow-ask-for-note", c.option);
    // Drops the previous row's answers, so that each row is decided by its own four scripts.
    core().clearScripts();
    core().script("session_get_audit_server_sync", {{"value", c.server}});
    core().script("session_get_audit_guid", {{"value", c.guid}});
    core().script("session_get_last_audit_note", {{"value", c.lastNote}});
    core().script("will_session_close_close_session", {{"value", c.windowCloseEndsSession}});
    EXPECT_EQ(allowAskForNoteAtEndOfConnection(ffi, c.own), c.allowed);
    // Every refused row is an own close, which is what ask() without a type performs, so the
    // dialog function must come to the same answer as the check above.
    if (!c.allowed) {
      QFuture<bool> f = ask();
      EXPECT_TRUE(f.isFinished() && !f.result()) << "no dialog: the caller closes at once";
      EXPECT_TRUE(dialogs().tags().isEmpty());
    }
  }
  // A missing session is refused rather than dereferenced.
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(nullptr, false));
}

TEST_F(ConnEndNoteTest, OkUploadsTheNoteWithTheAccountHeadersAndNeverLogsTheToken) {
  QFuture<bool> f = ask();
  ASSERT_NE(note(), nullptr);
  EXPECT_EQ(buttons(), (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
  QTest::keyClicks(note(), QStringLiteral("fixed the printer"));
  button(QStringLiteral("OK"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  EXPECT_FALSE(f.result()) << "OK goes on closing";
  ASSERT_EQ(http.requests.size(), 1);
  const auto &r = http.requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/api/audit");
  EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-SECRET-1");
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  // Compares parsed JSON, so the order of the keys in the body does not matter, while an
  // additional key would fail the test.
  EXPECT_EQ(json::parse(r.body.toStdString()), (json{{"guid", "G-1"}, {"note", "fixed the printer"}}));
  EXPECT_FALSE(redToast(QStringLiteral("Failed")));
  for (const QString &l : logLines) EXPECT_FALSE(l.contains(QStringLiteral("tok-SECRET-1"))) << l.toStdString();
  // The box was left ticked, so OK must leave the option on.
  EXPECT_EQ(local("allow-ask-for-note"), QStringLiteral("Y"));
}

TEST_F(ConnEndNoteTest, FailedUploadsStillCloseButSayFailed) {
  // Short enough for the silent server's row to end quickly. The expected log text is fixed and
  // says 6s whatever this value is.
  ConnEndNoteTimings::uploadTimeoutMs = 300;
  struct Case {
    const char *name;
    // An empty optional makes the loopback server leave the request unanswered.
    std::function<std::optional<cvtest::LoopbackHttp::Reply>(const cvtest::LoopbackHttp::Request &)> handler;
    bool apiServer;
    const char *logLine;
  } cases[] = {
      {"a status other than 200", [](const auto &) { return cvtest::LoopbackHttp::Reply{500, "oops"}; }, true,
       "Failed to update audit note. Status: 500, Body: oops"},
      {"no API server", [](const auto &) { return cvtest::LoopbackHttp::Reply{}; }, false,
       "API server is empty, cannot update audit note"},
      // Last: requests through the core to one address take turns, so this one would hold the
      // next for as long as the transport waits for it.
      {"a server that never answers", [](const auto &) { return std::nullopt; }, true,
       "updateAuditNoteByGuid timeout after 6s"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    http.handler = c.handler;
    core().clearScripts();
    core().script("session_get_audit_server_sync", {{"value", "http://audit.invalid/api/audit/conn"}});
    core().script("session_get_audit_guid", {{"value", "G-1"}});
    core().script("main_get_api_server", {{"value", c.apiServer ? http.base().toStdString() : ""}});
    // Without this, a line logged by an earlier row could satisfy the check of a later one.
    logLines.clear();
    QElapsedTimer t;
    t.start();
    QFuture<bool> f = ask();
    QTest::keyClicks(note(), QStringLiteral("n"));
    button(QStringLiteral("OK"))->click();
    // Checked straight after the click, before the event loop runs again, so the button must be
    // disabled by the click handler itself and not by a later step of the upload.
    EXPECT_FALSE(button(QStringLiteral("OK"))->isEnabled()) << "disabled while the upload runs";
    ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }, 30000));
    // Lies between the 300 ms set above and the usual 6000 ms, so a row that ignored the shortened
    // time-out would fail.
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_FALSE(f.result());
    EXPECT_TRUE(logLines.contains(QString::fromUtf8(c.logLine))) << logLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(redToast(QStringLiteral("Failed")));
  }
}

// The note takes the keyboard when the dialog opens: what the user types right away is the note.
TEST_F(ConnEndNoteTest, TypingRightAfterTheDialogOpensWritesTheNote) {
  QFuture<bool> f = ask();
  // Focus arrives through the event loop, so the test waits for it. The keys then go to whichever
  // widget holds the focus, without the test clicking into the field.
  ASSERT_TRUE(cvtest::waitUntil([&] { return note() && QApplication::focusWidget() == note(); }));
  QWidget *focus = QApplication::focusWidget();
  ASSERT_EQ(focus, note());
  QTest::keyClicks(focus, QStringLiteral("left it on"));
  key(focus, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  ASSERT_EQ(http.requests.size(), 1);
  EXPECT_EQ(json::parse(http.requests[0].body.toStdString())["note"], "left it on");
}

TEST_F(ConnEndNoteTest, KeysOfTheNoteField) {
  // Enter adds a line break at the caret; numpad Enter submits the dialog.
  QFuture<bool> f = ask();
  QTest::keyClicks(note(), QStringLiteral("ab"));
  // Puts the caret between the two letters. A break added at the end of the text would give "ab\n"
  // instead of "a\nb".
  note()->moveCursor(QTextCursor::Left);
  key(note(), Qt::Key_Return);
  EXPECT_EQ(note()->toPlainText(), QStringLiteral("a\nb"));
  EXPECT_FALSE(f.isFinished());
  key(note(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  EXPECT_FALSE(f.result());
  ASSERT_EQ(http.requests.size(), 1);
  EXPECT_EQ(json::parse(http.requests[0].body.toStdString())["note"], "a\nb");

  // Escape in the note field cancels the close, sends nothing and keeps the option.
  f = ask();
  QTest::keyClicks(note(), QStringLiteral("x"));
  key(note(), Qt::Key_Escape);
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  EXPECT_TRUE(f.result());
  // The one request is the upload from the first part of this test, so the cancelled note added
  // none.
  EXPECT_EQ(http.requests.size(), 1);

  // The field holds at most 256 characters.
  f = ask();
  // Setting the text directly bypasses key handling, so the limit has to act on the content
  // itself: 300 characters go in and 256 remain.
  note()->setPlainText(QString(300, QLatin1Char('z')));
  EXPECT_EQ(note()->toPlainText().size(), NoteTextField::kMaxLength);
  dialogs().dismissAll();
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  EXPECT_FALSE(f.result()) << "closed from outside counts as false";
}

TEST_F(ConnEndNoteTest, ButtonsFollowTheBoxTypeAndRetryReconnects) {
  struct Case {
    std::optional<QString> type;
    QStringList buttons;
  } cases[] = {
      {std::nullopt, {QStringLiteral("OK"), QStringLiteral("Cancel")}},
      {QStringLiteral("error"), {QStringLiteral("OK")}},
      {QStringLiteral("relay-hint"), {QStringLiteral("OK"), QStringLiteral("Retry")}},
      {QStringLiteral("relay-hint2"), {QStringLiteral("OK"), QStringLiteral("Retry"), QStringLiteral("Connect via relay")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type.value_or(QStringLiteral("own close")).toStdString());
    QFuture<bool> f = ask(c.type);
    EXPECT_EQ(buttons(), c.buttons);
    // Closes this row's dialog, so that the next row's buttons are not mixed with it.
    dialogs().dismissAll();
    ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  }
  core().clearCalls();
  QFuture<bool> f = ask(QStringLiteral("relay-hint2"));
  button(QStringLiteral("Connect via relay"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  // True stops the close, because the session is reconnecting and its window is still needed.
  EXPECT_TRUE(f.result());
  const auto reconnects = callsFor("session_reconnect", ffi->sessionId);
  ASSERT_EQ(reconnects.size(), 1u);
  EXPECT_EQ(reconnects[0]["forceRelay"], true);
  EXPECT_TRUE(http.requests.isEmpty()) << "an empty note is not uploaded";
}

TEST_F(ConnEndNoteTest, TheAskFlagIsStoredByOkUnlessTheOptionIsFixed) {
  QFuture<bool> f = ask();
  auto *box = shown<QCheckBox>(QStringLiteral("cvAskForNote"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  box->setChecked(false);
  button(QStringLiteral("OK"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  EXPECT_FALSE(mainGetLocalBoolOptionSync(w->ctx, QStringLiteral("allow-ask-for-note")));
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(ffi, true)) << "later connections close without the note";

  // The first half stored the option as off, and with it off no dialog would open below.
  setLocal("allow-ask-for-note", "Y");
  core().script("main_is_option_fixed", {{"value", true}});
  // Has to follow setLocal: its own write of this key would otherwise be among the recorded calls
  // and fail the loop at the end.
  core().clearCalls();
  f = ask();
  EXPECT_EQ(shown<QCheckBox>(QStringLiteral("cvAskForNote")), nullptr);
  button(QStringLiteral("OK"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return f.isFinished(); }));
  for (const auto &c : core().callsOf("main_set_local_option")) EXPECT_NE(c["key"], "allow-ask-for-note");
}

// ---- The audit query ----

class AuditQueryTest : public ConnEndNoteTest {
 protected:
  void SetUp() override {
    ConnEndNoteTest::SetUp();
    // Replaces the base fixture's scripts, because their record id "G-1" would count as already
    // cached and no request would be made.
    scriptAudit();
    // Retry waits are multiples of this unit, so 40 ms keeps a full round of six attempts short.
    ffi->ffiModel()->auditRetryUnitMs = 40;
  }
  // Puts the query back into a state where it asks: a server address, no cached id and the option
  // on. Passing false scripts an empty address, and a non-empty guid acts as the cached one.
  void scriptAudit(bool server = true, const char *guid = "") {
    core().clearScripts();
    core().script("session_get_audit_server_sync",
                  {{"value", server ? QString(http.base() + QStringLiteral("/api/audit/conn/active")).toStdString() : ""}});
    core().script("session_get_audit_guid", {{"value", guid}});
    core().script("session_get_conn_session_id", {{"value", "C 1"}});
    setLocal("allow-ask-for-note", "Y");
  }
  // Spins the event loop until the query ends, and throws when that takes longer than 10 s.
  void query() { sessiontest::run(ffi->ffiModel()->_queryAuditGuid(QStringLiteral("peer 1")), 10000); }
};

// A 404 or a string ends the query after one request, while null, broken JSON and JSON of another
// type are asked again up to six times. Only the string is stored as the record id.
TEST_F(AuditQueryTest, AnswersDecideHowOftenTheServerIsAsked) {
  struct Case {
    const char *name;
    int status;
    const char *body;
    int requests;
    const char *guidSet;  // null: none
  } cases[] = {
      {"null six times", 200, "null", 6, nullptr},
      {"404 once", 404, "not here", 1, nullptr},
      {"not JSON is retried", 200, "<html>", 6, nullptr},
      {"a JSON number is retried", 200, "5", 6, nullptr},
      {"a GUID at once", 200, "\"G-7\"", 1, "G-7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    http.requests.clear();
    QList<qint64> at;
    QElapsedTimer t;
    t.start();
    http.handler = [&](const cvtest::LoopbackHttp::Request &) {
      at << t.elapsed();
      return std::optional<cvtest::LoopbackHttp::Reply>(cvtest::LoopbackHttp::Reply{c.status, c.body});
    };
    core().clearCalls();
    query();
    EXPECT_EQ(http.requests.size(), c.requests);
    const auto set = callsFor("session_set_audit_guid", ffi->sessionId);
    EXPECT_EQ(set.size(), c.guidSet ? 1u : 0u);
    if (c.guidSet && !set.empty()) {
      EXPECT_EQ(set[0]["guid"], c.guidSet);
    }
    // Six requests have five gaps between them. With the 40 ms unit the waits are 40, 40, 80, 80
    // and 120 ms, measured as the requests reach the server, and 5 ms of slack allows for timer
    // rounding, so the first gap must be at least 35 ms.
    if (c.requests == 6) {
      const int waits[] = {1, 1, 2, 2, 3};
      for (int i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], waits[i - 1] * 40 - 5) << i;
    }
  }
  // The list is cleared for each row, so this is the single request of the last one.
  const auto &r = http.requests.first();
  const QUrlQuery q(QUrl(QString::fromUtf8(r.path)).query());
  // The spaces in the id and the session id test the encoding. QUrlQuery does not turn a plus sign
  // into a space, so they must have been sent percent-encoded.
  EXPECT_EQ(q.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded), QStringLiteral("peer 1"));
  EXPECT_EQ(q.queryItemValue(QStringLiteral("session_id"), QUrl::FullyDecoded), QStringLiteral("C 1"));
  EXPECT_EQ(q.queryItemValue(QStringLiteral("conn_type")), QStringLiteral("0"));
  EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-SECRET-1");
}

TEST_F(AuditQueryTest, NothingIsAskedWithoutAServerOptionOffOrACachedGuid) {
  http.handler = [](const auto &) { return std::optional<cvtest::LoopbackHttp::Reply>(cvtest::LoopbackHttp::Reply{200, "null"}); };
  const struct {
    const char *name;
    std::function<void()> setup;
  } cases[] = {
      {"no audit server", [&] { scriptAudit(false); }},
      {"option off", [&] { setLocal("allow-ask-for-note", "N"); }},
      {"cached GUID", [&] { scriptAudit(true, "G-0"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the asking state first, so that the row's setup removes exactly one condition and
    // nothing carries over from the row before.
    scriptAudit();
    c.setup();
    query();
    EXPECT_TRUE(http.requests.isEmpty());
  }
}

TEST_F(AuditQueryTest, AServerThatNeverAnswersDoesNotHoldTheQuery) {
  http.handler = [](const auto &) { return std::optional<cvtest::LoopbackHttp::Reply>(); };
  // A reference to this window's settings, so the assignments below take effect for the query
  // without being written back.
  HttpSettings &bounds = HttpService::settings(w->ctx);
  bounds.directTimeoutMs = 100;
  bounds.coreGiveUpMs = 100;
  bounds.pollIntervalMs = 10;
  QElapsedTimer t;
  t.start();
  query();  // fails the test when the query has not ended in 10 s
  // Taken before the extra wait below, so the time the server needs to catch up is not counted.
  // Six attempts of about 100 ms and 360 ms of retry waits come to roughly one second, well under
  // the limit of 5000.
  const qint64 took = t.elapsed();
  // The server reads the last attempt's request when its turn of the event loop comes, which on a
  // busy machine can be after the query has given up on it.
  cvtest::waitUntil([&] { return http.requests.size() >= 6; }, 10000);
  EXPECT_EQ(http.requests.size(), 6) << "each attempt ends at its time-out and the next one is made";
  EXPECT_LT(took, 5000);
  EXPECT_TRUE(logLines.contains(QStringLiteral("Failed to retrieve audit GUID after 6 attempts")));
  EXPECT_TRUE(callsFor("session_set_audit_guid", ffi->sessionId).empty());
}

TEST_F(AuditQueryTest, EachAttemptAtAServerThatNeverAnswersEndsAfterSixSeconds) {
  // The transport's general bounds (30 s, 35 s through the core) stay as they are.
  http.handler = [](const auto &) { return std::optional<cvtest::LoopbackHttp::Reply>(); };
  // Also removes the permanent "C 1" answer, leaving the one-time ids below to be used up in
  // order.
  core().clearScripts();
  core().script("session_get_audit_server_sync", {{"value", QString(http.base() + QStringLiteral("/api/audit/conn/active")).toStdString()}});
  core().script("session_get_audit_guid", {{"value", ""}});
  // The connection changes before the second attempt, which ends the query after the first.
  for (const char *id : {"C1", "C1", "C2"}) core().script("session_get_conn_session_id", {{"value", id}, {"once", true}});
  QElapsedTimer t;
  t.start();
  qint64 failedAt = -1;
  // A sink of its own, because the fixture's sink keeps the text but not the moment it arrived. It
  // refers to local variables and is therefore removed as soon as the query ends.
  const int probe = cv::addLogSink([&](const QString &l) {
    if (failedAt < 0 && l.startsWith(QStringLiteral("Error querying audit GUID (attempt 1)"))) failedAt = t.elapsed();
  });
  query();
  cv::removeLogSink(probe);
  EXPECT_EQ(http.requests.size(), 1);
  // Allows 200 ms below and 800 ms above the six seconds. Six such attempts would take 36 s and
  // exceed the 10 s limit of query(), which is why the changed id ends the run after one.
  EXPECT_GE(failedAt, 5800);
  EXPECT_LE(failedAt, 6800);
  EXPECT_TRUE(logLines.contains(QStringLiteral("connSessionId changed, stopping audit GUID query")));
}

TEST_F(AuditQueryTest, AReconnectBetweenAttemptsEndsTheQuery) {
  http.handler = [](const auto &) { return std::optional<cvtest::LoopbackHttp::Reply>(cvtest::LoopbackHttp::Reply{200, "null"}); };
  core().clearScripts();
  core().script("session_get_audit_server_sync", {{"value", QString(http.base() + QStringLiteral("/api/audit/conn/active")).toStdString()}});
  core().script("session_get_audit_guid", {{"value", ""}});
  // One more "C1" than in the test above lets one more attempt through, so the change is noticed
  // after two requests. The null answer alone would have led to six.
  for (const char *id : {"C1", "C1", "C1", "C2"}) core().script("session_get_conn_session_id", {{"value", id}, {"once", true}});
  query();
  EXPECT_EQ(http.requests.size(), 2);
  EXPECT_TRUE(logLines.contains(QStringLiteral("connSessionId changed, stopping audit GUID query")));
}

}  // namespace
