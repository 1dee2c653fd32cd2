// The meeting invitations against a loopback web application: the POST, the GET fallback and its
// payload, the reply rules, the saved clients, the time helpers; and the dialog sending one.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include "../session/session_fixture.h"
#include "../shell_start/shell_test_util.h"
#include "desktop/widgets/meeting_dialogs.h"
#include "loopback_http.h"
#include "log.h"
#include "models/meeting_service.h"
#include "models/session_ffi.h"

using nlohmann::json;

namespace {

// Checks two pure time helpers. isoWithOffset must write the zone's numeric offset for that very
// date. proposedMeetingStart must return a date and the start as minutes after midnight, so 600 is
// 10:00 and 1410 is 23:30.
TEST(MeetingHelpers, IsoWithOffsetAndProposedStart) {
  struct Iso {
    const char *zone;
    QDate date;
    const char *iso;
  };
  // Berlin on 7 March is still on winter time, hence +01:00. St. John's covers a negative offset
  // with a half hour in it, and UTC must come out as +00:00 rather than as a Z.
  for (const Iso &c : {Iso{"Europe/Berlin", QDate(2025, 3, 7), "2025-03-07T10:30:00+01:00"},
                       Iso{"America/St_Johns", QDate(2025, 1, 15), "2025-01-15T10:30:00-03:30"},
                       Iso{"UTC", QDate(2025, 7, 1), "2025-07-01T10:30:00+00:00"}}) {
    // The time carries 45 seconds while the expected texts end in :00, so the seconds are dropped
    // and never rounded up to the next minute.
    const QDateTime t(c.date, QTime(10, 30, 45), QTimeZone(c.zone));
    EXPECT_EQ(MeetingService::isoWithOffset(t), QString::fromUtf8(c.iso)) << c.zone;
  }
  const QTimeZone berlin("Europe/Berlin");
  struct Start {
    QDateTime now;
    QDate date;
    int minutes;
  };
  const QDate day(2025, 6, 10);
  // The proposal is the next half hour strictly after now: 9:47 gives 10:00 (600), but 10:00
  // itself already gives 10:30 (630). At 23:31 the next half hour would be midnight, so the
  // proposal moves to the following day at 10:00.
  for (const Start &c : {Start{QDateTime(day, QTime(9, 47), berlin), day, 600},
                         Start{QDateTime(day, QTime(10, 0), berlin), day, 630},
                         Start{QDateTime(day, QTime(10, 29), berlin), day, 630},
                         Start{QDateTime(day, QTime(23, 29), berlin), day, 1410},
                         Start{QDateTime(day, QTime(23, 31), berlin), day.addDays(1), 600},
                         // The night before the clocks go forward: the next calendar day, not 24 hours on.
                         Start{QDateTime(QDate(2025, 3, 29), QTime(23, 31), berlin), QDate(2025, 3, 30), 600}}) {
    SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
    const auto [date, minutes] = proposedMeetingStart(c.now);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(minutes, c.minutes);
  }
}

// Walks through the helpers that need neither a window nor a server: reading a reply, judging it,
// parsing the stored clients, drawing a token and building the GET address.
TEST(MeetingHelpers, RepliesClientsTokensAndTheGetForm) {
  struct Reply {
    const char *body;
    bool object;
  };
  // Only a JSON object counts as a reply. "[1]" and "true" are valid JSON and are still turned
  // down like the HTML page, because the rules that follow look up keys.
  for (const Reply &c : {Reply{"", false}, Reply{"  \n", false}, Reply{"<html>hi</html>", false}, Reply{"[1]", false},
                         Reply{"true", false}, Reply{R"({"ok":true})", true}})
    EXPECT_EQ(MeetingService::decode(QByteArray(c.body)).has_value(), c.object) << c.body;

  struct Outcome {
    json reply;
    std::optional<QString> meetLink;
    const char *refusal;
  };
  // Success needs the boolean true under "ok"; the text "true" is a refusal, and so is an object
  // without the key. A reason from the script is added in brackets only when it is not empty, so
  // an empty "error" leaves no "()" behind.
  const Outcome outcomes[] = {
      {{{"ok", true}, {"meetLink", "https://meet/x"}}, QStringLiteral("https://meet/x"), ""},
      {{{"ok", "true"}}, std::nullopt, "The invitation could not be sent"},
      {{{"ok", false}, {"error", "quota exceeded"}}, std::nullopt, "The invitation could not be sent (quota exceeded)"},
      {{{"ok", false}, {"error", ""}}, std::nullopt, "The invitation could not be sent"},
      {json::object(), std::nullopt, "The invitation could not be sent"},
  };
  for (const Outcome &c : outcomes) {
    SCOPED_TRACE(c.reply.dump());
    QString refusal;
    const auto result = MeetingService::resultOf(c.reply, &refusal, {});
    EXPECT_EQ(result.has_value(), c.meetLink.has_value());
    if (result) {
      EXPECT_EQ(result->meetLink, *c.meetLink);
      // The accepted reply has no htmlLink. That must give an empty text and not turn the success
      // into a refusal.
      EXPECT_EQ(result->htmlLink, QString());
    } else {
      EXPECT_EQ(refusal, QString::fromUtf8(c.refusal));
    }
  }

  // Of the four entries only Bo survives: Ana has no e-mail, 7 is no object and the last e-mail is
  // empty. A bad entry is skipped without losing the rest of the list, and the numeric id
  // 123456789 becomes text.
  const QList<MeetingClient> clients = MeetingService::parseClients(
      QStringLiteral(R"([{"name":"Ana"}, 7, {"name":"Bo","email":"bo@x","id":123456789}, {"email":""}])"));
  ASSERT_EQ(clients.size(), 1);
  EXPECT_EQ(clients[0], (MeetingClient{QStringLiteral("Bo"), QStringLiteral("bo@x"), QStringLiteral("123456789")}));
  // The top level must be a list. A single client object that would be valid inside one gives an
  // empty list, as does text that is no JSON.
  EXPECT_TRUE(MeetingService::parseClients(QStringLiteral(R"({"email":"a@b"})")).isEmpty());
  EXPECT_TRUE(MeetingService::parseClients(QStringLiteral("not json")).isEmpty());
  // Compared as text, so the key order name, email, id matters as well. A plain nlohmann::json
  // sorts its keys and would put email first.
  EXPECT_EQ(clients[0].toJson().dump(), R"({"name":"Bo","email":"bo@x","id":"123456789"})");

  const QString a = MeetingService::randomMeetingToken(), b = MeetingService::randomMeetingToken();
  EXPECT_NE(a, b);
  for (const QString &t : {a, b}) {
    EXPECT_EQ(t.size(), 48);
    // The bound of 128 keeps out letters beyond ASCII, which isLetter alone would accept.
    for (QChar ch : t) EXPECT_TRUE(ch.isDigit() || (ch.unicode() < 128 && ch.isLetter())) << t.toStdString();
  }

  // The address already holds a payload between two other parameters. getFormUrl must replace that
  // one instead of adding a second, and must keep a and b, which may belong to the web
  // application's own address.
  const QByteArray body = R"({"token":"t?/+","minutes":30})";
  const QUrl get = MeetingService::getFormUrl(QUrl(QStringLiteral("https://h/exec?a=1&payload=old&b=2")), body);
  const QUrlQuery q(get);
  EXPECT_EQ(q.queryItemValue(QStringLiteral("a")), QStringLiteral("1"));
  EXPECT_EQ(q.queryItemValue(QStringLiteral("b")), QStringLiteral("2"));
  EXPECT_EQ(q.allQueryItemValues(QStringLiteral("payload")).size(), 1);
  // The value is percent-decoded first and then read as URL-safe base64, so an escaped padding
  // sign cannot spoil the comparison with the original bytes.
  EXPECT_EQ(QByteArray::fromBase64(q.queryItemValue(QStringLiteral("payload"), QUrl::FullyDecoded).toLatin1(),
                                   QByteArray::Base64UrlEncoding),
            body);
}

// Gives the tests a main window, a loopback server in the place of the web application and a copy
// of the log lines. Settings go through the same local options that the service reads, so a test
// changes the service's behaviour by storing options before it calls it.
class MeetingServiceTest : public sessiontest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    w = &window(0, DesktopType::main);
    setLocal("enable-ui-http-on-core", "N");
    // The sink writes into a member through this, so it must be removed before the fixture is
    // destroyed. TearDown does that first.
    sink = cv::addLogSink([this](const QString &l) { logLines << l; });
  }
  void TearDown() override {
    cv::removeLogSink(sink);
    // Blanks the options that the tests store, so that a later test does not start out configured.
    // It needs the window's bindings and therefore runs before the base class takes the window
    // down.
    for (const QString &k : {MeetingService::kUrlKey, MeetingService::kTokenKey, MeetingService::kClientsKey,
                             QStringLiteral("enable-ui-http-on-core")})
      setLocal(k, QString());
    // Tasks still waiting may use the window, so they get their turn while it exists.
    cvtest::drainPendingTasks(50);
    SessionTest::TearDown();
  }
  void setLocal(const QString &key, const QString &value) {
    // Waits for the core to take the value, so a test can read the option or call the service on
    // the next line.
    cvtest::await(PlatformFFI::of(w->ctx).bind().mainSetLocalOption(key, value));
  }
  void setLocal(const char *key, const char *value) { setLocal(QString::fromUtf8(key), QString::fromUtf8(value)); }
  void configure(const QString &path) {
    // The blanks around the address are deliberate: the service has to trim them, or its requests
    // would not reach the loopback server.
    setLocal(MeetingService::kUrlKey, QStringLiteral("  ") + server.base() + path + QStringLiteral(" "));
    setLocal(MeetingService::kTokenKey, kToken);
  }

  // Distinctive enough to be searched for in the log lines, where it must not turn up.
  const QString kToken = QStringLiteral("MeetTokSecret42");
  sessiontest::Window *w = nullptr;
  cvtest::LoopbackHttp server;
  // The handle from addLogSink, needed to take the sink off again.
  int sink = 0;
  QStringList logLines;
};

