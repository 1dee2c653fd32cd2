#include "fallback_focus.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace cv {

namespace {
constexpr const char *kFallbackFocus = "cvFallbackFocus";
constexpr const char *kFocusHeldFor = "cvFocusHeldFor";
}  // namespace

void setFallbackFocus(QWidget *window, QWidget *fallback) {
  if (!window) return;
  window->setProperty(kFallbackFocus, fallback ? QVariant::fromValue(QPointer<QWidget>(fallback)) : QVariant());
}

bool hasFallbackFocus(const QWidget *window) { return window && window->property(kFallbackFocus).isValid(); }

QWidget *fallbackFocus(const QWidget *window) {
  QWidget *w = namedFallbackFocus(window);
  return canTakeFocus(w) ? w : nullptr;
}

QWidget *namedFallbackFocus(const QWidget *window) {
  if (!window) return nullptr;
  QWidget *w = window->property(kFallbackFocus).value<QPointer<QWidget>>();
  return w && w->window() == window ? w : nullptr;
}

void setFocusHeldFor(QWidget *holder, QWidget *before) {
  if (holder) holder->setProperty(kFocusHeldFor, QVariant::fromValue(QPointer<QWidget>(before)));
}

QWidget *focusBehindHolder(QWidget *w) {
  for (QWidget *at = w; at && !at->isWindow(); at = at->parentWidget())
    if (const QVariant held = at->property(kFocusHeldFor); held.isValid()) return held.value<QPointer<QWidget>>();
  return w;
}

bool canTakeFocus(const QWidget *w) { return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus; }

}  // namespace cv
