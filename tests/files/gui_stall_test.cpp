// The window's thread stays responsive while a 100,000-entry listing arrives from the peer and is
// shown, and while a large file is sent: no stretch of work on it between two turns of its event
// loop lasts more than 50 ms. The stretch is measured in the thread's own CPU time, so that other
// programs on a busy machine do not count as the program's stall.
#include <time.h>

#include <QElapsedTimer>
#include <QTimer>
#include <thread>

#include "file_ops_fixture.h"

using namespace filetest;

namespace {

const QString kStallPeer = QStringLiteral("gui-stall-peer");
constexpr double kMaxStallMs = 50.0;

double threadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Ticks on the window's thread and keeps the longest CPU stretch between two ticks.
class StallProbe {
 public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = threadCpuMs();
      worstMs = std::max(worstMs, now - lastCpu_);
      lastCpu_ = now;
    });
    lastCpu_ = threadCpuMs();
    timer_.start();
  }
  double worstMs = 0;

 private:
  QTimer timer_;
  double lastCpu_ = 0;
};

class GuiStallTest : public FileSessionTest {
 protected:
  GuiStallTest() : FileSessionTest(kStallPeer) {}
};

TEST_F(GuiStallTest, ALargeListingAndALargeTransferKeepTheWindowResponsive) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer slows every step many times over, so stalls are not measured there";
#endif
  // The peer's listing, posted from another thread as the peer's connection would bring it.
  json entries = json::array();
  for (int i = 0; i < 100000; ++i)
    entries.push_back({{"entry_type", i % 10 == 0 ? 1 : 4}, {"modified_time", 1600000000 + i}, {"name", "item-" + std::to_string(i * 7919 % 100003)}, {"size", i}});
  const std::string listing = json{{"id", 0}, {"path", "/big"}, {"entries", entries}}.dump();

  // A file with data and holes, sent while the listing is handled.
  const fs::path big = local / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string chunk(1 << 20, 'q');
    for (int m = 0; m < 256; ++m) {
      out.seekp(static_cast<std::streamoff>(m) * 2 * (1 << 20));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  openBoth(local, peerRoot);
  // "/big" is answered by the posted listing; other folders by the peer.
  model().fileFetcher.remoteDirReader = [this](const QUuid &sid, const QString &path, bool hidden) {
    if (path == u"/big") return QtFuture::makeReadyFuture();
    return PlatformFFI::of(ffi->context()).bind().sessionReadRemoteDir(sid, path, hidden);
  };
  // Slow until the listing is shown: the transfer's end re-reads both sides, which would overtake
  // the open of "/big" however long a busy machine takes over the listing. Full speed after.
  sim({{"cmd", "throttle"}, {"bytes_per_second", 4 << 20}});

  StallProbe probe;
  QCoro::waitFor(localSide().sendFiles(select(localSide(), {QStringLiteral("big.bin")}), remoteSide().directoryData()));
  bool opened = false;
  [](FileController &side, bool *done) -> QCoro::Task<> { *done = co_await side.openDirectory(QStringLiteral("/big")); }(
      remoteSide(), &opened);
  const std::string sid = ffi->sessionId.toString(QUuid::WithoutBraces).toStdString();
  std::thread poster([&] {
    sim({{"cmd", "session_event"}, {"session_id", sid}, {"event", {{"name", "file_dir"}, {"value", listing}, {"is_local", "false"}}}});
  });
  const bool shown = cvtest::waitUntil([&] { return remoteSide().directory.entries.size() == 100000; }, 60000);
  poster.join();
  sim({{"cmd", "throttle"}, {"bytes_per_second", 0}});
  const bool sent = waitJobs(60000);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(opened);
  EXPECT_EQ(remoteSide().directory.path, QStringLiteral("/big"));
  EXPECT_EQ(fs::file_size(peerRoot / "big.bin"), fs::file_size(big));
  EXPECT_LE(probe.worstMs, kMaxStallMs);
  RecordProperty("worst_gui_stall_ms", std::to_string(probe.worstMs));
  std::printf("worst GUI stall: %.1f ms of thread CPU between two event-loop turns\n", probe.worstMs);
}

}  // namespace
