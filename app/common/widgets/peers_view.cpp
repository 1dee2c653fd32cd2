/*
 * Turns pointer, key and timer events on a list of painted cards into hook calls, and leaves every
 * action to the owner. The delegate decides what lies under a point and the model supplies the
 * peer, so the view itself holds only the state of one gesture: the pressed row, whether it began
 * on the more button, and the long-press timer. A press sets that state, a move may stop the
 * timer, and the release reads the state before clearing it. Separately, a timer hands the ids on
 * screen to the poller.
 */
#include "common/widgets/peers_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "common/my_theme.h"
#include "common/widgets/peer_card_delegate.h"
#include "models/peer_view_model.h"

PeersView::PeersView(PeerViewModel *model, PeerCardDelegate *delegate, Hooks hooks, QWidget *parent)
    : QListView(parent), model_(model), delegate_(delegate), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("cvPeersView"));
  // Started before the poller is made, because the poller's time callback reads it.
  clock_.start();
  poller_ = std::make_unique<OnlinePoller>([this] { return clock_.elapsed(); },
                                           [this](const QStringList &ids) {
                                             if (hooks_.queryOnlines) hooks_.queryOnlines(ids);
                                           });
  setModel(model_);
  setItemDelegate(delegate_);
  // Qt measures one item and takes its size for all, so the delegate has to give every row the
  // same size within a layout.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);

  // Every rebuild after a load counts all shown peers as visible and asks for them at once.
  connect(model_, &PeerViewModel::rebuilt, this, [this](bool afterLoad) {
    // Other rebuilds ask for nothing here; their cards reach the poller through visibleIds at the
    // next tick.
    if (afterLoad) poller_->onLoaded(model_->shownIds());
  });
  tick_ = new QTimer(this);
  tick_->setInterval(OnlinePoller::kTickMs);
  connect(tick_, &QTimer::timeout, this, &PeersView::pollTick);
  tick_->start();
  longPress_ = new QTimer(this);
  longPress_->setSingleShot(true);
  longPress_->setInterval(kLongPressMs);
  connect(longPress_, &QTimer::timeout, this, [this] {
    // The pressed index is persistent, so it turns invalid if its row goes away while the button
    // is held.
    if (!pressed_.isValid() || pressedOnMore_) return;
    // Tells the coming release that this gesture has already selected, so the peer isn't selected
    // twice.
    longPressed_ = true;
    if (hooks_.select) hooks_.select(pressed_.data(Peers::PeerRole).value<Peer>());
    viewport()->update();
  });
  setUiType(delegate_->uiType());
}

PeersView::~PeersView() = default;

// Sets only how items flow; card sizes follow the delegate's own uiType(), which must already give
// the same type when this is called.
void PeersView::setUiType(PeerUiType type) {
  if (type == PeerUiType::list) {
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    // No spacing from Qt: the gaps are part of each item's rectangle, and cardRect takes them off.
    setSpacing(0);
  } else {
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setSpacing(0);
  }
  relayout();
}

void PeersView::relayout() {
  // Set before the layout is scheduled, so that list rows are measured with the new width.
  delegate_->setListWidth(viewport()->width());
  scheduleDelayedItemsLayout();
  viewport()->update();
}

void PeersView::resizeEvent(QResizeEvent *event) {
  QListView::resizeEvent(event);
  // Grid and tile cards have a fixed size and are rewrapped by the Adjust mode; only list rows
  // depend on the width.
  if (delegate_->uiType() == PeerUiType::list) relayout();
}

QStringList PeersView::visibleIds() const {
  QStringList ids;
  const QRect area = viewport()->rect();
  // A hidden view reports no cards, so a tick then hands the poller an empty list.
  if (!isVisible() || area.isEmpty()) return ids;
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    // Tests the card and not the whole item: a row with only its spacing on screen doesn't count.
    if (delegate_->cardRect(visualRect(index)).intersects(area)) ids << index.data(Peers::IdRole).toString();
  }
  return ids;
}

QRect PeersView::cardRectOf(const QString &id) const {
  for (int row = 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    if (index.data(Peers::IdRole).toString() == id) return delegate_->cardRect(visualRect(index));
  }
  return {};
}

void PeersView::pollTick() {
  poller_->setVisibleIds(visibleIds());
  poller_->tick();
}

// Leaves longPressed_ alone; the next press resets it.
void PeersView::cancelLongPress() {
  longPress_->stop();
  pressed_ = QPersistentModelIndex();
  pressedOnMore_ = false;
}

// The base handler isn't called, so a press leaves the current index where it was.
void PeersView::mousePressEvent(QMouseEvent *event) {
  cancelLongPress();
  longPressed_ = false;
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return;
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  const auto part = delegate_->hit(visualRect(index), peer, pos);
  if (part == PeerCardDelegate::Part::none) return;
  pressed_ = index;
  const bool multi = hooks_.multiSelection && hooks_.multiSelection();
  // In multi-selection a press at that place counts as one on the card, so it selects.
  pressedOnMore_ = part == PeerCardDelegate::Part::more && !multi;
  if (pressedOnMore_) {
    morePressGlobal_ = event->globalPosition().toPoint();
  } else if (event->button() == Qt::LeftButton) {
    longPress_->start();
  }
}

void PeersView::mouseMoveEvent(QMouseEvent *event) {
  QListView::mouseMoveEvent(event);
  // Once stopped, the timer stays off even if the pointer comes back, and the release then takes
  // the gesture as no click.
  if (pressed_.isValid() && pressed_ != indexAt(event->position().toPoint())) longPress_->stop();
}

