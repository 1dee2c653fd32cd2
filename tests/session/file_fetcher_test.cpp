// Folder reads of a file-transfer session against the stand-in's file service, and the matching of
// answers, failures and time-outs to the pending reads.
#include <filesystem>
#include <fstream>

#include "log.h"
#include "models/file_model.h"
#include "models/peer_states.h"
#include "session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

const QString kFetchPeer = QStringLiteral("fetch-peer");

class FileFetcherTest : public QuietPeerTest {
 protected:
  FileFetcherTest() : QuietPeerTest(kFetchPeer) {}
  void SetUp() override {
    QuietPeerTest::SetUp();
    base = fs::temp_directory_path() / ("fetcher-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    peerRoot = base / "peer";
    local = base / "local";
    fs::create_directories(peerRoot / "docs" / "empty");
    fs::create_directories(local / "a" / "b");
    fs::create_directories(local / "c");
    std::ofstream(peerRoot / "readme.txt") << "hello";
    std::ofstream(peerRoot / ".hidden") << "h";
    std::ofstream(local / "c" / "f.txt") << "data";
    ASSERT_EQ(sim({{"cmd", "files_root"}, {"peer", kFetchPeer.toStdString()}, {"path", peerRoot.string()}})["ok"], true);
    Window &w = window(1, DesktopType::fileTransfer);
    ConnectionTypeState::init(w.ctx, kFetchPeer);
    ffi = startQuiet(w.ctx);
    cvtest::drainPendingTasks(20);
  }
  void TearDown() override {
    ffi.reset();
    QuietPeerTest::TearDown();
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  FileFetcher &fetcher() { return ffi->fileModel()->fileFetcher; }
  static QString q(const fs::path &p) { return QString::fromStdString(p.string()); }
  static std::string names(const FileDirectory &d) {
    QStringList out;
    for (const auto &e : d.entries) out << e->name;
    out.sort();
    return out.join(QLatin1Char(',')).toStdString();
  }
  // Requests are recorded instead of sent, so the test posts the answers itself.
  void silenceRemoteReads() {
    fetcher().remoteDirReader = [this](const QUuid &, const QString &path, bool hidden) {
      sent.push_back(path.toStdString() + (hidden ? "+h" : ""));
      QPromise<void> p;
      p.start();
      p.finish();
      return p.future();
    };
    // The other requests the core takes and leaves unanswered.
    core().script("session_read_dir_to_remove_recursive", {{"value", nullptr}});
    core().script("session_read_remote_empty_dirs_recursive_sync", {{"value", nullptr}});
  }
  static std::string listing(const QString &path, int id = 0) {
    return json{{"id", id}, {"path", path.toStdString()}, {"entries", json::array()}}.dump();
  }
  // Follows a read to its end: the error text, empty on success, once it has ended.
  using Outcome = std::shared_ptr<std::optional<QString>>;
  template <typename T>
  static QCoro::Task<> follow(QCoro::Task<T> task, Outcome out) {
    try {
      co_await std::move(task);
      *out = QString();
    } catch (const std::exception &e) {
      *out = QString::fromUtf8(e.what());
    }
  }
  template <typename T>
  static Outcome track(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<QString>>();
    follow(std::move(task), out);
    return out;
  }
  static QString errorOf(const Outcome &out, int ms = 3000) {
    cvtest::waitUntil([&] { return out->has_value(); }, ms);
    return out->has_value() ? **out : QStringLiteral("<pending>");
  }

  static inline int counter = 0;
  fs::path base, peerRoot, local;
  std::shared_ptr<FFI> ffi;
  std::vector<std::string> sent;
};

TEST_F(FileFetcherTest, ReadsBothSidesThroughTheCore) {
  const FileDirectory l = QCoro::waitFor(fetcher().fetchDirectory(q(local), true, false));
  EXPECT_EQ(names(l), "a,c");

  // A remote read is answered by a "file_dir" event; hidden items only when asked.
  FileDirectory r = QCoro::waitFor(fetcher().fetchDirectory(q(peerRoot), false, false));
  EXPECT_EQ(names(r), "docs,readme.txt");
  r = QCoro::waitFor(fetcher().fetchDirectory(q(peerRoot), false, true));
  EXPECT_EQ(names(r), ".hidden,docs,readme.txt");
  EXPECT_FALSE(fetcher().hasPendingRemoteRead(q(peerRoot)));

  // The empty path (the peer's home) is answered under the folder's real path.
  r = QCoro::waitFor(fetcher().fetchDirectory(QString(), false, false));
  EXPECT_FALSE(r.path.isEmpty());
  EXPECT_FALSE(fetcher().hasPendingRemoteRead(QString()));

  // Empty sub-folders of both sides, and a recursive listing answered under its act id.
  auto localEmpty = QCoro::waitFor(fetcher().readEmptyDirs(q(local), true, false));
  ASSERT_EQ(localEmpty.size(), 1u);
  EXPECT_EQ(localEmpty[0].path, q(local / "a" / "b"));
  auto remoteEmpty = QCoro::waitFor(fetcher().readEmptyDirs(q(peerRoot), false, false));
  ASSERT_EQ(remoteEmpty.size(), 1u);
  EXPECT_EQ(remoteEmpty[0].path, q(peerRoot / "docs" / "empty"));
  const FileDirectory rec = QCoro::waitFor(fetcher().fetchDirectoryRecursiveToRemove(7, q(local), true));
  EXPECT_EQ(rec.id, 7);
  EXPECT_EQ(names(rec), "c/f.txt");

  // A failed remote read reports the core's error through "job_error" with id 0.
  auto missing = track(fetcher().fetchDirectory(q(peerRoot / "nope"), false, false));
  EXPECT_FALSE(errorOf(missing).isEmpty());
  EXPECT_NE(errorOf(missing), QStringLiteral("<pending>"));
  // A local read of a missing folder fails with the core's error.
  auto localMissing = track(fetcher().fetchDirectory(q(local / "nope"), true, false));
  EXPECT_FALSE(errorOf(localMissing).isEmpty());
}

TEST_F(FileFetcherTest, PendingRemoteReadsShareAnswersAndWaitForTheOtherFlag) {
  silenceRemoteReads();
  auto a = track(fetcher().fetchDirectory(QStringLiteral("/x"), false, false));
  auto b = track(fetcher().fetchDirectory(QStringLiteral("/x"), false, false));
  auto hidden = track(fetcher().fetchDirectory(QStringLiteral("/x"), false, true));
  cvtest::settle();
  EXPECT_EQ(sent, (std::vector<std::string>{"/x"}));  // one request; the hidden read waits for the first

  fetcher().tryCompleteTask(listing(QStringLiteral("/x")), "true");  // a local listing answers nothing
  EXPECT_TRUE(fetcher().hasPendingRemoteRead(QStringLiteral("/x")));
  fetcher().tryCompleteTask(listing(QStringLiteral("/x")), "false");
  EXPECT_EQ(errorOf(a), QString());
  EXPECT_EQ(errorOf(b), QString());
  cvtest::waitUntil([&] { return sent.size() == 2; }, 30000);
  EXPECT_EQ(sent, (std::vector<std::string>{"/x", "/x+h"}));
  fetcher().tryCompleteTask(listing(QStringLiteral("/x")), "false");
  EXPECT_EQ(errorOf(hidden), QString());
}

TEST_F(FileFetcherTest, FailuresTimeOutsAndReconnection) {
  silenceRemoteReads();
  fetcher().remoteReadTimeoutMs = 50;
  fetcher().recursiveTimeoutMs = 50;
  fetcher().emptyDirsTimeoutMs = 50;

  // Time-outs of every kind of pending read; a late recursive answer is dropped.
  auto plain = track(fetcher().fetchDirectory(QStringLiteral("/slow"), false, false));
  auto rec = track(fetcher().fetchDirectoryRecursiveToRemove(99, QStringLiteral("/r"), false));
  auto empty = track(fetcher().readEmptyDirs(QStringLiteral("/nowhere-at-all"), false, false));
  EXPECT_EQ(errorOf(plain), QStringLiteral("Failed to read dir, timeout"));
  EXPECT_EQ(errorOf(rec), QStringLiteral("Failed to read dir, timeout"));
  EXPECT_EQ(errorOf(empty), QStringLiteral("Failed to read empty dirs, timeout"));
  fetcher().tryCompleteTask(listing(QStringLiteral("/d"), 99), "false");

  // A job error with id 0 fails the single pending plain read only.
  fetcher().remoteReadTimeoutMs = 30000;
  auto one = track(fetcher().fetchDirectory(QStringLiteral("/1"), false, false));
  auto two = track(fetcher().fetchDirectory(QStringLiteral("/2"), false, false));
  cvtest::settle();
  EXPECT_FALSE(fetcher().tryCompleteRemoteTaskWithError(QStringLiteral("denied")));
  fetcher().tryCompleteTask(listing(QStringLiteral("/2")), "false");
  EXPECT_EQ(errorOf(two), QString());
  ffi->fileModel()->handleJobError({{"name", "job_error"}, {"id", "0"}, {"err", "denied"}, {"file_num", "0"}});
  EXPECT_EQ(errorOf(one), QStringLiteral("denied"));

  // A recursive read failed by its act id.
  fetcher().recursiveTimeoutMs = 30000;
  auto removal = track(fetcher().fetchDirectoryRecursiveToRemove(5, QStringLiteral("/r"), false));
  cvtest::settle();
  ffi->fileModel()->handleJobError({{"name", "job_error"}, {"id", "5"}, {"err", "gone"}, {"file_num", "0"}});
  EXPECT_EQ(errorOf(removal), QStringLiteral("gone"));

  // A reconnection fails pending plain reads and readers waiting for the other flag.
  auto first = track(fetcher().fetchDirectory(QStringLiteral("/p"), false, false));
  auto other = track(fetcher().fetchDirectory(QStringLiteral("/p"), false, true));
  cvtest::settle();
  fetcher().beginRemoteSession();
  EXPECT_EQ(errorOf(first), QStringLiteral("Remote directory read cancelled because the session changed"));
  EXPECT_EQ(errorOf(other), QStringLiteral("Remote directory read cancelled because the session changed"));
  EXPECT_FALSE(fetcher().hasPendingRemoteRead(QStringLiteral("/p")));
}

// Reads still pending when the fetcher goes (its session closed) fail at once: nothing could answer
// them or time them out any more, and their readers would wait for ever.
TEST_F(FileFetcherTest, PendingReadsFailWhenTheFetcherGoes) {
  silenceRemoteReads();
  auto gone = std::make_unique<FileFetcher>();
  std::weak_ptr<FFI> weak = ffi;
  gone->setSession([weak] { return weak.lock(); });
  gone->remoteDirReader = fetcher().remoteDirReader;
  auto plain = track(gone->fetchDirectory(QStringLiteral("/slow"), false, false));
  auto other = track(gone->fetchDirectory(QStringLiteral("/slow"), false, true));
  auto rec = track(gone->fetchDirectoryRecursiveToRemove(7, QStringLiteral("/r"), false));
  auto empty = track(gone->readEmptyDirs(QStringLiteral("/e"), false, false));
  cvtest::settle();
  ASSERT_FALSE(plain->has_value());
  gone.reset();
  const QString closed = QStringLiteral("Session closed");
  for (const auto &out : {plain, rec, empty}) EXPECT_EQ(errorOf(out), closed);
  // The reader that waited for the read with the other flag to end learns that its fetcher is gone.
  EXPECT_EQ(errorOf(other), QStringLiteral("Remote directory read cancelled because the session changed"));
}

TEST_F(FileFetcherTest, HomeAnswerOnlyWhenItCannotBeAnotherRead) {
  silenceRemoteReads();
  auto home = track(fetcher().fetchDirectory(QString(), false, false));
  auto other = track(fetcher().fetchDirectory(QStringLiteral("/other"), false, false));
  cvtest::settle();
  EXPECT_FALSE(fetcher().isLikelyRemoteHomeResponse(QStringLiteral("/home/u")));
  fetcher().tryCompleteTask(listing(QStringLiteral("/home/u")), "false");  // two pending: no match
  EXPECT_TRUE(fetcher().hasPendingRemoteRead(QString()));
  fetcher().tryCompleteTask(listing(QStringLiteral("/other")), "false");
  EXPECT_EQ(errorOf(other), QString());
  EXPECT_TRUE(fetcher().isLikelyRemoteHomeResponse(QStringLiteral("/home/u")));
  fetcher().tryCompleteTask(listing(QStringLiteral("/home/u")), "false");
  EXPECT_EQ(errorOf(home), QString());
  // Malformed answers are logged and dropped.
  fetcher().tryCompleteTask("{not json", "false");
  fetcher().tryCompleteEmptyDirsTask(R"({"path": 3})", "false");
}

}  // namespace
