/*
 * Keeps the state behind the peer panel's tab bar and the selection of peer cards. The constructor
 * works out which tabs the build offers, then loads visibility, order and the current index; the
 * last step needs all of these, because it moves the current tab to one that is shown. Changes to
 * visibility or order update the members first, are then written out as JSON text through store(),
 * and end in changed(). Ranges and select-all work on the cached peer list that a view hands in.
 */
#include "models/peer_tab_model.h"

#include <QTimer>
#include <algorithm>
#include <functional>

#include "log.h"
#include "models/native_model.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

// A bridge read that must not stop the model from starting: a failure is logged and gives `fallback`.
template <typename T>
T readOr(const char *what, T fallback, const std::function<T()> &read) {
  try {
    return read();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("peer tabs: reading %1 failed: %2").arg(QString::fromUtf8(what), errorText(e)));
    return fallback;
  }
}

// Compact form on one line, such as [true,true,false,true,true], which the load functions parse
// again at the next start.
QString jsonText(const json &value) { return QString::fromStdString(value.dump()); }

}  // namespace

PeerTabModel::PeerTabModel(cv::WindowContext &context, QObject *parent) : QObject(parent), context_(context) {
  // Bound anew inside each read, so an exception from bind() itself is also caught by readOr and
  // becomes the fallback.
  auto bridge = [this]() -> CorvaneImpl & { return PlatformFFI::of(context_).bind(); };
  const bool customClient = readOr<bool>("isCustomClient", false, [&] { return bridge().isCustomClient(); });
  const bool discoveryOff = readOr<bool>("disable-discovery-panel", false, [&] {
    return bridge().mainGetLocalOption(QStringLiteral("disable-discovery-panel")) == QLatin1String("Y");
  });
  const bool abOff = readOr<bool>("isDisableAb", false, [&] { return bridge().isDisableAb(); });
  const bool accountOff = readOr<bool>("isDisableAccount", false, [&] { return bridge().isDisableAccount(); });
  const bool groupOff = readOr<bool>("isDisableGroupPanel", false, [&] { return bridge().isDisableGroupPanel(); });
  // In PeerTabIndex order. A switch that could not be read counts as false and so leaves its tab
  // offered. With only accountOff set, the result is {true, true, true, false, false}: address
  // book and group both depend on the account.
  tabEnabled_ = {true, true, !customClient && !discoveryOff, !abOff && !accountOff, !groupOff && !accountOff};

  // A failed read gives an empty text, which the loaders treat as nothing stored and leave the
  // defaults in place.
  auto uiOption = [&](const char *key) {
    return readOr<QString>(key, QString(), [&] { return bridge().getLocalUiOption(QString::fromUtf8(key)); });
  };
  loadVisible(uiOption("peer-tab-visible"));
  loadOrder(uiOption("peer-tab-order"));

  bool ok = false;
  const int index = uiOption("peer-tab-index").toInt(&ok);
  // An empty or non-numeric text leaves ok false, and a number such as 7 fails the range test;
  // both give tab 0.
  currentTab_ = ok && index >= 0 && index < kTabCount ? index : 0;
  trySetCurrentTabToFirstVisibleEnabled();
}

void PeerTabModel::loadVisible(const QString &stored) {
  if (stored.isEmpty()) return;
  const json list = parseBoundedJsonOrDiscarded(stored.toStdString());
  if (list.is_discarded() || !list.is_array()) {
    cv::log(QStringLiteral("failed to get peer tab visible list:") +
            (list.is_discarded() ? QStringLiteral("not JSON: ") + stored : QStringLiteral("not a list: ") + stored));
    return;
  }
  // The length must fit exactly, but the entries are judged singly: [false,1,true,true,true] hides
  // tab 0 and leaves tab 1 at its default.
  if (list.size() != kTabCount) return;
  for (int i = 0; i < kTabCount; ++i)
    if (list[i].is_boolean()) tabVisible_[i] = list[i].get<bool>();
}

