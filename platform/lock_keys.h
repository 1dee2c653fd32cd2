// Which lock keys of the local keyboard are on, as the keyboard's indicators show them now.
#pragma once

#include <optional>

namespace cv {

struct LockKeys {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

// Reads the indicators of the window system's keyboard (XKB on X11). All off when there is no
// display to ask.
LockKeys systemLockKeys();

// Whether the window system holds the key with this native scan code down right now (one round
// trip to the X server). An auto-repeating key stays down through the release/press pairs the
// server sends, so a release whose key is still held is half of such a pair. Nothing when the
// window system cannot be asked (not X11, no display).
std::optional<bool> systemKeyHeldDown(unsigned nativeScanCode);

}  // namespace cv
