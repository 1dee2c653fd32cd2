// Which lock keys of the local keyboard are on, as the keyboard's indicators show them now.
#pragma once

#include <optional>

namespace cv {

struct LockKeys {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

// The indicators of the window system's keyboard (XKB on X11) as of the last change the window
// system has reported: one request when first called, none per reading after that. All off when
// there is no display to ask.
LockKeys systemLockKeys();

// Whether the window system holds the key with this native scan code down right now (one round
// trip to the X server). An auto-repeating key stays down through the release/press pairs the
// server sends, so a release whose key is still held is half of such a pair. Nothing when the
// window system cannot be asked (not X11, no display).
std::optional<bool> systemKeyHeldDown(unsigned nativeScanCode);

// Asks the window system to report a held key's auto-repeat to the toolkit's own connection as
// further presses with no release in between (XKB's detectable auto-repeat), for as long as at
// least one caller holds the request; the last release turns it off again. Every key release the
// toolkit then delivers is a real one. Only on X11 with XKB; call on the GUI thread.
void holdDetectableAutoRepeat();
void releaseDetectableAutoRepeat();
// Whether the toolkit's connection gets auto-repeat as presses alone right now.
bool detectableAutoRepeatOn();

}  // namespace cv
