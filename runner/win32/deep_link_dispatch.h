// How a later launch hands its arguments to the running main window (the deep-link plug-in's side
// of the one-main-window rule). The arguments may carry a password: they are never printed or
// logged on the way.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cvrunner::win32 {

class DeepLinkDispatch {
 public:
  virtual ~DeepLinkDispatch() = default;
  // Delivers `args` to the main window `running`; true when it took them.
  virtual bool dispatch(HWND running, const std::vector<std::string> &args) = 0;
};

// The Win32 transport: one WM_COPYDATA message (copy_data_hand_over.h).
class CopyDataDeepLinkDispatch : public DeepLinkDispatch {
 public:
  bool dispatch(HWND running, const std::vector<std::string> &args) override;
};

}  // namespace cvrunner::win32
