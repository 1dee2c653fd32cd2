// A 100,000-entry folder listing: decoded into records, formatted (paths) and sorted by name,
// beside a bare JSON parse of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "models/file_records.h"

namespace {

// The text is built on the first call and kept in a static, so later calls return the same string
// without rebuilding it.
const std::string &listingText() {
  static const std::string text = [] {
    nlohmann::json entries = nlohmann::json::array();
    // 7919 shares no factor with 100000, so the names are all distinct yet out of order: i = 1
    // gives file-7919.dat, i = 13 gives file-2947.dat.
    for (int i = 0; i < 100000; ++i)
      entries.push_back({{"entry_type", i % 10 == 0 ? 1 : 4},
                         {"modified_time", 1700000000 + (i * 7919) % 100000},
                         {"name", "file-" + std::to_string((i * 7919) % 100000) + ".dat"},
                         {"size", (i * 104729) % 1000000}});
    return nlohmann::json{{"id", 0}, {"path", "/home/user/data"}, {"entries", entries}}.dump();
  }();
  return text;
}

void BM_BareJsonParse(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(listingText()));
}

void BM_DecodeFormatSort(benchmark::State &state) {
  for (auto _ : state) {
    // Decoding again in every iteration hands the sort entries in the listing's scattered order,
    // not ones an earlier pass has sorted.
    auto dir = FileDirectory::parse(listingText());
    dir->format(false, SortBy::name, true);
    benchmark::DoNotOptimize(dir->entries.data());
  }
}

BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFormatSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
