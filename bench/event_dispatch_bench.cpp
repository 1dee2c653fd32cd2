// The cost of handing one session event to its handler: decoding the event text, finding the
// handler by name and running a light handler, beside the decode alone.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "generated_bridge.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "native_library.h"
#include "window_context.h"

namespace {

cv::NativeLibrary &core() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

struct Session {
  cv::WindowContext context;
  std::shared_ptr<FFI> ffi;
  Session() {
    PlatformFFI::of(context).setBind(
        std::make_unique<CorvaneImpl>(context, [](const char *name) { return core().resolve(name); }));
    ffi = FFI::create(context);
  }
};

Session &session() {
  static Session s;
  return s;
}

const std::string kCursorId = R"({"name":"cursor_id","id":"7"})";

void BM_DecodeOnly(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kCursorId));
}
BENCHMARK(BM_DecodeOnly);

void BM_DecodeAndDispatch(benchmark::State &state) {
  FfiModel *m = session().ffi->ffiModel();
  const QUuid sid = session().ffi->sessionId;
  const QString peer = QStringLiteral("bench-peer");
  for (auto _ : state) {
    auto task = m->dispatch(nlohmann::json::parse(kCursorId), sid, peer);
    benchmark::DoNotOptimize(&task);
  }
}
BENCHMARK(BM_DecodeAndDispatch);

// Cursor images of a few ids arriving again and again: the hand-over cache stays at one entry per id.
void BM_CursorDataCache(benchmark::State &state) {
  FfiModel *m = session().ffi->ffiModel();
  const QUuid sid = session().ffi->sessionId;
  const QString peer = QStringLiteral("bench-peer");
  int i = 0;
  for (auto _ : state) {
    auto task = m->dispatch({{"name", "cursor_data"}, {"id", std::to_string(i++ % 8)}}, sid, peer);
    benchmark::DoNotOptimize(&task);
  }
  state.counters["cached"] = static_cast<double>(m->cachedPeerData.cursorDataList.size());
}
BENCHMARK(BM_CursorDataCache);

}  // namespace

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Widgets); }
