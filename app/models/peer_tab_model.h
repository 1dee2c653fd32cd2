// State of the peer panel's five tabs (which is current, which the build offers, which the user
// shows and in what order) and of the multi-selection of peer cards.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <array>

#include "models/peer_model.h"

namespace cv {
class WindowContext;
}
class CorvaneImpl;

// The peer panel's tabs in index order.
enum class PeerTabIndex : int { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTabCount = 5;

  // Reads the build switches and the three stored tab options through the window's bridge.
  explicit PeerTabModel(cv::WindowContext &context, QObject *parent = nullptr);

  int currentTab() const { return currentTab_; }
  const std::array<bool, kTabCount> &tabEnabled() const { return tabEnabled_; }
  const std::array<bool, kTabCount> &tabVisible() const { return tabVisible_; }
  const std::array<int, kTabCount> &tabOrder() const { return tabOrder_; }
  const QList<Peer> &selectedPeers() const { return selectedPeers_; }
  bool multiSelectionMode() const { return multiSelectionMode_; }
  const QList<Peer> &currentTabCachedPeers() const { return currentTabCachedPeers_; }
  bool isShiftPressed() const { return isShiftPressed_; }
  const QString &lastSelectedId() const { return lastSelectedId_; }

  // The translation key of a tab's text; outside 0..4 the index in decimal.
  static QString tabTextKey(int index);

  // Per tab: shown by the user and offered by the build.
  QList<bool> isVisibleEnabled() const;
  bool isVisibleEnabled(int index) const;
  // The tab order reduced to the tabs that are visible and enabled: the tabs the bar shows.
  QList<int> visibleEnabledOrderedIndexs() const;

  void setCurrentTab(int index);
  void setTabVisible(int index, bool visible);
  void setMultiSelectionMode(bool on);
  void selectAll();
  // Deferred to the next turn of the event loop, so that a view can call it while it builds.
  void setCurrentTabCachedPeers(QList<Peer> peers);
  void setShiftDown(bool down);
  // Moves a tab of the bar from one position to another; positions count in the shown tabs, the
  // new one as a reorderable list reports it (before the moved tab is taken out).
  void reorder(int oldIndex, int newIndex);
  // Toggles a peer, or with Shift held a range from the last clicked peer, in the selection.
  void select(const Peer &peer);
  bool isPeerSelected(const QString &id) const;

 signals:
  void changed();

 private:
  void trySetCurrentTabToFirstVisibleEnabled();
  void loadVisible(const QString &stored);
  void loadOrder(const QString &stored);
  void store(const char *key, const QString &value);

  cv::WindowContext &context_;
  int currentTab_ = 0;
  std::array<bool, kTabCount> tabEnabled_{true, true, true, true, true};
  std::array<bool, kTabCount> tabVisible_{true, true, true, true, true};
  std::array<int, kTabCount> tabOrder_{0, 1, 2, 3, 4};
  QList<Peer> selectedPeers_;
  bool multiSelectionMode_ = false;
  QList<Peer> currentTabCachedPeers_;
  bool isShiftPressed_ = false;
  QString lastSelectedId_;
};

// Whether a peer matches a search text: its id, host name, user name or alias contains it, in any
// case; on the address-book and group tabs its note too. An empty search matches every peer.
bool matchPeer(const QString &searchText, const Peer &peer, PeerTabIndex tab);
