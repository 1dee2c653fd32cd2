#include "models/peer_view_model.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <vector>

#include "models/peer_panel_state.h"
#include "utils/release_aside.h"

namespace {

// Sorts by a key computed once per peer (lower-casing inside a comparison would allocate
// n log n times); equal keys keep the list's order.
template <typename Key>
void sortPeersByKey(QList<Peer> &list, Key key) {
  using K = decltype(key(list.front()));
  std::vector<std::pair<K, qsizetype>> keyed;
  keyed.reserve(size_t(list.size()));
  for (qsizetype i = 0; i < list.size(); ++i) keyed.emplace_back(key(list[i]), i);
  std::sort(keyed.begin(), keyed.end());
  QList<Peer> out;
  out.reserve(list.size());
  // A list shared with its source is copied from, not detached first only to be moved from.
  if (list.isDetached()) {
    for (const auto &k : keyed) out.append(std::move(list[k.second]));
  } else {
    for (const auto &k : keyed) out.append(std::as_const(list)[k.second]);
  }
  list = std::move(out);
}

void sortPeers(QList<Peer> &list, const QString &order) {
  if (list.size() < 2) return;
  if (order == QLatin1String("Remote Host")) {
    sortPeersByKey(list, [](const Peer &p) { return p.hostname.toLower(); });
  } else if (order == QLatin1String("Username")) {
    sortPeersByKey(list, [](const Peer &p) { return p.username.toLower(); });
  } else if (order == QLatin1String("Status")) {
    std::stable_partition(list.begin(), list.end(), [](const Peer &p) { return p.online; });
  } else {  // "Remote ID": by code units, case-sensitive
    sortPeersByKey(list, [](const Peer &p) { return p.getId(); });
  }
}

// Each peer's online flag by id.
QHash<QString, bool> onlineFlags(const QList<Peer> &peers) {
  QHash<QString, bool> online;
  online.reserve(peers.size());
  for (const Peer &p : peers) online.insert(p.id, p.online);
  return online;
}

// Gives the peers of `list` the flags of `online`; a record is written only where its flag differs,
// so a list shared with another is not copied for nothing.
void takeOnlineFlags(QList<Peer> &list, const QHash<QString, bool> &online) {
  for (qsizetype i = 0; i < list.size(); ++i) {
    const auto it = online.constFind(std::as_const(list)[i].id);
    if (it != online.cend() && *it != std::as_const(list)[i].online) list[i].online = *it;
  }
}

// The sort a choice stands for; an unknown one is reported and sorts by the first kind.
QString knownSortOrder(const QString &sort, const std::function<void()> &onBadSort) {
  if (PeerPanelState::sortTypes().contains(sort)) return sort;
  if (onBadSort) onBadSort();
  return PeerPanelState::sortTypes().first();
}

// The peers the filter keeps, in the list's order; the list itself (shared, not copied) when it
// keeps all of them.
QList<Peer> keptPeers(const QList<Peer> &peers, const std::vector<bool> &kept, qsizetype keptCount) {
  if (keptCount == peers.size()) return peers;
  QList<Peer> list;
  list.reserve(keptCount);
  for (qsizetype i = 0; i < peers.size(); ++i)
    if (kept[size_t(i)]) list << peers[i];
  return list;
}

// Asks the filter about each peer; answers how many it keeps.
qsizetype filterPeers(const QList<Peer> &peers, const std::function<bool(const Peer &)> &filter, std::vector<bool> &kept) {
  kept.assign(size_t(peers.size()), true);
  if (!filter) return peers.size();
  qsizetype n = 0;
  for (qsizetype i = 0; i < peers.size(); ++i) {
    kept[size_t(i)] = filter(peers[i]);
    if (kept[size_t(i)]) ++n;
  }
  return n;
}

QList<Peer> filterAndSort(const QString &sort, const QList<Peer> &peers, PeerTabIndex tab,
                          const std::function<bool(const Peer &)> &filter, const std::function<void()> &onBadSort) {
  std::vector<bool> kept;
  const qsizetype keptCount = filterPeers(peers, filter, kept);
  QList<Peer> list = keptPeers(peers, kept, keptCount);
  const QString order = knownSortOrder(sort, onBadSort);
  if (tab != PeerTabIndex::recent) sortPeers(list, order);  // the recent tab keeps the core's order
  return list;
}

QList<Peer> searchPeers(const QString &searchText, const QList<Peer> &sorted, PeerTabIndex tab) {
  const QString text = searchText.trimmed();
  if (text.isEmpty()) return sorted;
  const QString lower = text.toLower();
  QList<Peer> out;
  for (const Peer &p : sorted)
    if (matchPeer(lower, p, tab)) out << p;
  return out;
}

}  // namespace

QList<Peer> matchPeers(const QString &searchText, const QString &sort, const QList<Peer> &peers, PeerTabIndex tab,
                       const std::function<bool(const Peer &)> &filter, const std::function<void()> &onBadSort) {
  return searchPeers(searchText, filterAndSort(sort, peers, tab, filter, onBadSort), tab);
}

