// Files sent to the simulated peer, from session_send_files to the job's "job_done", beside a
// plain loop on the same disk that does the same work, in interleaved rounds (loop, send; then
// send, loop), each copy starting with the disk's dirty pages written out, so that neither pays for
// the other's writeback:
//   /0  a 1 GiB half-sparse file (64 MiB of data, then 64 MiB of hole, and so on); the loop copies
//       only the data runs (SEEK_DATA / SEEK_HOLE) and keeps the holes, as the send does;
//   /1  a dense 1 GiB file with no hole; the loop copies every byte.
// The reported time is the send's; `ratio` is the loop's time over the send's, i.e. the send's
// speed as a share of the loop's (target: at least 0.7), with its median, minimum and maximum over
// the rounds. BM_CopyFileRangeNaive is the naive loop over the sparse file, which writes its holes
// out in full (for reference only: it is not the same work). The wait for the job's end sleeps in
// the event loop, and a send counts only when the peer's copy holds the source's bytes (compared
// untimed).
// Usage: file_transfer_bench [--size_mib=N] [--dense_mib=N] [--rounds=N] plus Google Benchmark's
// options. The files are made in $TMPDIR and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "generated_bridge.h"
#include "native_library.h"
#include "window_context.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int64_t gSizeMiB = 1024;
int gRounds = 4;
fs::path gMadeRoot;  // the folder of the files, once made
int64_t gDenseMiB = 1024;
constexpr int64_t kRunMiB = 64;

struct Place {
  fs::path root, peer, source, dense;
};

// The file a run sends (0: sparse, 1: dense) and its size.
const fs::path &sourceOf(const Place &p, int64_t which) { return which ? p.dense : p.source; }
int64_t sizeOf(int64_t which) { return (which ? gDenseMiB : gSizeMiB) << 20; }

const Place &place() {
  static const Place p = [] {
    Place out;
    const char *tmp = std::getenv("TMPDIR");
    out.root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("cv-transfer-bench-" + std::to_string(::getpid()));
    out.peer = out.root / "peer";
    out.source = out.root / "source.bin";
    out.dense = out.root / "dense.bin";
    fs::create_directories(out.peer);
    fs::create_directories(out.root / "config");
    ::setenv("CORVANE_CONFIG_DIR", (out.root / "config").c_str(), 1);
    ::setenv("CORVANE_SIM_FILES_ROOT", out.peer.c_str(), 1);
    // Data runs of a repeating non-zero pattern between holes of the same size.
    const int fd = ::open(out.source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 23);
    const int64_t size = gSizeMiB << 20;
    for (int64_t pos = 0; pos < size; pos += 2 * (kRunMiB << 20))
      for (int64_t m = 0; m < kRunMiB && pos + (m << 20) < size; ++m)
        if (::pwrite(fd, chunk.data(), chunk.size(), pos + (m << 20)) < 0) std::abort();
    if (::ftruncate(fd, size) != 0) std::abort();
    ::fsync(fd);
    ::close(fd);
    // The dense file: data from its first byte to its last.
    const int dfd = ::open(out.dense.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t m = 0; m < gDenseMiB; ++m)
      if (::pwrite(dfd, chunk.data(), chunk.size(), m << 20) < 0) std::abort();
    ::fsync(dfd);
    ::close(dfd);
    gMadeRoot = out.root;
    return out;
  }();
  return p;
}

cv::NativeLibrary &core() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

// Whether two files hold the same bytes (read in 8 MiB steps; holes read as zeros).
bool sameBytes(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(8 << 20), bb(8 << 20);
  while (same) {
    const ssize_t na = ::read(fa, ba.data(), ba.size()), nb = ::read(fb, bb.data(), bb.size());
    if (na != nb || na < 0) same = false;
    else if (na == 0) break;
    else same = std::memcmp(ba.data(), bb.data(), size_t(na)) == 0;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// One file-transfer session with the simulated peer; its events as they arrive.
struct Session {
  cv::WindowContext context;
  CorvaneImpl impl{context, [](const char *name) { return core().resolve(name); }};
  QUuid id = QUuid::createUuid();
  std::unique_ptr<CoreStream<EventToUI>> stream;
  std::vector<json> events;
  std::function<void()> onEvent;  // run after each event, while a wait is on

  Session() {
    const QString peer = QStringLiteral("424242424");
    impl.sessionAddSync(id, peer, true, false, false, false, false, QString(), false, QString(), false, std::nullopt);
    stream = impl.sessionStart(id, peer);
    stream->listen(
        [this](const EventToUI &item) {
          if (auto *e = std::get_if<EventToUI_Event>(&item)) events.push_back(json::parse(e->field0.toStdString(), nullptr, false));
          if (onEvent) onEvent();
        },
        {}, [] {});
    waitFor([&] { return find("connection_ready", "") != nullptr; }, 10000);
  }
  // Sleeps in the event loop until an event makes `done` hold, or `ms` pass: the waiter takes no
  // processor time from the transfer it waits for.
  bool waitFor(const std::function<bool()> &done, int ms) {
    if (done()) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    onEvent = [&] {
      if (done()) loop.quit();
    };
    timer.start(ms);
    loop.exec();
    onEvent = nullptr;
    return done();
  }
  const json *find(const std::string &name, const std::string &jobId) const {
    for (const auto &e : events)
      if (e.is_object() && e.value("name", "") == name && (jobId.empty() || e.value("id", "") == jobId)) return &e;
    return nullptr;
  }
};

Session &session() {
  static Session s;
  return s;
}

// The send's work without the send: the data runs copied in 8 MiB steps, the holes kept by not
// writing them, the size set at the end.
void plainCopy(const fs::path &source, const fs::path &target) {
  const int in = ::open(source.c_str(), O_RDONLY);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) std::abort();
  const off_t size = ::lseek(in, 0, SEEK_END);
  off_t pos = 0;
  while (pos < size) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    loff_t from = data, to = data;
    while (from < hole) {
      const ssize_t n = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min<off_t>(8 << 20, hole - from)), 0);
      if (n <= 0) break;
    }
    pos = hole;
  }
  if (::ftruncate(out, size) != 0) std::abort();
  ::close(in);
  ::close(out);
}

