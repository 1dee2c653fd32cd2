// Keeping the display awake: the facility behind the window's wake lock.
#pragma once

#include <memory>

namespace cv {

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Switches the keep-awake request on or off; returns whether the platform took it.
  virtual bool setEnabled(bool on) = 0;

  // The platform's facility (on Linux the desktop's screen-saver inhibition).
  static std::unique_ptr<KeepAwake> create();
};

}  // namespace cv