PeerViewModel::PeerViewModel(Peers *source, PeerTabIndex tab, QObject *parent)
    : QAbstractListModel(parent), source_(source), tab_(tab) {
  if (source_) {
    connect(source_, &Peers::changed, this, &PeerViewModel::onSourceChanged);
    connect(source_, &QObject::destroyed, this, [this] { rebuild(); });
  }
  rebuild();
}

void PeerViewModel::setFilter(Filter filter) {
  filter_ = std::move(filter);
  filterMaker_ = {};
  rebuild();
}

void PeerViewModel::setFilterMaker(std::function<Filter()> maker) {
  filterMaker_ = std::move(maker);
  filter_ = {};
  rebuild();
}

void PeerViewModel::setSearchText(const QString &text) {
  if (text == searchText_) return;
  searchText_ = text;
  research();
}

void PeerViewModel::setSort(const QString &sort) {
  if (sort == sort_) return;
  sort_ = sort;
  rebuild();
}

void PeerViewModel::onSourceChanged() {
  if (!source_) return;
  if (source_->event() == UpdateEvent::online) {
    lastEventWasLoad_ = false;
    applyOnline();
  } else {
    lastEventWasLoad_ = true;
    rebuild();
  }
}

void PeerViewModel::rebuild() {
  const quint64 rebuild = ++rebuilds_;  // a later rebuild voids the result of one still sorting
  const Filter made = filterMaker_ ? filterMaker_() : Filter();
  if (!source_ || source_->peers().size() <= kInlineSortPeers) {
    sorted_ = source_ ? filterAndSort(sort_, source_->peers(), tab_, filterMaker_ ? made : filter_, onBadSort) : QList<Peer>();
    research();
    return;
  }
  // A long list is filtered and sorted on a worker thread; a filter that may read the window's
  // models is asked here first. The rows shown until then stay as they are.
  const QList<Peer> peers = source_->peers();
  std::vector<bool> kept;
  const qsizetype keptCount = filterMaker_ ? -1 : filterPeers(peers, filter_, kept);
  const QString order = knownSortOrder(sort_, onBadSort);
  const bool sorts = tab_ != PeerTabIndex::recent;
  const quint64 onlineAnswers = onlineAnswers_;
  QtConcurrent::run([peers, made, kept = std::move(kept), keptCount, order, sorts]() mutable {
    const qsizetype n = keptCount >= 0 ? keptCount : filterPeers(peers, made, kept);
    QList<Peer> list = keptPeers(peers, kept, n);
    if (sorts) sortPeers(list, order);
    return list;
  }).then(this, [this, rebuild, onlineAnswers](QList<Peer> sorted) {
    if (rebuild != rebuilds_) {
      releaseAside(std::move(sorted), sorted.size());
      return;
    }
    std::swap(sorted_, sorted);
    releaseAside(std::move(sorted), sorted.size());
    // Online answers that came meanwhile changed the source's flags, not the ones sorted here.
    if (onlineAnswers != onlineAnswers_ && source_) takeOnlineFlags(sorted_, onlineFlags(source_->peers()));
    research();
  });
}

void PeerViewModel::research() {
  beginResetModel();
  rows_ = searchPeers(searchText_, sorted_, tab_);
  if (rows_.size() > kMaxShown) rows_.resize(kMaxShown);
  rowsById_.clear();
  for (int i = 0; i < rows_.size(); ++i) rowsById_[rows_[i].id] << i;
  endResetModel();
  if (onShown) onShown(rows_);
  emit rebuilt(lastEventWasLoad_);
}

QStringList PeerViewModel::shownIds() const {
  QStringList ids;
  ids.reserve(rows_.size());
  for (const Peer &p : rows_) ids << p.id;
  return ids;
}

// Only the rows whose flag changed are reported, joined into runs of neighbouring rows. The
// sorted copy takes the flags too, so that a later keystroke shows them.
void PeerViewModel::applyOnline() {
  ++onlineAnswers_;
  const QHash<QString, bool> online = onlineFlags(source_->peers());
  takeOnlineFlags(sorted_, online);
  QList<int> changedRows;
  for (int i = 0; i < rows_.size(); ++i) {
    const auto it = online.constFind(rows_[i].id);
    if (it == online.cend() || *it == rows_[i].online) continue;
    rows_[i].online = *it;
    changedRows << i;
  }
  for (int i = 0; i < changedRows.size();) {
    int j = i;
    while (j + 1 < changedRows.size() && changedRows[j + 1] == changedRows[j] + 1) ++j;
    emit dataChanged(index(changedRows[i]), index(changedRows[j]), {Peers::OnlineRole});
    i = j + 1;
  }
}

int PeerViewModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant PeerViewModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
  const Peer &p = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole: return p.getId();
    case Peers::IdRole: return p.id;
    case Peers::AliasRole: return p.alias;
    case Peers::UsernameRole: return p.username;
    case Peers::HostnameRole: return p.hostname;
    case Peers::PlatformRole: return p.platform;
    case Peers::TagsRole: return p.tags;
    case Peers::OnlineRole: return p.online;
    case Peers::PeerRole: return QVariant::fromValue(p);
    default: return {};
  }
}