// Scripts the server's answers and checks which requests create sends. The GET follows only when
// the POST's answer is no JSON object; an object settles the matter, whether it accepts or
// refuses.
TEST_F(MeetingServiceTest, PostThenGetFallbackAndTheReplyRules) {
  struct Case {
    const char *name;
    QList<cvtest::LoopbackHttp::Reply> replies;  // POST, then GET
    // The methods expected at the server, in order. A single entry also proves that no fallback
    // was tried.
    QStringList methods;
    std::optional<QString> meetLink;
    const char *error;
  };
  const QByteArray okReply = R"({"ok":true,"meetLink":"https://meet/abc","htmlLink":"https://cal/ev"})";
  // The readability of the body decides, not the HTTP status: the 500 with a JSON object is taken
  // as the final refusal, reason included, and no GET is sent. An empty or HTML answer with status
  // 200 does lead to the GET.
  const Case cases[] = {
      {"POST answers", {{200, okReply}}, {QStringLiteral("POST")}, QStringLiteral("https://meet/abc"), ""},
      {"empty POST, GET answers", {{200, ""}, {200, okReply}}, {QStringLiteral("POST"), QStringLiteral("GET")}, QStringLiteral("https://meet/abc"), ""},
      {"HTML POST, GET says ok as text", {{200, "<html>x</html>"}, {200, R"({"ok":"true"})"}}, {QStringLiteral("POST"), QStringLiteral("GET")},
       std::nullopt, "The invitation could not be sent"},
      {"POST refuses with a reason", {{500, R"({"ok":false,"error":"quota"})"}}, {QStringLiteral("POST")}, std::nullopt,
       "The invitation could not be sent (quota)"},
      {"nothing readable", {{200, ""}, {200, "nope"}}, {QStringLiteral("POST"), QStringLiteral("GET")}, std::nullopt, "The invitation could not be sent"},
  };
  // The address has a query of its own. The checks on the GET below expect k=v to survive and the
  // old payload to be replaced.
  configure(QStringLiteral("/exec?k=v&payload=old"));
  ASSERT_TRUE(MeetingService::isConfigured(w->ctx));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps adding to this list, and the checks below take index 0 as this round's
    // POST.
    server.requests.clear();
    int n = 0;
    // Past the end of the list value() returns a default reply instead of failing, so a surplus
    // request shows up in the comparison of methods. The handler holds n and c by reference and is
    // replaced in the next round.
    server.handler = [&](const cvtest::LoopbackHttp::Request &) { return c.replies.value(n++); };
    const QDateTime start(QDate(2025, 3, 7), QTime(10, 30), QTimeZone("Europe/Berlin"));
    std::optional<MeetingResult> result;
    QString error;
    try {
      result = shelltest::runTask(MeetingService::create(w->ctx, QStringLiteral("c@x.org"), QString(), 45, QStringLiteral("Ana"),
                                                        QString(), start, QStringLiteral("Support")));
    } catch (const MeetingError &e) {
      // On success nothing is thrown and the error stays empty, which is what the "" in the table
      // stands for.
      error = e.message();
    }
    QStringList methods;
    for (const auto &r : server.requests) methods << QString::fromLatin1(r.method);
    EXPECT_EQ(methods, c.methods);
    // Comparing optionals keeps a refusal apart from a success whose link is empty.
    EXPECT_EQ(result ? std::optional<QString>(result->meetLink) : std::nullopt, c.meetLink);
    EXPECT_EQ(error, QString::fromUtf8(c.error));
    // Stops here if nothing arrived, since the next lines index the first request.
    ASSERT_FALSE(server.requests.isEmpty());
    const json post = json::parse(server.requests[0].body.toStdString());
    EXPECT_EQ(server.requests[0].headers.value("content-type"), "application/json");
    // The whole object is compared, so empty notes and id must be sent as empty texts and no
    // further key may appear. The start is 10:30 in Berlin, written with its offset.
    EXPECT_EQ(post, (json{{"token", kToken.toStdString()}, {"email", "c@x.org"}, {"name", "Ana"}, {"title", "Support"},
                          {"notes", ""}, {"id", ""}, {"start", "2025-03-07T10:30:00+01:00"}, {"minutes", 45}}));
    if (server.requests.size() > 1) {
      // The recorded path has no host, so a dummy one is put in front to let QUrl split off the
      // query.
      const QUrlQuery q(QUrl(QStringLiteral("http://h") + QString::fromLatin1(server.requests[1].path)));
      EXPECT_EQ(q.queryItemValue(QStringLiteral("k")), QStringLiteral("v"));
      EXPECT_EQ(q.allQueryItemValues(QStringLiteral("payload")).size(), 1);
      // The GET must carry exactly the bytes that the POST sent, only encoded for an address.
      EXPECT_EQ(QByteArray::fromBase64(q.queryItemValue(QStringLiteral("payload"), QUrl::FullyDecoded).toLatin1(),
                                       QByteArray::Base64UrlEncoding),
                server.requests[0].body);
    }
  }
  // Neither the address nor the token reaches the log.
  for (const QString &line : logLines) {
    EXPECT_FALSE(line.contains(kToken)) << line.toStdString();
    EXPECT_FALSE(line.contains(server.base())) << line.toStdString();
  }
}