void PeerTabModel::loadOrder(const QString &stored) {
  if (stored.isEmpty()) return;
  const json list = parseBoundedJsonOrDiscarded(stored.toStdString());
  QString error;
  if (list.is_discarded()) {
    error = QStringLiteral("not JSON: ") + stored;
  } else if (!list.is_array()) {
    error = QStringLiteral("not a list: ") + stored;
  } else if (std::any_of(list.begin(), list.end(), [](const json &v) { return !v.is_number(); })) {
    error = QStringLiteral("not a list of numbers: ") + stored;
  }
  if (!error.isEmpty()) {
    cv::log(QStringLiteral("failed to get peer tab order list: ") + error);
    return;
  }
  if (list.size() != kTabCount) return;
  // Filled aside and assigned only at the end, so an early return leaves tabOrder_ whole.
  std::array<int, kTabCount> order{};
  std::array<bool, kTabCount> seen{};
  for (int i = 0; i < kTabCount; ++i) {
    // is_number() above also accepts fractions; a list holding 1.5 ends here, without a log entry.
    if (!list[i].is_number_integer()) return;
    const auto tab = list[i].get<int64_t>();
    // The range is tested before seen is indexed. Five distinct values within 0..4 are necessarily
    // a permutation, and reorder() relies on that to find every tab. [0,1,1,3,4] is refused at the
    // second 1.
    if (tab < 0 || tab >= kTabCount || seen[tab]) return;
    seen[tab] = true;
    order[i] = int(tab);
  }
  tabOrder_ = order;
}

QString PeerTabModel::tabTextKey(int index) {
  switch (index) {
    case 0:
      return QStringLiteral("Recent sessions");
    case 1:
      return QStringLiteral("Favorites");
    case 2:
      return QStringLiteral("Discovered");
    case 3:
      return QStringLiteral("Address book");
    case 4:
      return QStringLiteral("Accessible devices");
    default:
      return QString::number(index);
  }
}

QList<bool> PeerTabModel::isVisibleEnabled() const {
  QList<bool> out;
  for (int i = 0; i < kTabCount; ++i) out.append(isVisibleEnabled(i));
  return out;
}

bool PeerTabModel::isVisibleEnabled(int index) const {
  return index >= 0 && index < kTabCount && tabVisible_[index] && tabEnabled_[index];
}

QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  QList<int> out;
  for (int tab : tabOrder_)
    if (isVisibleEnabled(tab)) out.append(tab);
  return out;
}

// Leaves the current tab alone when it is shown or when no tab is. Emits nothing itself, so a
// caller that changes state afterwards signals once.
void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled() {
  const QList<int> shown = visibleEnabledOrderedIndexs();
  if (!shown.isEmpty() && !shown.contains(currentTab_)) currentTab_ = shown.first();
}

void PeerTabModel::store(const char *key, const QString &value) {
  // Not waited for; a failed write only costs the stored choice, so it is logged and dropped.
  try {
    // An exception while binding or starting the call lands in the catch below; a failure of the
    // running write arrives later in onFailed. The handler owns a copy of the key, since it can
    // run after this function has returned.
    PlatformFFI::of(context_)
        .bind()
        .setLocalUiOption(QString::fromUtf8(key), value)
        .onFailed(this, [k = QString::fromUtf8(key)](const QException &e) {
          cv::log(QStringLiteral("storing %1 failed: %2").arg(k, QString::fromUtf8(e.what())));
        });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("storing %1 failed: %2").arg(QString::fromUtf8(key), errorText(e)));
  }
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == currentTab_) return;
  currentTab_ = index;
  emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= kTabCount || tabVisible_[index] == visible) return;
  tabVisible_[index] = visible;
  // Hiding the current tab falls back to the first one shown in bar order. In the other branch,
  // with all tabs hidden, showing an offered tab 2 makes the shown list one long, and 2 becomes
  // current because the old current tab is not on the bar.
  if (index == currentTab_ && !visible) {
    trySetCurrentTabToFirstVisibleEnabled();
  } else if (visible && visibleEnabledOrderedIndexs().size() == 1) {
    currentTab_ = index;
  }
  // All five flags are written in index order, including those of tabs the build does not offer,
  // because loadVisible() refuses a list of another length.
  json list = json::array();
  for (bool v : tabVisible_) list.push_back(v);
  store("peer-tab-visible", jsonText(list));
  emit changed();
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelectionMode_ = on;
  // Leaving the mode also forgets the range anchor, so a later Shift click cannot extend from a
  // card of an earlier selection.
  if (!on) {
    selectedPeers_.clear();
    lastSelectedId_.clear();
  }
  emit changed();
}

