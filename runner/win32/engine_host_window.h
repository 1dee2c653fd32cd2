// The runner's top-level window with the UI engine inside: once the window exists it builds the
// engine's view from the project, registers the native plug-ins, opens the host channel, gives
// every later sub-window engine its texture plug-ins, embeds the view, and pushes the engine with
// a watchdog until it has drawn its first frame.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "engine_host.h"
#include "logic/first_frame_watchdog.h"
#include "win32_window.h"

namespace cvrunner::win32 {

// The plug-ins of the top-level window's engine, in the order they are registered.
inline constexpr std::array<std::string_view, 11> kEnginePlugins = {
    "cv_file_drop",   "cv_multi_window", "cv_file_selector", "cv_mouse_cursor", "cv_gpu_texture", "cv_display_list",
    "cv_rgba_texture", "cv_deep_links",  "cv_link_opener",   "cv_window_control", "cv_window_bounds"};
// The plug-ins of every sub-window engine, in order: nothing else is registered there.
inline constexpr std::array<std::string_view, 2> kSubWindowPlugins = {"cv_rgba_texture", "cv_gpu_texture"};

// Answers the application's host channel: "bumpMouse" moves the system cursor by the delta it
// names and replies whether the cursor position could be read; anything else is not implemented.
HostMethodReply serveHostMethod(const std::string &method, const logic::HostValue &arguments);

// Nudges a view: one pixel wider and back, without moving it or changing the Z order, with a
// frame-changed notice. Nothing happens without a view.
void nudgeView(HWND view);

class EngineHostWindow : public Win32Window {
 public:
  EngineHostWindow(EngineLibrary &library, EngineProject project);
  ~EngineHostWindow() override;

  EngineHost *viewController() const { return controller_.get(); }
  const logic::FirstFrameWatchdog &watchdog() const { return watchdog_; }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool OnCreated() override;
  void OnDestroyed() override;

 private:
  void onWatchdogTick(HWND window);

  EngineLibrary &library_;
  EngineProject project_;
  std::unique_ptr<EngineHost> controller_;
  logic::FirstFrameWatchdog watchdog_;
};

}  // namespace cvrunner::win32
