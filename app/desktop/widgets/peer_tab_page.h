// The peer panel under the main window's ID card: a header row (tab bar, search, refresh,
// "Select", view type, sort, tag toggle), replaced by the multi-selection bar while that mode is
// on, above the current tab's peers view. Its state lives in the global session object's
// PeerTabModel and in the window's PeerPanelState.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "models/peer_model.h"
#include "models/peer_tab_model.h"

class AbModel;
class AccessibleDevicesPanel;
class AddressBookPanel;
class GroupModel;
class MenuEntryBase;
class PeerCardDelegate;
class PeerPanelState;
class PeerViewModel;
class PeersView;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class QToolButton;
class RefreshWidget;
class UserModel;
namespace cv {
class WindowContext;
}

// The menu of a peer card, made afresh each time it opens (its entries may ask the core and the
// book model first). This one offers "Connect" only; the home page installs the full menus
// (desktop/widgets/peer_card_menus.h).
class PeerMenuProvider {
 public:
  virtual ~PeerMenuProvider() = default;
  virtual QCoro::Task<std::vector<std::shared_ptr<MenuEntryBase>>> entries(cv::WindowContext &ctx, Peer peer,
                                                                           PeerTabIndex tab);
};

// The address-book dialogs of the multi-selection bar. These say that they are not available.
class PeerActionDialogs {
 public:
  virtual ~PeerActionDialogs() = default;
  // Adds copies of the peers to a book the dialog lets the user choose; reports its own outcome.
  virtual void addPeersToAb(cv::WindowContext &ctx, QList<Peer> peers);
  // Lets the user choose tags (none preselected); on OK awaits `onChosen` with them before the
  // dialog closes. Cancel calls nothing.
  virtual void editAbTag(cv::WindowContext &ctx, std::function<QCoro::Task<>(QStringList)> onChosen);
};

struct PeerTabPageHooks {
  std::shared_ptr<PeerMenuProvider> menus = std::make_shared<PeerMenuProvider>();
  std::shared_ptr<PeerActionDialogs> dialogs = std::make_shared<PeerActionDialogs>();
};

class PeerTabPage : public QWidget {
  Q_OBJECT
 public:
  // Needs the window's global session object; without one it shows nothing.
  explicit PeerTabPage(cv::WindowContext &ctx, PeerTabPageHooks hooks = {}, QWidget *parent = nullptr);
  ~PeerTabPage() override;

  // Parts, for tests and the desktop trial.
  QTabBar *tabBar() const { return tabBar_; }
  // A tab's view, made on first use: a tab's view is made when the tab first shows.
  PeersView *view(PeerTabIndex tab);
  PeersView *currentView() const;
  // The pages of the address-book and accessible-devices tabs, which hold those tabs' views. Each
  // is made when its tab first shows (or when asked for here).
  AddressBookPanel *addressBookPanel();
  AccessibleDevicesPanel *accessibleDevicesPanel();
  QWidget *blankArea() const { return blank_; }
  QWidget *multiSelectionBar() const { return bar_; }
  QLineEdit *searchField() const { return searchField_; }
  PeerTabModel *tabModel() const { return tabs_; }

  // Makes a tab current and runs its load (ab and group pull unforced with a hint, forced without).
  QCoro::Task<> handleTabSelection(int index, bool hint = true);
  // The visibility menu at a global position.
  void openVisibilityMenu(QPoint globalPos);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  // The tab row, made as a child of `parent`, the stack that shows it.
  QWidget *buildHeader(QWidget *parent);
  void buildContent();
  PeersView *makeView(int index);
  void rebuild();
  void syncTabBar();
  void rebuildBar();
  void setSearchExpanded(bool expanded);
  void refreshIcons();
  void openViewMenu(QPoint globalPos);
  void openSortMenu(QPoint globalPos);
  void openCardMenu(const Peer &peer, PeerTabIndex tab, QPoint globalPos);
  QCoro::Task<> onTabClicked(int index);
  QCoro::Task<> toggleTags();
  QCoro::Task<> deleteSelection(PeerTabIndex tab, QList<Peer> peers);
  QCoro::Task<> addSelectionToFav(QList<Peer> peers);
  QCoro::Task<> editSelectionTags(QList<Peer> peers);
  QString tr_(const QString &text) const;

  cv::WindowContext &ctx_;
  PeerTabPageHooks hooks_;
  PeerPanelState &state_;
  QPointer<PeerTabModel> tabs_;
  QPointer<AbModel> ab_;
  QPointer<GroupModel> group_;
  QPointer<UserModel> user_;
  bool visibilityFixed_ = false;

  QStackedWidget *headerStack_ = nullptr;
  QWidget *header_ = nullptr;
  QWidget *bar_ = nullptr;
  QTabBar *tabBar_ = nullptr;
  bool syncingTabs_ = false;
  QWidget *searchCollapsed_ = nullptr;
  QWidget *searchExpanded_ = nullptr;
  QLineEdit *searchField_ = nullptr;
  QToolButton *searchButton_ = nullptr;
  QToolButton *searchClose_ = nullptr;
  RefreshWidget *refreshAb_ = nullptr;
  RefreshWidget *refreshGroup_ = nullptr;
  // Follows the current book's loading flag into the address-book refresh button.
  void watchAbLoading();
  QPointer<QObject> abLoadingWatch_;
  // A press on a tab: which tab, and whether it was dragged before the release (then it only
  // reorders; only a click selects).
  int pressedTab_ = -1;
  bool tabDragged_ = false;
  QToolButton *selectButton_ = nullptr;
  QToolButton *viewButton_ = nullptr;
  QToolButton *sortButton_ = nullptr;
  QToolButton *tagToggle_ = nullptr;
  QStackedWidget *content_ = nullptr;
  QWidget *blank_ = nullptr;
  std::array<Peers *, PeerTabModel::kTabCount> lists_{};
  std::array<PeersView *, PeerTabModel::kTabCount> views_{};
  bool usingPublicServer_ = true;  // the core's answer, for views made after it came
  bool windowBlurred_ = false;
  // What the content shows for each tab: its view, or the panel that holds it.
  std::array<QWidget *, PeerTabModel::kTabCount> pages_{};
  // The page of a tab, made on first use for the tabs whose page is a panel around the view.
  QWidget *pageAt(size_t index);
  AddressBookPanel *abPanel_ = nullptr;
  AccessibleDevicesPanel *devicesPanel_ = nullptr;
  std::array<PeerViewModel *, PeerTabModel::kTabCount> viewModels_{};
  std::array<PeerCardDelegate *, PeerTabModel::kTabCount> delegates_{};
  bool rebuildQueued_ = false;
  bool iconsStale_ = false;  // the icons wait for the page to be shown
};
