// The scrolling body of a peer panel tab: painted cards of one PeerViewModel laid out as a grid,
// tiles or a list, and the online queries for exactly the cards on screen (OnlinePoller, ticked
// every 300 ms while the view lives). Pointer gestures go to the hooks: a double click connects
// (outside multi-selection), a click or a long press selects, the more button opens the menu. The
// keyboard has the same through the current card, which a ring marks while the view has the
// focus: Return connects (outside multi-selection; inside it selects, as Space does), the menu key
// or Shift+F10 opens the menu; the arrows move from card to card.
#pragma once

#include <QElapsedTimer>
#include <QListView>
#include <QPointer>
#include <functional>
#include <memory>

#include "models/online_poller.h"
#include "models/peer_panel_state.h"

class PeerCardDelegate;
class PeerViewModel;
class QTimer;
struct Peer;
namespace cv {
class WindowContext;
}

class PeersView : public QListView {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void(const Peer &)> connect;
    std::function<void(const Peer &)> select;
    // The more button was released over; `globalPos` is where the pointer went down on it.
    std::function<void(const Peer &, QPoint globalPos)> openMenu;
    std::function<bool()> multiSelection;
    // Asks for the online states (the core's answer reaches the list, then the model).
    std::function<void(const QStringList &ids)> queryOnlines;
    // The translated tip shown while the tab's list holds no peers at all.
    std::function<QString()> emptyTip;
  };

  // The translation key of the tip for a list's load event ("Empty" for any other list).
  static QString emptyTipKey(const QString &loadEvent);
  // Whether the tab's list holds no peers (a search that matches none is not empty).
  bool showsEmptyTip() const;

  // The view takes neither the model nor the delegate (their parent owns them).
  PeersView(PeerViewModel *model, PeerCardDelegate *delegate, Hooks hooks, QWidget *parent = nullptr);
  ~PeersView() override;

  void setUiType(PeerUiType type);
  // Ids of the cards whose box is at least partly inside the viewport, in row order.
  QStringList visibleIds() const;
  OnlinePoller &poller() { return *poller_; }
  PeerViewModel *peerModel() const { return model_; }
  // The card of a shown peer, in viewport coordinates (empty when not shown).
  QRect cardRectOf(const QString &id) const;
  // One step of the online machinery (the timer's tick; tests call it).
  void pollTick();

  static constexpr int kLongPressMs = 500;

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

 private:
  void relayout();
  void cancelLongPress();
  // The cards, or the empty list's tip.
  void paintCards(QPaintEvent *event);

  PeerViewModel *model_;
  PeerCardDelegate *delegate_;
  Hooks hooks_;
  QElapsedTimer clock_;
  std::unique_ptr<OnlinePoller> poller_;
  QTimer *tick_;
  QTimer *longPress_;
  QPersistentModelIndex pressed_;
  bool pressedOnMore_ = false;
  bool longPressed_ = false;
  QPoint morePressGlobal_;
};
