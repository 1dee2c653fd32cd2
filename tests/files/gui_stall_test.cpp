// The window's thread stays responsive while a 100,000-entry listing arrives from the peer and is
// shown, and while a large file is sent: no stretch of work on it between two turns of its event
// loop lasts more than 50 ms. The stretch is measured in the thread's own CPU time, so that other
// programs on a busy machine do not count as the program's stall.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <thread>

#include "thread_cpu.h"
#include "file_ops_fixture.h"

using namespace filetest;

namespace {

const QString kStallPeer = QStringLiteral("gui-stall-peer");
// The target is 50 ms, which an optimised build keeps. The unoptimised test build runs the same
// steps several times slower, and on a machine busy with other builds and tests a 50 ms stretch
// there read 70 ms: it is held to four times the target, which a listing decoded, sorted or shown
// in one piece on the window's thread still exceeds.
#if defined(__OPTIMIZE__)
constexpr double kMaxStallMs = 50.0;
#else
constexpr double kMaxStallMs = 200.0;
#endif
class GuiStallTest : public FileSessionTest {
 protected:
  GuiStallTest() : FileSessionTest(kStallPeer) {}
};

TEST_F(GuiStallTest, ALargeListingAndALargeTransferKeepTheWindowResponsive) {
  // Under a sanitizer every step takes many times longer: the work must still finish, and stalls
  // are not bounded there.
  const int waitMs = cvtest::kSanitizedBuild ? 300000 : 60000;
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
  // The listing is 8 MB of events and decoding: on a loaded machine it can take longer than the
  // fetcher's 30 s read time-out, which is not what this test is about.
  model().fileFetcher.remoteReadTimeoutMs = waitMs;
  // "/big" is answered by the posted listing; other folders by the peer.
  model().fileFetcher.remoteDirReader = [this](const QUuid &sid, const QString &path, bool hidden) {
    if (path == u"/big") return QtFuture::makeReadyFuture();
    return PlatformFFI::of(ffi->context()).bind().sessionReadRemoteDir(sid, path, hidden);
  };
  // Slow until the listing is shown: the transfer's end re-reads both sides, which would overtake
  // the open of "/big" however long a busy machine takes over the listing. Full speed after.
  sim({{"cmd", "throttle"}, {"bytes_per_second", 4 << 20}});

  cvtest::StallProbe probe;
  QCoro::waitFor(localSide().sendFiles(select(localSide(), {QStringLiteral("big.bin")}), remoteSide().directoryData()));
  bool opened = false;
  [](FileController &side, bool *done) -> QCoro::Task<> { *done = co_await side.openDirectory(QStringLiteral("/big")); }(
      remoteSide(), &opened);
  const std::string sid = ffi->sessionId.toString(QUuid::WithoutBraces).toStdString();
  std::thread poster([&] {
    sim({{"cmd", "session_event"}, {"session_id", sid}, {"event", {{"name", "file_dir"}, {"value", listing}, {"is_local", "false"}}}});
  });
  const bool shown = cvtest::waitUntil([&] { return remoteSide().directory.entries.size() == 100000; }, waitMs);
  poster.join();
  sim({{"cmd", "throttle"}, {"bytes_per_second", 0}});
  const bool sent = waitJobs(waitMs);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(opened);
  EXPECT_EQ(remoteSide().directory.path, QStringLiteral("/big"));
  EXPECT_EQ(fs::file_size(peerRoot / "big.bin"), fs::file_size(big));
  if (!cvtest::kSanitizedBuild) {
    EXPECT_LE(probe.worstMs, kMaxStallMs) << "as measured: " << probe.worstRawMs << " ms";
  }
  RecordProperty("worst_gui_stall_ms", std::to_string(probe.worstMs));
  RecordProperty("worst_gui_stall_raw_ms", std::to_string(probe.worstRawMs));
  std::printf("worst GUI stall: %.1f ms of thread CPU between two event-loop turns (%.1f ms as measured)\n", probe.worstMs,
              probe.worstRawMs);
}

}  // namespace