// Plain http works for the loopback server in the other tests but is refused for any other host.
// The caller gets the same general message as after a failed attempt, without a reason.
TEST_F(MeetingServiceTest, PlainHttpToAnotherHostIsNeverUsed) {
  setLocal(MeetingService::kUrlKey, QStringLiteral("http://example.org/exec"));
  setLocal(MeetingService::kTokenKey, kToken);
  QString error;
  try {
    shelltest::runTask(MeetingService::create(w->ctx, QStringLiteral("c@x"), {}, 30, {}, {}, QDateTime::currentDateTime(),
                                              QStringLiteral("T")));
  } catch (const MeetingError &e) {
    error = e.message();
  }
  EXPECT_EQ(error, QStringLiteral("The invitation could not be sent"));
}

// Drives the dialog as a user would: type the e-mail, leave the notes with Tab, save the client,
// send. The button and the hint follow the e-mail field, and the link appears once the reply has
// been read.
TEST_F(MeetingServiceTest, TheDialogSendsOneInvitationAndShowsTheLink) {
  auto global = FFI::create(w->ctx);
  w->ctx.registry().put(global, {}, true);
  w->widget->show();
  // Qt gives keyboard focus only inside the active window; without this the focus checks below
  // could not pass.
  QApplication::setActiveWindow(w->widget.get());
  configure(QStringLiteral("/exec"));
  server.handler = [](const cvtest::LoopbackHttp::Request &) {
    return cvtest::LoopbackHttp::Reply{200, R"({"ok":true,"meetLink":"https://meet/xyz","htmlLink":"https://cal/1"})"};
  };
  auto closed = showNewMeetingDialog(w->ctx);
  QPushButton *send = nullptr;
  // The dialog is built asynchronously. The assignment inside the condition keeps the button as
  // soon as it can be found.
  ASSERT_TRUE(cvtest::waitUntil([&] { return (send = w->widget->findChild<QPushButton *>(QStringLiteral("cvMeetingSend"))); }));
  EXPECT_FALSE(send->isEnabled());
  auto *hint = w->widget->findChild<QLabel *>(QStringLiteral("cvMeetingEmailHint"));
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->isVisible());
  auto *email = w->widget->findChild<QLineEdit *>(QStringLiteral("cvMeetingEmail"));
  // This blank stays in the field, so the address typed after it has a leading space and must
  // still enable the button.
  QTest::keyClicks(email, QStringLiteral(" "));
  EXPECT_FALSE(send->isEnabled()) << "a blank e-mail sends nothing";
  QTest::keyClicks(email, QStringLiteral("c@x.org"));
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(hint->isVisible());
  // Tab goes on from the notes through the dialog: it types no tab into them.
  auto *notes = w->widget->findChild<QPlainTextEdit *>(QStringLiteral("cvMeetingNotes"));
  ASSERT_TRUE(notes);
  notes->setFocus(Qt::TabFocusReason);
  // Makes sure that the focus was really there; otherwise the check after the Tab would pass
  // without proving anything.
  ASSERT_TRUE(notes->hasFocus());
  QTest::keyClick(notes, Qt::Key_Tab);
  EXPECT_FALSE(notes->hasFocus());
  EXPECT_FALSE(notes->toPlainText().contains(QLatin1Char('\t')));
  // Saving the client before any is saved: the add button is there.
  auto *add = w->widget->findChild<QAbstractButton *>(QStringLiteral("cvMeetingAddClient"));
  ASSERT_TRUE(add);
  QTest::mouseClick(add, Qt::LeftButton);
  // Saving runs through the core, so the stored list is polled until the client shows up in it.
  ASSERT_TRUE(cvtest::waitUntil([&] { return MeetingService::loadClients(w->ctx).size() == 1; }));
  // Looked up anew instead of reusing the earlier pointer, which also holds if saving the client
  // rebuilds the button.
  send = w->widget->findChild<QPushButton *>(QStringLiteral("cvMeetingSend"));
  QTest::mouseClick(send, Qt::LeftButton);
  QLabel *link = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (link = w->widget->findChild<QLabel *>(QStringLiteral("cvMeetingLink"))); }));
  EXPECT_EQ(link->text(), QStringLiteral("https://meet/xyz"));
  // One click makes one request: the POST got a readable answer, so there is no GET.
  EXPECT_EQ(server.requests.size(), 1);
  EXPECT_EQ(server.requests[0].method, "POST");
  QTest::mouseClick(w->widget->findChild<QPushButton *>(QStringLiteral("cvMeetingClose")), Qt::LeftButton);
  // The task ends when the dialog has closed. Only then is the model released.
  cvtest::await(closed);
  global.reset();
}

