/*
 * Remembers focus targets as dynamic properties on the widgets themselves, and finds a control
 * again after its page was rebuilt. The targets are held as QPointer, so a destroyed widget reads
 * back as null. focusTrail writes name chain, class and index as three lines of text, and
 * byFocusTrail resolves them with the same two helpers, so writer and reader must change together.
 */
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
  // Setting an invalid QVariant removes the property, whereas a fallback that was destroyed leaves
  // it valid, holding null.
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
  // A fallback that has since moved to another window is not handed out.
  return w && w->window() == window ? w : nullptr;
}

void setFocusHeldFor(QWidget *holder, QWidget *before) {
  // A null `before` is stored as a valid property too, so focusBehindHolder stops there and
  // answers null instead of walking on.
  if (holder) holder->setProperty(kFocusHeldFor, QVariant::fromValue(QPointer<QWidget>(before)));
}

QWidget *focusBehindHolder(QWidget *w) {
  for (QWidget *at = w; at && !at->isWindow(); at = at->parentWidget())
    if (const QVariant held = at->property(kFocusHeldFor); held.isValid()) return held.value<QPointer<QWidget>>();
  return w;
}

bool canTakeFocus(const QWidget *w) { return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus; }

namespace {
// The controls of `holder` (itself first) of `className`, in the order they were made.
QList<const QWidget *> sameClassUnder(const QWidget *holder, const QString &className) {
  QList<const QWidget *> out;
  // Compares the exact class name, so instances of subclasses do not count towards the index.
  if (QLatin1String(holder->metaObject()->className()) == className) out << holder;
  for (const QWidget *w : holder->findChildren<QWidget *>())
    if (QLatin1String(w->metaObject()->className()) == className) out << w;
  return out;
}

// The names of the named widgets from `w` up to its window, innermost first: names are often
// shared by the rows of a page, the chain of them tells one row's control from another's.
QStringList namedChain(const QWidget *w) {
  QStringList names;
  for (; w && !w->isWindow(); w = w->parentWidget())
    if (!w->objectName().isEmpty()) names << w->objectName();
  return names;
}
}  // namespace

QString focusTrail(const QWidget *w) {
  if (!w) return {};
  const QString className = QString::fromLatin1(w->metaObject()->className());
  for (const QWidget *holder = w; holder && !holder->isWindow(); holder = holder->parentWidget()) {
    if (holder->objectName().isEmpty()) continue;
    const qsizetype at = sameClassUnder(holder, className).indexOf(w);
    // The second QLineEdit under "row" inside "page" gives "row/page", "QLineEdit" and "1", one
    // per line.
    return namedChain(holder).join(QLatin1Char('/')) + QLatin1Char('\n') + className + QLatin1Char('\n') + QString::number(at);
  }
  return {};
}

QWidget *byFocusTrail(const QWidget *root, const QString &trail) {
  const QStringList parts = trail.split(QLatin1Char('\n'));
  if (!root || parts.size() != 3) return nullptr;
  const QStringList chain = parts[0].split(QLatin1Char('/'));
  const qsizetype at = parts[2].toLongLong();
  QList<QWidget *> holders = root->findChildren<QWidget *>(chain.first());
  // findChildren leaves out the root itself, which may be the named holder.
  if (root->objectName() == chain.first()) holders.prepend(const_cast<QWidget *>(root));
  for (QWidget *holder : holders) {
    if (namedChain(holder) != chain) continue;
    const QList<const QWidget *> controls = sameClassUnder(holder, parts[1]);
    // Holders can share the same chain; one whose control is missing or cannot take focus is
    // passed over for the next.
    if (at >= 0 && at < controls.size() && canTakeFocus(controls[at])) return const_cast<QWidget *>(controls[at]);
  }
  return nullptr;
}

}  // namespace cv
