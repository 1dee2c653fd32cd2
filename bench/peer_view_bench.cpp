// A search keystroke in a peer panel tab over 10,000 peers (sorted by "Remote Host"), beside a
// copy of the same records, so that the ratio is read in one run; and an online answer for 1,000.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>

#include "bench_main.h"
#include "models/peer_view_model.h"

namespace {

QList<Peer> viewBenchPeers(int n) {
  QRandomGenerator rng(7);
  static const char *const platforms[] = {"Windows", "Linux", "Mac OS", "Android"};
  QList<Peer> peers;
  peers.reserve(n);
  for (int i = 0; i < n; ++i) {
    Peer p = Peer::fromId(QString::number(100000000 + rng.bounded(900000000)));
    p.username = QStringLiteral("User%1").arg(i);
    p.hostname = QStringLiteral("Host-%1-Workstation").arg(rng.bounded(100000));
    p.platform = QString::fromUtf8(platforms[i % 4]);
    if (i % 3 == 0) p.alias = QStringLiteral("Office Machine %1").arg(i);
    peers.append(p);
  }
  return peers;
}

const QList<Peer> &viewBenchSource() {
  static const QList<Peer> peers = viewBenchPeers(10000);
  return peers;
}

// The baseline: every record copied once into a new list.
void BM_CopyRecords(benchmark::State &state) {
  const QList<Peer> &source = viewBenchSource();
  for (auto _ : state) {
    QList<Peer> copy;
    copy.reserve(source.size());
    for (const Peer &p : source) copy.append(p);
    benchmark::DoNotOptimize(copy);
  }
}

// One keystroke as the tab runs it: the sorted copy is kept, the search runs again over it.
void BM_SearchKeystroke(benchmark::State &state) {
  Peers list(kFavoritePeerList, [] { return std::optional<QList<Peer>>(viewBenchSource()); });
  list.onLoadEvent({{"name", "load_fav_peers"}});
  PeerViewModel model(&list, PeerTabIndex::fav);
  model.setSort(QStringLiteral("Remote Host"));
  const QString typed[] = {QStringLiteral("host-4"), QStringLiteral("host-42")};
  int i = 0;
  for (auto _ : state) {
    model.setSearchText(typed[i++ % 2]);
    benchmark::DoNotOptimize(model.rowCount());
  }
}

// The whole matchPeers: copy, sort by "Remote Host" and search (a change of the sort choice).
void BM_SortAndSearch(benchmark::State &state) {
  const QList<Peer> &source = viewBenchSource();
  for (auto _ : state) {
    auto shown = matchPeers(QStringLiteral("host-4"), QStringLiteral("Remote Host"), source, PeerTabIndex::fav);
    benchmark::DoNotOptimize(shown);
  }
}

// An online answer for 1,000 of the 10,000: the rows that changed, never a reset.
void BM_OnlineAnswer(benchmark::State &state) {
  Peers list(kFavoritePeerList, [] { return std::optional<QList<Peer>>(viewBenchSource()); });
  list.onLoadEvent({{"name", "load_fav_peers"}});
  PeerViewModel model(&list, PeerTabIndex::fav);
  model.setSort(QStringLiteral("Remote ID"));
  QStringList ids;
  for (int i = 0; i < 10000; i += 10) ids << viewBenchSource()[i].id;
  const std::string joined = ids.join(u',').toStdString();
  bool on = true;
  for (auto _ : state) {
    list.onOnlineEvent({{"onlines", on ? joined : ""}, {"offlines", on ? "" : joined}});
    on = !on;
  }
}

}  // namespace

BENCHMARK(BM_CopyRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortAndSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnlineAnswer)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Core); }