// The help's steps name files of the project's tools/meeting-appsscript: they are there, and the
// script defines what the steps tell the user to run and the web app's two entry points.
TEST_F(MeetingServiceTest, TheHelpPointsToTheScriptTheProjectShips) {
  auto global = FFI::create(w->ctx);
  w->ctx.registry().put(global, {}, true);
  w->widget->show();
  auto closed = showMeetingHelpDialog(w->ctx);
  QStringList texts;
  // The labels appear some time after the call. The list is emptied on each try, so that it holds
  // one consistent snapshot of the texts.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    texts.clear();
    for (auto *l : w->widget->findChildren<QLabel *>()) texts << l->text();
    return texts.join(QLatin1Char('\n')).contains(QStringLiteral("Full guide"));
  }));
  const QString all = texts.join(QLatin1Char('\n'));
  // This file lies in tests/home_extras/ of the source tree.
  const QDir root(QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../..")));
  const QDir folder(root.filePath(QStringLiteral("tools/meeting-appsscript")));
  ASSERT_TRUE(all.contains(QStringLiteral("tools/meeting-appsscript")));
  for (const char *name : {"Code.gs", "appsscript.json", "README.md"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(all.contains(QString::fromUtf8(name)));
    EXPECT_TRUE(QFileInfo(folder.filePath(QString::fromUtf8(name))).isFile()) << folder.path().toStdString();
  }
  QFile code(folder.filePath(QStringLiteral("Code.gs")));
  ASSERT_TRUE(code.open(QIODevice::ReadOnly));
  const QString script = QString::fromUtf8(code.readAll());
  // A plain text search that runs nothing. The opening bracket ends the name, so a function whose
  // name merely starts with "setup" does not count.
  for (const char *defined : {"const CONFIG", "function setup(", "function testCreate(", "function doPost(", "function doGet("})
    EXPECT_TRUE(script.contains(QString::fromUtf8(defined))) << defined;
  QFile manifest(folder.filePath(QStringLiteral("appsscript.json")));
  ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, and the next line then reports it.
  const json m = json::parse(manifest.readAll().toStdString(), nullptr, false);
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["dependencies"]["enabledAdvancedServices"][0]["userSymbol"], "Calendar");
  // Other buttons of the window may bear the same text, so only a visible one is clicked.
  for (auto *b : w->widget->findChildren<QPushButton *>())
    if (b->text() == QStringLiteral("Close") && b->isVisible()) QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }));
  global.reset();
}

