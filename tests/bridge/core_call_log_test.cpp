// The stand-in's log of calls: kept in memory for tests and, when asked, appended to a file.
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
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
