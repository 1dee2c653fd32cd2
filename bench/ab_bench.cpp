// Reading the address-book cache at start and the look-ups the ID field and the cards run over it:
// 20 books of 1,000 peers. Beside it, the plain JSON parse of the same text, the floor of any load.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "generated_bridge.h"
#include "models/ab_model.h"
#include "models/native_model.h"
#include "native_library.h"
#include "window_context.h"

namespace {

cv::NativeLibrary &abBenchCore() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

struct AbBenchModel {
  cv::WindowContext context{0};
  std::unique_ptr<AbModel> model;
  AbBenchModel() {
    PlatformFFI::of(context).setBind(
        std::make_unique<CorvaneImpl>(context, [](const char *name) { return abBenchCore().resolve(name); }));
    model = std::make_unique<AbModel>(context);
  }
};

AbBenchModel &abBenchModel() {
  static AbBenchModel m;
  return m;
}

// The cache text as the writer makes it: 20 books, 1,000 peers each, a few tags.
const std::string &cacheText() {
  static const std::string text = [] {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (int b = 0; b < 20; ++b) {
      nlohmann::ordered_json entry;
      entry["guid"] = "guid-" + std::to_string(b);
      entry["name"] = b == 0 ? std::string("My address book") : "Shared " + std::to_string(b);
      entry["tags"] = {"work", "home", "lab"};
      nlohmann::ordered_json peers = nlohmann::ordered_json::array();
      for (int i = 0; i < 1000; ++i) {
        Peer p = Peer::fromId(QString::number(100000000 + b * 1000 + i));
        p.username = QStringLiteral("user%1").arg(i);
        p.hostname = QStringLiteral("host-%1-%2").arg(b).arg(i);
        p.platform = QStringLiteral("Linux");
        p.alias = i % 3 == 0 ? QStringLiteral("Machine %1").arg(i) : QString();
        p.tags = {QStringLiteral("work")};
        p.hash = b == 0 ? QStringLiteral("0123456789abcdef0123456789abcdef") : QString();
        peers.push_back(p.toCustomJson(b == 0));
      }
      entry["peers"] = peers;
      entry["tag_colors"] = R"({"work":4278190335,"home":4294901760,"lab":4278255360})";
      entries.push_back(entry);
    }
    nlohmann::ordered_json cache;
    cache["access_token"] = "digest";
    cache["ab_entries"] = entries;
    return cache.dump();
  }();
  return text;
}

void BM_ParseOnly(benchmark::State &state) {
  const std::string &text = cacheText();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Parse, build the books, then one allPeers() and one idExistIn() as the ID field and a card ask.
void BM_LoadCacheAndLookUps(benchmark::State &state) {
  const std::string &text = cacheText();
  AbModel &model = *abBenchModel().model;
  qsizetype peers = 0;
  for (auto _ : state) {
    model.deserializeCache(nlohmann::json::parse(text));
    const QList<Peer> all = model.allPeers();
    peers = all.size();
    const QStringList in = model.idExistIn(QStringLiteral("100019999"));
    benchmark::DoNotOptimize(in);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetLabel(std::to_string(peers) + " peers");
}

// The look-ups alone, on the loaded books.
void BM_LookUpsOnly(benchmark::State &state) {
  AbModel &model = *abBenchModel().model;
  model.deserializeCache(nlohmann::json::parse(cacheText()));
  for (auto _ : state) {
    const QList<Peer> all = model.allPeers();
    const QStringList in = model.idExistIn(QStringLiteral("100019999"));
    benchmark::DoNotOptimize(all);
    benchmark::DoNotOptimize(in);
  }
}

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCacheAndLookUps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookUpsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Core); }
