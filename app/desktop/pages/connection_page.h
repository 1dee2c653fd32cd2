// The right pane of the main window's home page: the remote ID field with its suggestions, the
// Connect button and the menu of other session kinds, the peer panel and the status line.
#pragma once

#include <QColor>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

#include "common/connect_kind.h"
#include "common/text_controllers.h"
#include "desktop/pages/online_status_widget.h"
#include "models/all_peers_loader.h"
#include "models/peer_events.h"
#include "observable.h"
#include "window_context.h"

class AutocompletePopup;
class QLineEdit;
class MenuEntryBase;
class QPushButton;
class QToolButton;

// What the page needs from the rest of the program. Every member may stay empty.
struct ConnectionPageHooks {
  // Opens a session of `kind` with `id` (blanks already removed; a relay marker stays in it).
  std::function<void(const QString &id, ConnectKind kind)> connect;
  std::function<QString(const QString &)> translate;  // identity when empty
  // The lists the suggestions are merged from.
  AllPeersLoader::Sources peerSources;
  // The window's global event registry (registration without replacing; removal by name and tag).
  GlobalEventRegistrar registerEventHandler;
  std::function<void(const QString &name, const QString &tag)> unregisterEventHandler;
  // Makes the peer panel shown under the ID card, as a child of the page it is given.
  std::function<QWidget *(QWidget *page)> peerPanel;
  // The window's resize-edge size and maximized state, and a rebuild of all its views.
  std::function<void(int size)> setResizeEdgeSize;
  std::function<bool()> isWindowMaximized;
  std::function<void()> rebuildAllViews;
  OnlineStatusHooks status;
  // The accessible-devices model's listeners: the suggestions merge again after its devices change.
  std::function<void(const QString &tag, std::function<void()> listener)> addPeerUpdateListener;
  std::function<void(const QString &tag)> removePeerUpdateListener;
  // The colour of a tag in the current address book, for the suggestions' tag dots.
  std::function<QColor(const QString &tag)> tagColor;
};

class ConnectionPage : public QWidget {
  Q_OBJECT
 public:
  ConnectionPage(cv::WindowContext &context, ConnectionPageHooks hooks = {}, QWidget *parent = nullptr);
  ~ConnectionPage() override;

  // Opens a session of `kind` with the ID in the field.
  void onConnect(ConnectKind kind = ConnectKind::remote);
  // Asks the core for the ID last connected to and shows it unless the user has typed meanwhile.
  QCoro::Task<> fetchLastRemoteId();

  // Events of the main window.
  void onWindowClose();
  void onWindowEnterFullScreen();
  void onWindowLeaveFullScreen();
  void onWindowEvent(const QString &name);

  IDTextEditingController &idController() { return *idController_; }
  TextEditingController &fieldController() { return *fieldController_; }
  AllPeersLoader &peersLoader() { return *loader_; }
  const QList<Peer> &autocompleteOptions() const { return autocompleteOptions_; }
  bool menuOpen() const { return menuOpen_(); }

  QLineEdit *idField() const { return idField_; }
  QPushButton *connectButton() const { return connectButton_; }
  QToolButton *menuButton() const { return menuButton_; }
  // The entries of the Connect menu (other session kinds), made afresh each time it opens.
  std::vector<std::shared_ptr<MenuEntryBase>> connectMenuEntries();
  // The open Connect menu, or nullptr.
  QWidget *connectMenu() const { return menu_ && !menu_->isHidden() ? menu_.data() : nullptr; }
  AutocompletePopup *autocompletePopup() const { return popup_; }
  OnlineStatusWidget *statusLine() const { return statusLine_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QString tr_(const QString &text) const { return hooks_.translate ? hooks_.translate(text) : text; }
  QWidget *buildRemoteIdCard();
  void onFocusChanged(bool focused, bool returned);
  void refreshOptions();
  void placePopup();
  void choosePeer(const Peer &peer);
  void showHighlightedInField();
  void openMenu();

  cv::WindowContext &context_;
  ConnectionPageHooks hooks_;
  std::shared_ptr<IDTextEditingController> idController_;
  std::shared_ptr<TextEditingController> fieldController_;
  AllPeersLoader *loader_;
  cv::Observable<bool> idInputFocused_{false};
  cv::Observable<bool> menuOpen_{false};
  QList<Peer> autocompleteOptions_;
  bool windowMinimized_ = false;
  bool shownOnce_ = false;

  QLineEdit *idField_ = nullptr;
  QPushButton *connectButton_ = nullptr;
  QToolButton *menuButton_ = nullptr;
  QPointer<QWidget> menu_;
  AutocompletePopup *popup_ = nullptr;
  // Escape put the suggestions away: they stay closed until the text changes or the field is
  // entered again, whatever else refreshes them meanwhile.
  bool optionsDismissed_ = false;
  // The arrow keys stand on a suggestion: the field shows its ID, and what was typed is kept.
  bool previewing_ = false;
  QString typedBeforeArrows_;
  OnlineStatusWidget *statusLine_ = nullptr;
};