void PeersView::mouseReleaseEvent(QMouseEvent *event) {
  const QPersistentModelIndex pressed = pressed_;
  const bool onMore = pressedOnMore_;
  // Read before cancelLongPress stops the timer. Let go after 200 ms, the timer still runs and the
  // click selects; after 600 ms it has fired at 500 and nothing more happens. An inactive timer
  // also covers a pointer that left the card.
  const bool wasLong = longPressed_ || !longPress_->isActive();
  cancelLongPress();
  if (!pressed.isValid()) return;
  const QPoint pos = event->position().toPoint();
  if (pressed != indexAt(pos)) return;
  const Peer peer = pressed.data(Peers::PeerRole).value<Peer>();
  if (onMore) {
    // Any button opens the menu this way; the card body itself has no secondary-click action.
    if (delegate_->hit(visualRect(pressed), peer, pos) == PeerCardDelegate::Part::more && hooks_.openMenu)
      hooks_.openMenu(peer, morePressGlobal_);
    return;
  }
  if (event->button() != Qt::LeftButton || wasLong) return;
  if (hooks_.select) hooks_.select(peer);
  viewport()->update();
}

// Qt sends press, release, double click, release: the first release has already selected the peer,
// and the last finds no pressed row and does nothing.
void PeersView::mouseDoubleClickEvent(QMouseEvent *event) {
  const bool multi = hooks_.multiSelection && hooks_.multiSelection();
  if (multi || event->button() != Qt::LeftButton) {
    // In multi-selection mode the second press of a double click is a click of its own.
    mousePressEvent(event);
    return;
  }
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  const auto part = delegate_->hit(visualRect(index), peer, event->position().toPoint());
  if (part == PeerCardDelegate::Part::none || part == PeerCardDelegate::Part::more) return;
  cancelLongPress();
  if (hooks_.connect) hooks_.connect(peer);
}

void PeersView::keyPressEvent(QKeyEvent *event) {
  const QModelIndex index = currentIndex();
  const int key = event->key();
  // Enter on the number pad carries the keypad modifier, which would fail the comparisons with
  // NoModifier.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const bool enter = (key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier;
  const bool space = key == Qt::Key_Space && modifiers == Qt::NoModifier;
  const bool menu =
      (key == Qt::Key_Menu && modifiers == Qt::NoModifier) || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
  if (!index.isValid() || !(enter || space || menu)) {
    // The arrows go this way, and the base class moves the current index.
    QListView::keyPressEvent(event);
    return;
  }
  event->accept();
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  const bool multi = hooks_.multiSelection && hooks_.multiSelection();
  if (menu) {
    // As the more button: none in multi-selection.
    const QRect more = delegate_->moreRect(visualRect(index), peer);
    if (!multi && !more.isEmpty() && hooks_.openMenu) hooks_.openMenu(peer, viewport()->mapToGlobal(more.center()));
  } else if (enter && !multi) {
    if (hooks_.connect) hooks_.connect(peer);
  } else {
    if (hooks_.select) hooks_.select(peer);
    viewport()->update();
  }
}

QString PeersView::emptyTipKey(const QString &loadEvent) {
  if (loadEvent == QLatin1String("load_recent_peers")) return QStringLiteral("empty_recent_tip");
  if (loadEvent == QLatin1String("load_fav_peers")) return QStringLiteral("empty_favorite_tip");
  if (loadEvent == QLatin1String("load_lan_peers")) return QStringLiteral("empty_lan_tip");
  if (loadEvent == QLatin1String("load_address_book_peers")) return QStringLiteral("empty_address_book_tip");
  return QStringLiteral("Empty");
}

bool PeersView::showsEmptyTip() const { return !model_->source() || model_->source()->peers().isEmpty(); }

void PeersView::paintEvent(QPaintEvent *event) {
  // The cards' painter has ended when this returns; the ring opens its own on the viewport, and Qt
  // allows one active painter per device.
  paintCards(event);
  if (!currentIndex().isValid()) {  // no card to go to (an empty list, a search that finds none)
    MyTheme::drawViewFocusRing(this);
  } else if (MyTheme::showsFocusRing(this)) {  // on the card's edge, as the pointer's hover ring is
    QPainter p(viewport());
    MyTheme::drawFocusRing(p, delegate_->cardRect(visualRect(currentIndex())), this, delegate_->cornerRadius());
  }
}

void PeersView::paintCards(QPaintEvent *event) {
  if (!showsEmptyTip()) {
    QListView::paintEvent(event);
    return;
  }
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  QColor color = palette().color(QPalette::WindowText);
  color.setAlphaF(0.6f);
  // In a viewport 400 high the centre is at 170, the face spans 150 to 190 and the tip starts at
  // 200, the middle.
  const QPointF centre(viewport()->width() / 2.0, viewport()->height() / 2.0 - 30);
  // A sad face, 40 across.
  p.setPen(QPen(color, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, 20, 20);
  p.setBrush(color);
  p.drawEllipse(centre + QPointF(-7, -5), 2, 2);
  p.drawEllipse(centre + QPointF(7, -5), 2, 2);
  p.setBrush(Qt::NoBrush);
  // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock: 20° to 160° is
  // the top of the ellipse, so the mouth curves down.
  p.drawArc(QRectF(centre.x() - 9, centre.y() + 5, 18, 12), 20 * 16, 140 * 16);
  const QString tip = hooks_.emptyTip ? hooks_.emptyTip() : QString();
  p.setPen(color);
  p.drawText(QRectF(20, centre.y() + 30, viewport()->width() - 40, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             tip);
}