void PeerTabModel::selectAll() {
  // Replaces the selection instead of adding to it; peers picked from a list cached earlier drop
  // out.
  selectedPeers_ = currentTabCachedPeers_;
  emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(QList<Peer> peers) {
  // With this as the timer's context, the call is dropped if the model is destroyed first.
  QTimer::singleShot(0, this, [this, peers = std::move(peers)]() mutable {
    const bool wasEmpty = currentTabCachedPeers_.isEmpty();
    currentTabCachedPeers_ = std::move(peers);
    // Signals only a switch between empty and non-empty; going from 3 peers to 5 updates the cache
    // silently.
    if (wasEmpty != currentTabCachedPeers_.isEmpty()) emit changed();
  });
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == isShiftPressed_) return;
  isShiftPressed_ = down;
  // Shift affects only range selection, so outside multi-selection the state is kept without a
  // signal.
  if (multiSelectionMode_) emit changed();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
  const QList<int> shown = visibleEnabledOrderedIndexs();
  if (oldIndex < 0 || oldIndex >= shown.size()) return;
  // The reported position still counts the moved tab, so a move to the right is one too high.
  if (oldIndex < newIndex) --newIndex;
  if (newIndex < 0 || newIndex >= shown.size()) return;
  const int moved = shown[oldIndex];
  const int target = shown[newIndex];
  // Shown positions are translated into places in the full order, so that hidden tabs keep a
  // place. With order 0,1,2,3,4 and tab 2 hidden, reorder(0, 3) has target 3 and gives 1,2,3,0,4;
  // the bar shows 1,3,0,4.
  const auto from = std::find(tabOrder_.begin(), tabOrder_.end(), moved) - tabOrder_.begin();
  const auto to = std::find(tabOrder_.begin(), tabOrder_.end(), target) - tabOrder_.begin();
  QList<int> order(tabOrder_.begin(), tabOrder_.end());
  // The place of the target was taken before this removal: a tab moved right therefore lands just
  // after the target, one moved left just before it.
  order.removeAt(from);
  order.insert(to, moved);
  std::copy(order.begin(), order.end(), tabOrder_.begin());

  json stored = json::array();
  for (int tab : tabOrder_) stored.push_back(tab);
  store("peer-tab-order", jsonText(stored));
  emit changed();
}

bool PeerTabModel::isPeerSelected(const QString &id) const {
  return std::any_of(selectedPeers_.begin(), selectedPeers_.end(), [&](const Peer &p) { return p.id == id; });
}

void PeerTabModel::select(const Peer &peer) {
  if (!multiSelectionMode_) return;
  auto positionOf = [this](const QString &id) -> qsizetype {
    for (qsizetype i = 0; i < currentTabCachedPeers_.size(); ++i)
      if (currentTabCachedPeers_[i].id == id) return i;
    return -1;
  };
  auto removeId = [this](const QString &id) {
    selectedPeers_.removeIf([&](const Peer &p) { return p.id == id; });
  };
  const qsizetype clicked = positionOf(peer.id);
  // An anchor that is empty or not in the cached list gives -1, and the click becomes a plain
  // toggle.
  const qsizetype last = positionOf(lastSelectedId_);
  if (isShiftPressed_ && clicked >= 0 && last >= 0) {
    // Read before the loop alters the selection: the clicked peer's state decides for the whole
    // range. In A,B,C,D with only B selected and B as anchor, Shift-clicking D adds C and D and
    // does not add B twice.
    const bool wasSelected = isPeerSelected(peer.id);
    for (qsizetype i = std::min(clicked, last); i <= std::max(clicked, last); ++i) {
      const Peer &p = currentTabCachedPeers_[i];
      if (wasSelected) {
        removeId(p.id);
      } else if (!isPeerSelected(p.id)) {
        selectedPeers_.append(p);
      }
    }
  } else if (isPeerSelected(peer.id)) {
    removeId(peer.id);
  } else {
    selectedPeers_.append(peer);
  }
  // The clicked peer becomes the next anchor even when the click deselected it.
  lastSelectedId_ = peer.id;
  emit changed();
}

bool matchPeer(const QString &searchText, const Peer &peer, PeerTabIndex tab) {
  if (searchText.isEmpty()) return true;
  // Compared without case instead of lower-casing every field: no allocation per peer and field.
  const QString needle = searchText.toLower();
  auto has = [&needle](const QString &field) { return field.contains(needle, Qt::CaseInsensitive); };
  // Each field is searched alone, so a text spanning user name and host name does not match.
  if (has(peer.id) || has(peer.hostname) || has(peer.username) || has(peer.alias)) return true;
  return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && has(peer.note);
}
