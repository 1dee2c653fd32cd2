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
#include <filesystem>
#include <fstream>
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

namespace {

// Whether a process waits to lock `path` with flock: /proc/locks lists each waiter with "->" before
// the lock it waits for (device in hex, then the inode in decimal).
bool someoneWaitsToLock(const QByteArray &path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// Whether a thread of this process sits in openat (a FIFO's open waits there for the other end).
bool someThreadBlocksInOpen() {
#if defined(__x86_64__)
  const std::string openat = "257 ";
#elif defined(__aarch64__)
  const std::string openat = "56 ";
#else
  return true;  // no marker known: the test then checks less
#endif
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream syscall(task.path() / "syscall");
    std::string line;
    if (std::getline(syscall, line) && line.rfind(openat, 0) == 0) return true;
  }
  return false;
}

}  // namespace

TEST_F(ExitAndLocksTest, ASyncReadDoesNotWaitForAWriteInProgress) {
  await(impl.mainSetOption(QStringLiteral("read-while-writing"), QStringLiteral("old")));
  // Another process holds the folder's lock (its write is being flushed to disk).
  const QByteArray lockPath = QFile::encodeName(configDir() + QStringLiteral("/options/.lock"));
  const int other = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  QFuture<void> write = impl.mainSetOption(QStringLiteral("read-while-writing"), QStringLiteral("new"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return someoneWaitsToLock(lockPath); })) << "the write never waited for the lock";
  auto read = std::async(std::launch::async, [this] { return impl.mainGetOptionSync(QStringLiteral("read-while-writing")); });
  // The lock is held until after this wait: a read that waits for the write never answers in it.
  const bool answered = read.wait_for(60s) == std::future_status::ready;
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
  ASSERT_TRUE(cvtest::waitUntil([] { return someThreadBlocksInOpen(); })) << "the call never opened its log";
  // The logging call holds on until the reader below comes: an answer at all means it did not wait.
  auto other = std::async(std::launch::async, [] { return core().calls().size(); });
  const bool answered = other.wait_for(60s) == std::future_status::ready;
  qunsetenv("CORVANE_CORE_CALL_LOG");
  const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the logging call go on
  logging.join();
  if (reader >= 0) ::close(reader);
  EXPECT_TRUE(answered) << "another call waited for the call log's file";
  other.get();
}
