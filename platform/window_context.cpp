/*
 * Ties a top-level widget to its context through a dynamic property. A lookup starts at the given
 * widget and climbs its parents until one carries the property.
 */
#include "window_context.h"

#include <QVariant>
#include <QWidget>

namespace cv {

namespace {
constexpr const char *kContextProperty = "cvWindowContext";
}

WindowContext::WindowContext(int windowId, QObject *parent) : QObject(parent), windowId_(windowId) {}

WindowContext::~WindowContext() {
  emit aboutToBeDestroyed();
  // The pointer is null if the widget went first; otherwise clearing the property keeps of() from
  // returning a destroyed context.
  if (window_) window_->setProperty(kContextProperty, QVariant());
}

void WindowContext::attach(QWidget *topLevel) {
  window_ = topLevel;
  topLevel->setProperty(kContextProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

WindowContext *WindowContext::of(const QWidget *widget) {
  for (const QWidget *w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kContextProperty);
    if (v.isValid()) return qobject_cast<WindowContext *>(v.value<QObject *>());
  }
  return nullptr;
}

bool WindowContext::claimSingleton(const QString &typeName) {
  if (singletons_.contains(typeName)) return false;
  singletons_.insert(typeName);
  return true;
}

}  // namespace cv
