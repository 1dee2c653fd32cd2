#include "popup_menu.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/my_theme.h"
#include "common/ui_helpers.h"
#include "fallback_focus.h"

PopupMenuItem PopupMenuDivider(int height) {
  PopupMenuItem item;
  item.divider = true;
  item.height = height;
  return item;
}

QPoint popupMenuPosition(const QRect &overlay, const QMargins &padding, const QRect &anchor, const QSize &menu,
                         bool rightToLeft) {
  int left = rightToLeft ? overlay.left() + overlay.width() - (overlay.right() - anchor.right()) - menu.width() : anchor.left();
  int top = anchor.top();
  if (left < overlay.left() + padding.left()) left = overlay.left() + padding.left();
  else if (left + menu.width() > overlay.left() + overlay.width() - padding.right())
    left = overlay.left() + overlay.width() - menu.width() - padding.right();
  if (top < overlay.top() + padding.top()) top = overlay.top() + padding.top();
  else if (top + menu.height() > overlay.top() + overlay.height() - padding.bottom())
    top = std::max(overlay.top() + padding.top(), overlay.top() + overlay.height() - menu.height() - padding.bottom());
  return {left, top};
}

namespace {

// The part of `window` a menu may use: the window less what lies off the screen of the anchor (in
// a window pushed partly past the screen's edge the menu would otherwise open where nobody sees it).
QRect popupMenuArea(const QWidget *window, const QRect &anchor) {
  QScreen *screen = QGuiApplication::screenAt(window->mapToGlobal(anchor.center()));
  if (!screen) screen = window->screen();
  if (!screen) return window->rect();
  const QRect available = screen->availableGeometry();
  const QRect onScreen = window->rect() & QRect(window->mapFromGlobal(available.topLeft()), available.size());
  return onScreen.isEmpty() ? window->rect() : onScreen;
}

// A flat row that runs its action and then closes the menu.
class MenuRow : public QPushButton {
 public:
  MenuRow(const PopupMenuItem &item, QWidget *parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setEnabled(item.enabled);
    setMinimumHeight(std::max(item.height, 20));
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(item.padding);
    QWidget *child = item.child;
    if (!child) {
      auto *label = new QLabel(item.text);
      label->setTextFormat(Qt::PlainText);
      child = label;
    }
    child->setAttribute(Qt::WA_TransparentForMouseEvents, !child->property("cvInteractive").toBool());
    // A child that ends in something of its own at the right (an icon, a button) spans the row.
    if (child->property("cvFillRow").toBool()) lay->addWidget(child, 1);
    else lay->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
    setAttribute(Qt::WA_Hover, true);
    setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;text-align:left;}"));
  }
  QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(0, minimumHeight())); }

 protected:
  // The hover shade is a veil of the text colour, so it shows on the light and the dark surface
  // alike (a colour fixed in a style sheet would be the one of the theme the row was made under).
  // The row the keys are on (the row or the entry's view in it) has it too.
  void paintEvent(QPaintEvent *) override {
    QWidget *focus = QApplication::focusWidget();
    const bool hasKeys = focus && (focus == this || isAncestorOf(focus));
    if (!isEnabled() || !(underMouse() || hasKeys)) return;
    QPainter p(this);
    QColor veil = palette().color(QPalette::WindowText);
    veil.setAlphaF(0.08);
    p.fillRect(rect(), veil);
  }
};

// A divider: a thin line in a veil of the text colour, quiet on the light and the dark surface
// (a frame's line took the style's light and shadow colours: a bright white bar on the dark one).
class MenuDividerLine : public QWidget {
 public:
  explicit MenuDividerLine(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("cvMenuDivider")); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.15);
    p.fillRect(QRect(0, height() / 2, width(), 1), line);
  }
};

// Everything outside the open menu. It holds the keys while the menu is open, as a modal popup
// does: Escape closes the menu, and nothing typed reaches the widgets beneath. What had the keys
// before gets them back when the menu goes.
class Barrier : public QWidget {
 public:
  explicit Barrier(QWidget *window) : QWidget(window) {
    setObjectName(QStringLiteral("cvPopupBarrier"));
    setAccessibleName(QStringLiteral("Dismiss"));
    setGeometry(window->rect());
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);
  }
  std::function<void()> onDismiss;

  void takeKeys() {
    focusBefore_ = QApplication::focusWidget();
    hadFocusBefore_ = !focusBefore_.isNull();
    // A dialog that an item opens while the menu is up gives the keys back to what had them.
    cv::setFocusHeldFor(this, focusBefore_);
    setFocus(Qt::PopupFocusReason);
  }
  void giveKeysBack() {
    QWidget *focus = QApplication::focusWidget();
    const bool holding = focus && (focus == this || isAncestorOf(focus));
    if (!holding) return;
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled()) {
      focusBefore_->setFocus(Qt::PopupFocusReason);
      return;
    }
    // What had them went away meanwhile: the window's fallback takes them. Nothing had them: nothing
    // does. Either way not the widget that follows the barrier in the tab order, as hiding it would.
    if (QWidget *fallback = hadFocusBefore_ ? cv::fallbackFocus(window()) : nullptr)
      fallback->setFocus(Qt::PopupFocusReason);
    else
      focus->clearFocus();
  }

 protected:
  void mousePressEvent(QMouseEvent *e) override {
    e->accept();
    if (onDismiss) onDismiss();
  }
  void keyPressEvent(QKeyEvent *e) override {
    e->accept();
    if (e->key() == Qt::Key_Escape && onDismiss) onDismiss();
  }
  // Tab and Shift+Tab from the barrier (the menu just opened) go into the menu, never to the
  // widgets beneath it.
  bool focusNextPrevChild(bool next) override {
    if (auto *menu = findChild<PopupMenu *>(QString(), Qt::FindDirectChildrenOnly)) menu->moveKeyFocus(next);
    return true;
  }
  bool eventFilter(QObject *o, QEvent *e) override {
    if (o == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }

 private:
  QPointer<QWidget> focusBefore_;
  bool hadFocusBefore_ = false;
};

}  // namespace

