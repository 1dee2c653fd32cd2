// A 2 GB half-sparse file (64 MiB of data, then 64 MiB of hole, and so on) sent to the simulated
// peer: from session_send_files to the job's "job_done", beside a plain copy_file_range loop over
// the same file on the same disk. Bytes per second are the file's size over the wall time; the
// send's figure over the loop's is the ratio to read (target: at least 0.7).
// Usage: file_transfer_bench [--size_mib=N] plus Google Benchmark's options. The files are made
// in $TMPDIR and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "generated_bridge.h"
#include "native_library.h"
#include "window_context.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int64_t gSizeMiB = 2048;
constexpr int64_t kRunMiB = 64;

struct Place {
  fs::path root, peer, source;
};

const Place &place() {
  static const Place p = [] {
    Place out;
    const char *tmp = std::getenv("TMPDIR");
    out.root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("cv-transfer-bench-" + std::to_string(::getpid()));
    out.peer = out.root / "peer";
    out.source = out.root / "source.bin";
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
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(place().root, ignored);
    });
    return out;
  }();
  return p;
}

cv::NativeLibrary &core() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

bool spinUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// One file-transfer session with the simulated peer; its events as they arrive.
struct Session {
  cv::WindowContext context;
  CorvaneImpl impl{context, [](const char *name) { return core().resolve(name); }};
  QUuid id = QUuid::createUuid();
  std::unique_ptr<CoreStream<EventToUI>> stream;
  std::vector<json> events;

  Session() {
    const QString peer = QStringLiteral("424242424");
    impl.sessionAddSync(id, peer, true, false, false, false, false, QString(), false, QString(), false, std::nullopt);
    stream = impl.sessionStart(id, peer);
    stream->listen(
        [this](const EventToUI &item) {
          if (auto *e = std::get_if<EventToUI_Event>(&item)) events.push_back(json::parse(e->field0.toStdString(), nullptr, false));
        },
        {}, [] {});
    spinUntil([&] { return find("connection_ready", "") != nullptr; }, 10000);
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

void BM_CopyFileRangeLoop(benchmark::State &state) {
  const Place &p = place();
  const fs::path target = p.root / "plain-copy.bin";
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
}
BENCHMARK(BM_CopyFileRangeLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SendThroughStandIn(benchmark::State &state) {
  const Place &p = place();
  Session &s = session();
  const fs::path target = p.peer / "sent.bin";
  int jobId = 1000;
  for (auto _ : state) {
    const std::string id = std::to_string(++jobId);
    s.events.clear();
    (void)s.impl.sessionSendFiles(s.id, jobId, QString::fromStdString(p.source.string()),
                                  QString::fromStdString(target.string()), 0, false, false, false);
    if (!spinUntil([&] { return s.find("job_done", id) || s.find("job_error", id); }, 600000) || s.find("job_error", id)) {
      state.SkipWithError("the transfer failed");
      break;
    }
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (gSizeMiB << 20));
}
BENCHMARK(BM_SendThroughStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--size_mib=", 0) == 0) {
      gSizeMiB = std::max<int64_t>(kRunMiB, std::stoll(arg.substr(11)));
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  return runBenchmarks(argc, argv, BenchApp::Core);
}