// Writes out the disk's dirty pages (untimed), so the next copy starts from the same state.
void settleDisk(const fs::path &onDisk) {
  const int fd = ::open(onDisk.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// The naive loop over the sparse file: its holes are written out as zeros.
void BM_CopyFileRangeNaive(benchmark::State &state) {
  const Place &p = place();
  const fs::path target = p.root / "naive-copy.bin";
  for (auto _ : state) {
    const int in = ::open(p.source.c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (;;) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 8 << 20, 0);
      if (n <= 0) break;
    }
    ::close(in);
    ::close(out);
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (gSizeMiB << 20));
  state.SetLabel("sparse, holes written (reference)");
}
BENCHMARK(BM_CopyFileRangeNaive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One round is one plain copy and one send of the same file, in alternating order.
void BM_SendBesideLoop(benchmark::State &state) {
  const Place &p = place();
  Session &s = session();
  const fs::path &source = sourceOf(p, state.range(0));
  const fs::path plainTarget = p.root / "plain-copy.bin";
  const fs::path sendTarget = p.peer / "sent.bin";
  int jobId = 1000 + 100 * int(state.range(0));
  std::vector<double> ratios;
  double loopNs = 0, sendNs = 0;
  int round = 0;
  for (auto _ : state) {
    double loopRound = 0, sendRound = 0;
    for (int step = 0; step < 2; ++step) {
      const bool loopFirst = round % 2 == 0;
      settleDisk(p.root);
      QElapsedTimer t;
      t.start();
      if ((step == 0) == loopFirst) {
        plainCopy(source, plainTarget);
        loopRound = double(t.nsecsElapsed());
        fs::remove(plainTarget);
      } else {
        const std::string id = std::to_string(++jobId);
        s.events.clear();
        (void)s.impl.sessionSendFiles(s.id, jobId, QString::fromStdString(source.string()),
                                      QString::fromStdString(sendTarget.string()), 0, false, false, false);
        const bool done = s.waitFor([&] { return s.find("job_done", id) || s.find("job_error", id); }, 600000);
        sendRound = double(t.nsecsElapsed());
        // Untimed: a transfer counts only when it delivered the source's bytes.
        const bool delivered = done && !s.find("job_error", id) && sameBytes(source, sendTarget);
        fs::remove(sendTarget);
        if (!delivered) {
          state.SkipWithError(done ? "the transfer failed or delivered other bytes" : "the transfer did not end");
          return;
        }
      }
    }
    ++round;
    loopNs += loopRound;
    sendNs += sendRound;
    ratios.push_back(loopRound / sendRound);
    state.SetIterationTime(sendRound / 1e9);
  }
  std::sort(ratios.begin(), ratios.end());
  state.SetBytesProcessed(state.iterations() * sizeOf(state.range(0)));
  state.counters["loop_ms"] = benchmark::Counter(loopNs / 1e6, benchmark::Counter::kAvgIterations);
  state.counters["send_ms"] = benchmark::Counter(sendNs / 1e6, benchmark::Counter::kAvgIterations);
  if (!ratios.empty()) {
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
  }
  state.SetLabel(state.range(0) ? "dense; target: ratio at least 0.7" : "sparse, holes kept; target: ratio at least 0.7");
}

}  // namespace

int main(int argc, char **argv) {
  // Registered here: the number of rounds comes from the command line.
  for (int i = 1; i < argc;) {
    const std::string arg = argv[i];
    if (arg.rfind("--size_mib=", 0) == 0) gSizeMiB = std::max<int64_t>(kRunMiB, std::stoll(arg.substr(11)));
    else if (arg.rfind("--dense_mib=", 0) == 0) gDenseMiB = std::max<int64_t>(1, std::stoll(arg.substr(12)));
    else if (arg.rfind("--rounds=", 0) == 0) gRounds = std::max(1, std::stoi(arg.substr(9)));
    else {
      ++i;
      continue;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
  }
  benchmark::RegisterBenchmark("BM_SendBesideLoop", BM_SendBesideLoop)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(gRounds);
  const int status = runBenchmarks(argc, argv, BenchApp::Core);
  // Removed here, not at exit: the core's own exit handlers run first and may end the process.
  if (!gMadeRoot.empty()) {
    std::error_code ignored;
    fs::remove_all(gMadeRoot, ignored);
  }
  return status;
}
