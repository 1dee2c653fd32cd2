// The stand-in's log of calls: kept in memory for tests and, when asked, appended to a file.
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <map>
#include <sys/stat.h>

#include "core_fixture.h"

using nlohmann::json;

TEST(CoreCallLog, FileLogHasOneLinePerCallWithSecretsMasked) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calls.jsonl"));
  qputenv("CORVANE_CORE_CALL_LOG", path.toUtf8());
  cvtest::Core::get().clearCalls();
  {
    cv::WindowContext ctx;
    CorvaneImpl impl(ctx, cvtest::Core::get().lookup());
    impl.sessionAddSync(QUuid::createUuid(), QStringLiteral("123456789"), false, false, false, false, false, QString(),
                        false, QStringLiteral("hunter2"), false, QStringLiteral("tok-1"));
    cvtest::await(impl.mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("bearer-xyz")));
    cvtest::await(impl.mainSetLocalOption(QStringLiteral("theme"), QStringLiteral("dark")));
    // An empty secret is logged as it is, so that "not set" and "set" can be told apart.
    impl.sessionAddSync(QUuid::createUuid(), QStringLiteral("987654321"), false, false, false, false, false, QString(),
                        false, QString(), false, std::nullopt);
    cvtest::await(impl.mainSetLocalOption(QStringLiteral("access_token"), QString()));
  }
  qunsetenv("CORVANE_CORE_CALL_LOG");

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_FALSE(text.contains("hunter2"));
  EXPECT_FALSE(text.contains("tok-1"));
  EXPECT_FALSE(text.contains("bearer-xyz"));
  const auto lines = text.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 5);
  const json add = json::parse(lines[0].toStdString());
  EXPECT_EQ(add["op"], "session_add_sync");
  EXPECT_EQ(add["args"]["id"], "123456789");
  EXPECT_EQ(add["args"]["password"], "***");
  EXPECT_EQ(json::parse(lines[2].toStdString())["args"]["value"], "dark");
  const json emptyPassword = json::parse(lines[3].toStdString());
  EXPECT_EQ(emptyPassword["args"]["password"], "");
  EXPECT_TRUE(emptyPassword["args"]["connToken"].is_null());
  EXPECT_EQ(json::parse(lines[4].toStdString())["args"]["value"], "");

  struct stat st {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each secret the program hands the core, through the operation that carries it: the file never
// shows it, whatever the argument is called; what is no secret stays readable.
TEST(CoreCallLog, SecretsAreMaskedByTheirMarkInTheTable) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calls.jsonl"));
  qputenv("CORVANE_CORE_CALL_LOG", path.toUtf8());
  const QUuid sid = QUuid::createUuid();
  {
    cv::WindowContext ctx;
    CorvaneImpl impl(ctx, cvtest::Core::get().lookup());
    cvtest::await(impl.sessionInputOsPassword(sid, QStringLiteral("os-secret-1")));
    cvtest::await(impl.sessionPeerOption(sid, QStringLiteral("os-password"), QStringLiteral("os-secret-2")));
    cvtest::await(impl.sessionPeerOption(sid, QStringLiteral("view-style"), QStringLiteral("adaptive")));
    cvtest::await(impl.sessionInputString(sid, QStringLiteral("typed-secret-3")));
    cvtest::await(impl.sessionSendTerminalInput(sid, 1, QStringLiteral("terminal-secret-4\n")));
    cvtest::await(impl.sendUrlScheme(QStringLiteral("corvane://connect/123?password=link-secret-5&relay=1")));
    cvtest::await(impl.mainHttpRequest(QStringLiteral("https://u:url-secret-6@h.example/api?access_token=url-secret-7"),
                                       QStringLiteral("GET"), std::nullopt, QStringLiteral("{}")));
    cvtest::await(impl.mainSetOption(QStringLiteral("proxy-password"), QStringLiteral("option-secret-8")));
    cvtest::await(impl.mainSetPeerOption(QStringLiteral("123"), QStringLiteral("os-password"), QString()));
  }
  qunsetenv("CORVANE_CORE_CALL_LOG");

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  for (const char *secret : {"os-secret-1", "os-secret-2", "typed-secret-3", "terminal-secret-4", "link-secret-5",
                             "url-secret-6", "url-secret-7", "option-secret-8"})
    EXPECT_FALSE(text.contains(secret)) << secret;
  std::map<std::string, std::vector<json>> byOp;
  for (const QByteArray &line : text.trimmed().split('\n')) {
    const json entry = json::parse(line.toStdString());
    byOp[entry["op"]].push_back(entry["args"]);
  }
  ASSERT_EQ(byOp["session_peer_option"].size(), 2u);
  EXPECT_EQ(byOp["session_peer_option"][0]["value"], "***");
  EXPECT_EQ(byOp["session_peer_option"][1]["value"], "adaptive");
  EXPECT_EQ(byOp["send_url_scheme"][0]["url"], "corvane://connect/123?password=***&relay=***");
  EXPECT_EQ(byOp["main_http_request"][0]["url"], "https://***@h.example/api?access_token=***");
  EXPECT_EQ(byOp["main_set_peer_option"][0]["value"], "");  // no secret given: nothing to hide
}