PopupMenu::PopupMenu(std::vector<PopupMenuItem> items, QWidget *parent) : QFrame(parent) {
  setObjectName(QStringLiteral("cvPopupMenu"));
  setAccessibleName(QStringLiteral("Popup menu"));
  // The surface is painted (paintEvent) in the palette the menu has when it is drawn: the window's
  // theme reaches a new widget only as it is polished, after this constructor.
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto *body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("cvPopupBody"));
  body->setStyleSheet(QStringLiteral("#cvPopupBody{background:transparent;}"));
  auto *lay = new QVBoxLayout(body);
  lay->setContentsMargins(0, 8, 0, 8);
  lay->setSpacing(0);
  int widest = 0, height = 16;
  for (const auto &item : items) {
    QWidget *row;
    if (item.divider) {
      auto *line = new MenuDividerLine(body);
      line->setFixedHeight(item.height);
      row = line;
    } else {
      auto *button = new MenuRow(item, body);
      connect(button, &QPushButton::clicked, this, [this, onTap = item.onTap, dismiss = item.dismissOnClicked] {
        if (onTap) onTap();  // runs while the menu is still on screen
        if (dismiss) emit itemPressed();
      });
      // A row hosting a pressable view of its own (a menu entry's) is pressed through that view.
      auto *own = qobject_cast<QAbstractButton *>(item.child);
      keyStops_.append({button, own ? own : button});
      row = button;
    }
    lay->addWidget(row);
    const QSize s = row->sizeHint().expandedTo(QSize(0, item.height));
    itemSizes_.append(s);
    widest = std::max(widest, s.width());
    height += s.height();
  }
  scroll->setWidget(body);
  outer->addWidget(scroll);
  resize(widest, height);
  // The keys reach the row that has them before the row's own handling (a button moves the focus
  // on its own with the arrows, to wherever the window's focus chain leads).
  qApp->installEventFilter(this);
}

QList<QAbstractButton *> PopupMenu::pressableTargets() const {
  QList<QAbstractButton *> targets;
  for (const KeyStop &stop : keyStops_)
    if (stop.target && stop.target->isEnabled() && stop.target->isVisibleTo(this)) targets.append(stop.target);
  return targets;
}

int PopupMenu::keyFocusIndex(const QList<QAbstractButton *> &targets) const {
  QWidget *focus = QApplication::focusWidget();
  if (!focus) return -1;
  for (const KeyStop &stop : keyStops_) {
    if (!stop.row || (focus != stop.row && !stop.row->isAncestorOf(focus))) continue;
    return targets.indexOf(stop.target.data());
  }
  return -1;
}

void PopupMenu::giveKeysTo(QAbstractButton *target, Qt::FocusReason reason) {
  target->setFocus(reason);
  for (const KeyStop &stop : keyStops_)  // the shade leaves one row for another
    if (stop.row) stop.row->update();
  if (scroll_) scroll_->ensureWidgetVisible(target, 0, 0);
}

