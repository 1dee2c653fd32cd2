// Where the keys go when what had them is gone. A closed dialog or menu gives the keys back to what
// had them before it opened; when that went away meanwhile, or nothing had them, the toolkit hands
// them to the next widget of the window's tab order, whichever it is (in the main window the
// one-time password's refresh button, which the next Space then presses).
#pragma once

#include <QString>

class QWidget;

namespace cv {

// The widget of `window` that takes the keys then (the main window's ID field); null forgets it.
// A window without one keeps the toolkit's choice.
void setFallbackFocus(QWidget *window, QWidget *fallback);
// Whether `window` names a fallback (alive or not).
bool hasFallbackFocus(const QWidget *window);
// The fallback of `window` when it can take the keys now, else null.
QWidget *fallbackFocus(const QWidget *window);
// The fallback `window` names, whether or not it can take the keys now (it may lie on a hidden
// page), else null.
QWidget *namedFallbackFocus(const QWidget *window);

// A widget that holds the keys only for a while (a popup menu's barrier) names what had them before
// it took them (null: nothing). A dialog opened from it then gives them back there, not to the
// holder that is gone by then.
void setFocusHeldFor(QWidget *holder, QWidget *before);
// What the keys at `w` stand for: what the holder `w` lies in took them from, else `w` itself.
QWidget *focusBehindHolder(QWidget *w);

// Whether `w` can take the keys now: shown, enabled and taking focus at all.
bool canTakeFocus(const QWidget *w);

// Where a control stands in a page that is made anew (a settings tab built again from its stores):
// the name of the nearest named widget that holds it, its class and its place among the controls
// of that class under it. The same control of the new page is found by it (`byFocusTrail`), so the
// keys can go back to it instead of to whatever follows in the window's tab order. Empty without a
// named holder below the window.
QString focusTrail(const QWidget *w);
// The control of `root` at `trail` that can take the keys now, else null.
QWidget *byFocusTrail(const QWidget *root, const QString &trail);

}  // namespace cv
