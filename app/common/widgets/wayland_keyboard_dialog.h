// The warning dialog shown before text is typed on a Wayland peer: it explains why keyboard input
// needs consent, links to the help page and asks to enable input, optionally for good.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class FFI;
class WaylandKeyboardConsent;

// Opens the dialog in the session's dialog manager (the mask and Back do not close it) and returns
// at once; `onConfirmed` runs only after consent. Returns the dialog's steps (for tests), or null
// when the session is gone.
std::shared_ptr<WaylandKeyboardConsent> showWaylandKeyboardInputWarningDialog(const std::shared_ptr<FFI> &ffi,
                                                                              const QString &peerId,
                                                                              std::function<QCoro::Task<>()> onConfirmed);
