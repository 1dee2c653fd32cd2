// The single-instance socket on its own: what is left of a window that was killed, lines that come
// in pieces, paths a local socket cannot hold, and descriptors that all get closed.
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core_fixture.h"
#include "runner_core.h"

using namespace cvrunner;

namespace {

QString freshServerName() { return instanceServerName(QUuid::createUuid().toString(), currentUserKey()); }

// A socket bound to `path` and listening, as a window left it when it was killed: its file stays.
void leaveSocketFile(const QString &path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray encoded = QFile::encodeName(path);
  std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
}

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Runs a hand-over on a thread of its own, so that the server in this thread can read meanwhile.
class HandOverThread {
 public:
  HandOverThread(const QString &name, const QStringList &args)
      : thread_([this, name, args] {
          result_ = handOverToRunningInstance(name, args, 5000) ? 1 : 0;
        }) {}
  ~HandOverThread() { thread_.join(); }
  // 1 or 0 once it returned; -1 while it runs.
  int result() const { return result_; }

 private:
  std::atomic<int> result_{-1};
  std::thread thread_;
};

}  // namespace

TEST(InstanceSocketTest, ASocketFileLeftByAKilledWindowIsReplacedAndEverythingIsClosedAfter) {
  const QString name = freshServerName();
  const int descriptorsBefore = openDescriptors();
  const QByteArray path = QFile::encodeName(name);
  leaveSocketFile(name);
  ASSERT_TRUE(QFile::exists(name));
  EXPECT_FALSE(handOverToRunningInstance(name, {}, 300));  // nobody answers there

  {
    InstanceServer running(name);
    running.lineTimeoutMs = 200;
    ASSERT_TRUE(running.listen());
    struct stat st {};
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A launch that never sends its line, and one that does.
    QLocalSocket silent;
    silent.connectToServer(name);
    ASSERT_TRUE(silent.waitForConnected(2000));
    QSignalSpy handed(&running, &InstanceServer::argumentsReceived);
    EXPECT_TRUE(handOverToRunningInstance(name, {QStringLiteral("--connect"), QStringLiteral("5")}));
    ASSERT_TRUE(cvtest::waitUntil([&] { return handed.count() == 1; }));
    EXPECT_EQ(handed.at(0).at(0).toStringList(), QStringList({QStringLiteral("--connect"), QStringLiteral("5")}));
    EXPECT_TRUE(cvtest::waitUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
  }
  // The window's socket goes with it.
  EXPECT_FALSE(QFile::exists(name));
  EXPECT_FALSE(handOverToRunningInstance(name, {}, 300));

  {  // A socket file another window put in its place is not the one it made: it stays.
    InstanceServer replaced(name);
    ASSERT_TRUE(replaced.listen());
    ASSERT_EQ(::unlink(path.constData()), 0);
    leaveSocketFile(name);
  }
  EXPECT_TRUE(QFile::exists(name));
  ::unlink(path.constData());

  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST(InstanceSocketTest, ALineIsHeardWhateverPiecesItComesIn) {
  InstanceServer running(freshServerName());
  ASSERT_TRUE(running.listen());
  QSignalSpy handed(&running, &InstanceServer::argumentsReceived);

  // Two writes with the window reading in between.
  QLocalSocket launch;
  launch.connectToServer(running.serverName());
  ASSERT_TRUE(launch.waitForConnected(2000));
  launch.write("{\"args\":[\"--con");
  launch.flush();
  cvtest::settle();
  EXPECT_EQ(handed.count(), 0);
  launch.write("nect\",\"7\"]}\n");
  launch.flush();
  ASSERT_TRUE(cvtest::waitUntil([&] { return handed.count() == 1; }));
  EXPECT_EQ(handed.at(0).at(0).toStringList(), QStringList({QStringLiteral("--connect"), QStringLiteral("7")}));

  // A line larger than the socket's buffers: written and read in many parts.
  const QStringList large = {QStringLiteral("--connect"), QString(700 * 1024, QLatin1Char('x'))};
  {
    HandOverThread sender(running.serverName(), large);
    ASSERT_TRUE(cvtest::waitUntil([&] { return handed.count() == 2 && sender.result() != -1; }, 30000));
    EXPECT_EQ(sender.result(), 1);
  }
  EXPECT_EQ(handed.at(1).at(0).toStringList(), large);

  // Past the bound the window drops the connection, and the launch learns its line did not get through.
  {
    HandOverThread sender(running.serverName(), {QStringLiteral("--connect"), QString(4 << 20, QLatin1Char('x'))});
    ASSERT_TRUE(cvtest::waitUntil([&] { return sender.result() != -1; }, 30000));
    EXPECT_EQ(sender.result(), 0);
  }
  EXPECT_EQ(handed.count(), 2);
  EXPECT_TRUE(handOverToRunningInstance(running.serverName(), {QStringLiteral("--connect"), QStringLiteral("8")}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return handed.count() == 3; }));
}

TEST(InstanceSocketTest, APathTooLongForALocalSocketIsNeverUsed) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString deep = tmp.filePath(QString(80, QLatin1Char('d')));
  ASSERT_EQ(::mkdir(QFile::encodeName(deep).constData(), 0700), 0);
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
  const QString name = instanceServerName(QStringLiteral("A"), currentUserKey());
  if (hadRuntime)
    qputenv("XDG_RUNTIME_DIR", runtime);
  else
    qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(name, QString());  // the launch runs on its own rather than on a socket it cannot make

  const QString tooLong = deep + QStringLiteral("/corvane-main-") + QString(32, QLatin1Char('0'));
  InstanceServer server(tooLong);
  EXPECT_FALSE(server.listen());
  EXPECT_FALSE(handOverToRunningInstance(tooLong, {}, 100));
  EXPECT_TRUE(QDir(deep).isEmpty());
}
