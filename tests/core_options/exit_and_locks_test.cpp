// What must not wait: a synchronous option read behind a write in progress, the core's calls behind
// the call log's file; and what must not be cut short: the worker's queued jobs at process exit.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "options_fixture.h"

using cvtest::await;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int kQueuedWrites = 100;

class ExitAndLocksTest : public cvtest::OptionsTest {};

}  // namespace

// Run only as the child process of the test below: queues option writes and exits at once.
TEST_F(ExitAndLocksTest, ChildQueuesWritesThenExits) {
  if (qEnvironmentVariable("CORVANE_EXIT_CHILD") != QStringLiteral("1")) GTEST_SKIP() << "runs as a child only";
  for (int i = 0; i < kQueuedWrites; ++i)
    impl.mainSetOption(QStringLiteral("drain-key"), QString::number(i));  // not awaited
  std::exit(0);
}

TEST_F(ExitAndLocksTest, JobsQueuedBeforeExitStillRunAndTheExitIsClean) {
  if (qEnvironmentVariable("CORVANE_EXIT_CHILD") == QStringLiteral("1")) GTEST_SKIP();
  QTemporaryDir config;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CORVANE_EXIT_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("CORVANE_CONFIG_DIR"), config.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ExitAndLocksTest.ChildQueuesWritesThenExits")});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
  EXPECT_EQ(child.exitCode(), 0);
  QFile file(config.filePath(QStringLiteral("options/global.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const json stored = json::parse(file.readAll().toStdString(), nullptr, false);
  EXPECT_EQ(stored.value("drain-key", ""), std::to_string(kQueuedWrites - 1));
}

TEST_F(ExitAndLocksTest, ASyncReadDoesNotWaitForAWriteInProgress) {
  await(impl.mainSetOption(QStringLiteral("read-while-writing"), QStringLiteral("old")));
  // Another process holds the folder's lock (its write is being flushed to disk).
  const QByteArray lockPath = QFile::encodeName(configDir() + QStringLiteral("/options/.lock"));
  const int other = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  QFuture<void> write = impl.mainSetOption(QStringLiteral("read-while-writing"), QStringLiteral("new"));
  std::this_thread::sleep_for(100ms);  // the write now waits for the lock
  auto read = std::async(std::launch::async, [this] { return impl.mainGetOptionSync(QStringLiteral("read-while-writing")); });
  const bool answered = read.wait_for(2s) == std::future_status::ready;
  ::close(other);  // lets the write finish in any case
  EXPECT_TRUE(answered) << "the read waited for the write";
  EXPECT_EQ(read.get(), QStringLiteral("old"));
  await(write);
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("read-while-writing")), QStringLiteral("new"));
}

TEST_F(ExitAndLocksTest, AStuckCallLogHoldsUpOnlyTheCallThatWritesIt) {
  QTemporaryDir dir;
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("calls.fifo")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  qputenv("CORVANE_CORE_CALL_LOG", fifo);
  // Opening a pipe nobody reads blocks: this call stands for a log on a disk that hangs.
  std::thread logging([this] { impl.mainGetOptionSync(QStringLiteral("logged-call")); });
  std::this_thread::sleep_for(100ms);
  auto other = std::async(std::launch::async, [] { return core().calls().size(); });
  const bool answered = other.wait_for(2s) == std::future_status::ready;
  qunsetenv("CORVANE_CORE_CALL_LOG");
  const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the logging call go on
  logging.join();
  if (reader >= 0) ::close(reader);
  EXPECT_TRUE(answered) << "another call waited for the call log's file";
  other.get();
}
