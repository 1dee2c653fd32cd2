// Per-keystroke cost of the ID field's suggestions over a large merged list.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>

#include "bench_main.h"
#include "models/autocomplete_peers.h"

namespace {

// Generated peers are turned into a snapshot that is kept for each list size, so the matching and
// option benchmarks time only the work of one typed text against a ready list. The merge benchmark
// instead builds a new snapshot in every iteration. The fixed random seed gives the same peers on
// each run, which keeps the figures of two builds comparable.
QList<Peer> makePeers(int n) {
  QRandomGenerator rng(42);
  static const char *const platforms[] = {"Windows", "Linux", "Mac OS", "Android"};
  QList<Peer> peers;
  peers.reserve(n);
  for (int i = 0; i < n; ++i) {
    // The offset runs from 0 to 899999999, so every id has nine digits; nothing here prevents two
    // peers from drawing the same one.
    Peer p = Peer::fromId(QString::number(100000000 + rng.bounded(900000000)));
    p.username = QStringLiteral("User%1").arg(i);
    p.hostname = QStringLiteral("Host-%1-Workstation").arg(rng.bounded(100000));
    p.platform = QString::fromUtf8(platforms[i % 4]);
    if (i % 3 == 0) p.alias = QStringLiteral("Office Machine %1").arg(i);
    peers.append(p);
  }
  return peers;
}

const AutocompleteSnapshot &snapshot(int n) {
  static QHash<int, AutocompleteSnapshot> cache;
  // Google Benchmark may call a benchmark function several times while it settles the iteration
  // count; the cache spares a rebuild each time. An insert for another size can move the entries,
  // so a returned reference must not be kept across it.
  if (!cache.contains(n)) cache.insert(n, AutocompleteSnapshot(makePeers(n)));
  return cache[n];
}

// Typed texts from selective to matching nearly everything.
const char *const kTyped[] = {"123 45", "office", "host-4", "1", "zzzz"};

void BM_MatchRows(benchmark::State &state) {
  const AutocompleteSnapshot &snap = snapshot(int(state.range(0)));
  const QString typed = QString::fromUtf8(kTyped[state.range(1)]);
  qsizetype found = 0;
  for (auto _ : state) {
    auto rows = snap.match(typed);
    found = rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel(std::string(kTyped[state.range(1)]) + " -> " + std::to_string(found) + " matches");
}

// The whole keystroke as the connection page runs it: matching plus the option records.
void BM_Options(benchmark::State &state) {
  const AutocompleteSnapshot &snap = snapshot(int(state.range(0)));
  const QString typed = QString::fromUtf8(kTyped[state.range(1)]);
  for (auto _ : state) {
    auto options = autocompleteOptions(snap, typed, true);
    benchmark::DoNotOptimize(options);
  }
}

// Once per merge, not per keystroke: the merge of the sources and the lower-cased keys.
void BM_MergeAndSnapshot(benchmark::State &state) {
  const QList<Peer> all = makePeers(int(state.range(0)));
  // Integer division: 10000 peers give 2500 per source, and the last source takes any remainder.
  const qsizetype quarter = all.size() / 4;
  const QList<Peer> ab = all.mid(0, quarter), group = all.mid(quarter, quarter), lan = all.mid(2 * quarter, quarter),
                    recent = all.mid(3 * quarter);
  for (auto _ : state) {
    AutocompleteSnapshot snap(mergeAutocompletePeers(ab, group, lan, recent, {}));
    benchmark::DoNotOptimize(snap);
  }
}

void typedArgs(benchmark::internal::Benchmark *b) {
  // Two sizes by five texts make ten runs; range(0) is the size and range(1) the index into
  // kTyped.
  for (int n : {1000, 10000})
    for (int t = 0; t < int(std::size(kTyped)); ++t) b->Args({n, t});
}

}  // namespace

BENCHMARK(BM_MatchRows)->Apply(typedArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Options)->Apply(typedArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeAndSnapshot)->Arg(10000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Core); }
