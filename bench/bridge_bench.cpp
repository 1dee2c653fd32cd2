// The cost the bridge adds to a core call: a synchronous round trip through CorvaneImpl against the
// same export called directly, and an asynchronous round trip (call, reply handled on the GUI thread).
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "generated_bridge.h"
#include "native_library.h"

namespace {

// The same option is read twice, once by calling the export with a hand-made argument and once
// through the bridge, so the difference between the two figures is the bridge's own cost. The
// asynchronous benchmark calls another export and includes the event loop. All of them use one
// library, opened on first use.
cv::NativeLibrary &core() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

struct Bridge {
  cv::WindowContext context;
  // Declared after the context it is constructed with, since members are initialised in order.
  CorvaneImpl impl{context, [](const char *name) { return core().resolve(name); }};
};

Bridge &bridge() {
  static Bridge b;
  return b;
}

void BM_SyncDirectExport(benchmark::State &state) {
  auto fn = reinterpret_cast<wire_main_get_local_option_fn>(core().resolve("wire_main_get_local_option"));
  auto alloc = reinterpret_cast<wire_uint_8_list *(*)(int32_t)>(core().resolve("new_uint_8_list_0"));
  auto release = reinterpret_cast<void (*)(WireSyncReturn)>(core().resolve("free_WireSyncReturn"));
  const char key[] = "theme";
  for (auto _ : state) {
    // Five bytes are the length of "theme" without its terminating zero.
    wire_uint_8_list *arg = alloc(5);
    std::memcpy(arg->ptr, key, 5);
    WireSyncReturn r = fn(arg);
    benchmark::DoNotOptimize(r);
    release(r);
  }
}
BENCHMARK(BM_SyncDirectExport);

void BM_SyncThroughBridge(benchmark::State &state) {
  auto &impl = bridge().impl;
  const QString key = QStringLiteral("theme");
  for (auto _ : state) benchmark::DoNotOptimize(impl.mainGetLocalOption(key));
}
BENCHMARK(BM_SyncThroughBridge);

void BM_AsyncRoundTrip(benchmark::State &state) {
  auto &impl = bridge().impl;
  const QString key = QStringLiteral("theme");
  for (auto _ : state) {
    // The reply arrives through this thread's event loop, so blocking on the future here would
    // never end.
    QFuture<QString> f = impl.mainGetOption(key);
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents);
    benchmark::DoNotOptimize(f.result());
  }
}
BENCHMARK(BM_AsyncRoundTrip);

}  // namespace

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Core); }
