#include "overlay_host.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "fallback_focus.h"

namespace cv {

namespace {
constexpr const char *kPassive = "cvOverlayPassive";
constexpr const char *kRemoved = "cvOverlayRemoved";
constexpr const char *kHostName = "cvOverlayHost";
constexpr const char *kFocusBefore = "cvOverlayFocusBefore";
constexpr const char *kFocusUnder = "cvOverlayFocusUnder";
// Where what had the keys stood, for when its page was made anew while the dialog was up.
constexpr const char *kFocusBeforeTrail = "cvOverlayFocusBeforeTrail";

bool isLive(const QWidget *w) { return !w->property(kRemoved).toBool(); }
}  // namespace

OverlayHost::OverlayHost(QWidget *parent) : QWidget(parent) {
  setObjectName(QLatin1String(kHostName));
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_NoSystemBackground, true);
  parent->installEventFilter(this);
  // A dialog takes the keys while it is up (often a moment after it shows); what had them before
  // gets them back when it goes. A dialog over another also remembers what the one below would
  // give back, for when the lower one goes first.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
    if (!old || !now || old->window() != window()) return;
    // The entry the keys come from, if any: one being taken off passes on what it would have
    // given back (the keys fell into this dialog only because that one went).
    QWidget *from = nullptr;
    for (QObject *child : children())
      if (auto *w = qobject_cast<QWidget *>(child); w && w->isAncestorOf(old)) from = w;
    for (QWidget *entry : entries()) {
      if (!entry->isAncestorOf(now) || entry == from) continue;
      const bool fromGone = from && !isLive(from);
      // Keys that came from a holder of the moment (a popup menu the dialog was opened from) stand
      // for what the holder took them from.
      QWidget *before = from ? old : focusBehindHolder(old);
      entry->setProperty(kFocusBefore, fromGone ? from->property(kFocusBefore) : QVariant::fromValue(QPointer<QWidget>(before)));
      entry->setProperty(kFocusBeforeTrail, fromGone ? from->property(kFocusBeforeTrail) : QVariant(focusTrail(before)));
      entry->setProperty(kFocusUnder, from ? from->property(fromGone ? kFocusUnder : kFocusBefore) : QVariant());
    }
  });
  fitToParent();
  hide();
}

OverlayHost *OverlayHost::existing(const QWidget *parent) {
  if (!parent) return nullptr;
  for (QObject *child : parent->children()) {
    if (auto *host = qobject_cast<OverlayHost *>(child)) return host;
  }
  return nullptr;
}

OverlayHost *OverlayHost::of(QWidget *parent) {
  if (!parent) return nullptr;
  if (auto *host = existing(parent)) return host;
  return new OverlayHost(parent);
}

void OverlayHost::insert(QWidget *entry) {
  entry->setParent(this);
  entry->setGeometry(rect());
  entry->show();
  entry->raise();
  refresh();
}

void OverlayHost::insertPassive(QWidget *widget) {
  widget->setProperty(kPassive, true);
  widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  widget->setParent(this);
  widget->show();
  widget->raise();
  refresh();
}

void OverlayHost::remove(QWidget *widget) {
  if (!widget || widget->parentWidget() != this || !isLive(widget)) return;
  widget->setProperty(kRemoved, true);
  giveFocusBack(widget);
  widget->hide();
  widget->deleteLater();
  refresh();
}

void OverlayHost::giveFocusBack(QWidget *entry) {
  QWidget *focus = QApplication::focusWidget();
  // Only the entry that holds the keys hands them on; without this, hiding it would pass them to
  // whatever comes next in the window's tab order.
  if (!focus || !entry->isAncestorOf(focus)) return;
  const QList<QWidget *> others = entries();
  auto usable = [&](QWidget *w) {
    if (!canTakeFocus(w)) return false;
    // Under a dialog that stays up, the keys go only to something inside the top one.
    return others.isEmpty() || others.last()->isAncestorOf(w);
  };
  // Given back as after a popup: no visit of the user's (a field keeps its selection, the ID field
  // opens no suggestions).
  for (const char *key : {kFocusBefore, kFocusUnder}) {
    QWidget *w = entry->property(key).value<QPointer<QWidget>>();
    if (usable(w)) {
      w->setFocus(Qt::PopupFocusReason);
      return;
    }
  }
  if (others.isEmpty()) {
    // What had them was made anew meanwhile (a settings page built again): its new self takes them.
    if (QWidget *again = byFocusTrail(window(), entry->property(kFocusBeforeTrail).toString())) {
      again->setFocus(Qt::PopupFocusReason);
      return;
    }
    // Nothing to give them back to: the window's fallback takes them, or, in a window that names
    // one, nothing does; never whatever follows the dialog in the tab order.
    if (QWidget *fallback = fallbackFocus(window()))
      fallback->setFocus(Qt::PopupFocusReason);
    else if (hasFallbackFocus(window()))
      focus->clearFocus();
    return;
  }
  // A dialog that stays up takes the keys rather than whatever lies beneath it.
  for (QWidget *w : others.last()->findChildren<QWidget *>())
    if (w->focusPolicy() != Qt::NoFocus && w->isVisible() && w->isEnabled()) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

QList<QWidget *> OverlayHost::entries() const {
  QList<QWidget *> out;
  for (QObject *child : children()) {
    auto *w = qobject_cast<QWidget *>(child);
    if (w && isLive(w) && !w->property(kPassive).toBool()) out << w;
  }
  return out;
}

QList<QWidget *> OverlayHost::passiveWidgets() const {
  QList<QWidget *> out;
  for (QObject *child : children()) {
    auto *w = qobject_cast<QWidget *>(child);
    if (w && isLive(w) && w->property(kPassive).toBool()) out << w;
  }
  return out;
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
    if (event->type() == QEvent::Resize) fitToParent();
    // A child added to the parent later would cover the overlays: stay on top.
    if (isVisible()) QTimer::singleShot(0, this, [this] { raise(); });
  }
  return QWidget::eventFilter(watched, event);
}

void OverlayHost::childEvent(QChildEvent *event) {
  QWidget::childEvent(event);
  if (event->type() == QEvent::ChildRemoved) refresh();
}

void OverlayHost::fitToParent() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  for (QWidget *entry : entries()) entry->setGeometry(rect());
}

void OverlayHost::refresh() {
  const bool blocking = !entries().isEmpty();
  const bool any = blocking || !passiveWidgets().isEmpty();
  // Only entries (dialog masks) take the pointer; with toasts alone everything passes through.
  setAttribute(Qt::WA_TransparentForMouseEvents, !blocking);
  if (any) {
    fitToParent();
    show();
    raise();
  } else {
    hide();
  }
}

}  // namespace cv
