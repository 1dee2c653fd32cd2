// A folder listing of 100,000 entries as a browser side takes it: decoded into entries, unsafe
// names dropped, paths filled in and sorted by name; beside a bare JSON parse of the same text.
// The pipeline's figure over the bare parse's is the ratio to read (target: at most 3).
#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "models/file_records.h"

namespace {

const std::string &listingText() {
  static const std::string text = [] {
    QRandomGenerator rng(7);
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < 100000; ++i) {
      const bool folder = i % 10 == 0;
      const std::string name = (folder ? "Folder " : "document-") + std::to_string(rng.bounded(1000000)) + "-" +
                               std::to_string(i) + (folder ? "" : ".txt");
      entries.push_back({{"entry_type", folder ? 1 : 4},
                         {"modified_time", 1600000000 + rng.bounded(100000000)},
                         {"name", name},
                         {"size", folder ? 0 : rng.bounded(100000000)}});
    }
    return nlohmann::json{{"id", 0}, {"path", "/home/user/Documents/a folder with many files"}, {"entries", entries}}.dump();
  }();
  return text;
}

void BM_BareJsonParse(benchmark::State &state) {
  const std::string &text = listingText();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

void BM_DecodeFormatSort(benchmark::State &state) {
  const std::string &text = listingText();
  for (auto _ : state) {
    auto dir = FileDirectory::parse(text);
    dir->dropUnsafeNames();
    dir->format(false, SortBy::name, true);
    benchmark::DoNotOptimize(dir->entries.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeFormatSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Core); }