// The service's address, Tab, the token, Enter: stored as with OK (the Enter did nothing).
TEST_F(MeetingServiceTest, TheSettingsFilledWithTabAreStoredWithEnter) {
  auto global = FFI::create(w->ctx);
  w->ctx.registry().put(global, {}, true);
  w->widget->show();
  QApplication::setActiveWindow(w->widget.get());
  auto closed = showMeetingSettingsDialog(w->ctx);
  QLineEdit *url = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (url = w->widget->findChild<QLineEdit *>(QStringLiteral("cvMeetingServiceUrl"))); }));
  url->setFocus();
  QTest::keyClicks(url, QStringLiteral("https://h/exec"));
  QTest::keyClick(url, Qt::Key_Tab);
  // Whatever holds the focus after one Tab must be the token field, with no other stop in between.
  // The typing and the Enter then go to that widget.
  QWidget *token = QApplication::focusWidget();
  ASSERT_EQ(token, w->widget->findChild<QLineEdit *>(QStringLiteral("cvMeetingServiceToken")));
  QTest::keyClicks(token, QStringLiteral("tok"));
  QTest::keyClick(token, Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }));
  // Read back through the service, which shows that Enter stored the settings and did not merely
  // close the dialog.
  EXPECT_EQ(MeetingService::url(w->ctx), QStringLiteral("https://h/exec"));
  global.reset();
}

}  // namespace
