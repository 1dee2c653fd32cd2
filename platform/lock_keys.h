// Which lock keys of the local keyboard are on, as the keyboard's indicators show them now.
#pragma once

namespace cv {

struct LockKeys {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

// Reads the indicators of the window system's keyboard (XKB on X11). All off when there is no
// display to ask.
LockKeys systemLockKeys();

}  // namespace cv