bool PopupMenu::moveKeyFocus(bool forward) {
  const QList<QAbstractButton *> targets = pressableTargets();
  if (targets.isEmpty()) return false;
  const int current = keyFocusIndex(targets);
  const int count = static_cast<int>(targets.size());
  int next;
  if (current < 0) next = forward ? 0 : count - 1;
  else next = (current + (forward ? 1 : count - 1)) % count;
  giveKeysTo(targets[next], forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool PopupMenu::handleKey(QKeyEvent *event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  switch (event->key()) {
    case Qt::Key_Down:
      return moveKeyFocus(true);
    case Qt::Key_Tab:  // Shift+Tab comes as Backtab from the window system, as Tab with Shift from others
      return moveKeyFocus(!(event->modifiers() & Qt::ShiftModifier));
    case Qt::Key_Up:
    case Qt::Key_Backtab:
      return moveKeyFocus(false);
    case Qt::Key_Home:
    case Qt::Key_End: {
      const QList<QAbstractButton *> targets = pressableTargets();
      if (targets.isEmpty()) return false;
      giveKeysTo(event->key() == Qt::Key_Home ? targets.first() : targets.last(), Qt::OtherFocusReason);
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const QList<QAbstractButton *> targets = pressableTargets();
      const int current = keyFocusIndex(targets);
      if (current < 0) return false;
      targets[current]->click();  // may close the menu and delete this
      return true;
    }
    default:
      return false;
  }
}

bool PopupMenu::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress || !isVisible()) return false;
  auto *widget = qobject_cast<QWidget *>(watched);
  if (!widget) return false;
  // Only the keys meant for this menu or the barrier it lies on.
  QWidget *holder = parentWidget() && parentWidget()->objectName() == QLatin1String("cvPopupBarrier") ? parentWidget() : this;
  if (widget != holder && !holder->isAncestorOf(widget)) return false;
  if (!handleKey(static_cast<QKeyEvent *>(event))) return false;
  event->accept();
  return true;
}

void PopupMenu::paintEvent(QPaintEvent *) {
  paintRoundedBase(this, 4);
  // The card's own edge: where the menu meets the window's edge its shadow is cut off, and without
  // an edge of its own the menu looked cut off with it.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(MyTheme::menuBorder(this), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

bool closePopupMenuOf(QWidget *item) {
  for (QWidget *w = item; w; w = w->parentWidget())
    if (auto *menu = qobject_cast<PopupMenu *>(w)) {
      emit menu->itemPressed();
      return true;
    }
  return false;
}

QWidget *openPopupBarrier(QWidget *window) {
  if (!window) return nullptr;
  const auto barriers = window->findChildren<QWidget *>(QStringLiteral("cvPopupBarrier"), Qt::FindDirectChildrenOnly);
  for (auto it = barriers.crbegin(); it != barriers.crend(); ++it)
    if (!(*it)->isHidden()) return *it;
  return nullptr;
}

QFuture<void> showMenu(QWidget *context, std::vector<PopupMenuItem> items, const QRect &anchor, std::optional<double> elevation) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  QWidget *window = context ? context->window() : nullptr;
  if (!window) {
    promise->finish();
    return future;
  }
  auto *barrier = new Barrier(window);
  auto *menu = new PopupMenu(std::move(items), barrier);
  // The menu takes the window's theme before it is first polished: its surface, its rows' hover
  // and its texts are then all of one theme (a widget made under a style sheet otherwise starts
  // from the application's palette, and its sheet's palette colours are fixed at that moment).
  barrier->setPalette(window->palette());
  menu->setPalette(window->palette());
  auto *shadow = new QGraphicsDropShadowEffect(menu);
  shadow->setBlurRadius(elevation.value_or(8) * 2);
  shadow->setOffset(0, elevation.value_or(8) / 4);
  menu->setGraphicsEffect(shadow);
  const QMargins padding;  // a desktop window has no view padding
  const QRect area = popupMenuArea(window, anchor);
  QSize size = menu->size();
  size.setHeight(std::min(size.height(), area.height() - padding.top() - padding.bottom()));
  menu->resize(size);
  menu->move(popupMenuPosition(area, padding, anchor, size, window->layoutDirection() == Qt::RightToLeft));
  QPointer<Barrier> alive = barrier;
  auto close = [alive, promise] {
    if (!alive) return;
    alive->giveKeysBack();
    alive->hide();
    alive->deleteLater();
    promise->finish();
  };
  barrier->onDismiss = close;
  QObject::connect(menu, &PopupMenu::itemPressed, barrier, close);
  QObject::connect(barrier, &QObject::destroyed, [promise] {
    if (!promise->future().isFinished()) promise->finish();
  });
  barrier->show();
  barrier->raise();
  barrier->takeKeys();
  return future;
}

void dismissPopupBarrier(QWidget *barrier) {
  if (auto *b = static_cast<Barrier *>(barrier); b && b->onDismiss) b->onDismiss();
}

QFuture<void> openBuiltMenu(QWidget *context, const MenuBuilder &builder,
                            const std::function<QFuture<void>(std::vector<PopupMenuItem>)> &open) {
  auto barrier = std::make_shared<QPointer<QWidget>>();
  QFuture<void> closed = open(builder([barrier] { dismissPopupBarrier(barrier->data()); }));
  *barrier = openPopupBarrier(context ? context->window() : nullptr);
  return closed;
}

QFuture<void> showMenuAt(QWidget *context, const MenuBuilder &builder, QPoint at, std::optional<double> elevation) {
  QWidget *window = context ? context->window() : nullptr;
  return openBuiltMenu(context, builder, [&](std::vector<PopupMenuItem> items) {
    return showMenu(context, std::move(items), QRect(window ? window->mapFromGlobal(at) : at, QSize(1, 1)), elevation);
  });
}
