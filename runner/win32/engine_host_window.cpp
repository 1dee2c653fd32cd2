/*
 * Builds the engine view when the top-level window is created and drives it to its first frame.
 * OnCreated sets up the controller and starts a timer; HandleMessage offers messages to the engine
 * first, then routes the timer's ticks to onWatchdogTick, which carries out the step `watchdog_`
 * picks. The engine's next-frame callback reports back to `watchdog_`. `controller_` is null
 * before creation and after OnDestroyed, so the message path tests it.
 */
#include "engine_host_window.h"

namespace cvrunner::win32 {

namespace {
using Watchdog = logic::FirstFrameWatchdog;
constexpr UINT_PTR kWatchdogTimer = Watchdog::kTimerId;
}  // namespace

HostMethodReply serveHostMethod(const std::string &method, const logic::HostValue &arguments) {
  if (method != logic::kBumpMouseMethod) return std::nullopt;
  const logic::MouseDelta delta = logic::bumpMouseDelta(arguments);
  POINT position{};
  if (!GetCursorPos(&position)) return logic::HostValue(false);
  SetCursorPos(position.x + delta.dx, position.y + delta.dy);
  return logic::HostValue(true);
}

void nudgeView(HWND view) {
  if (!view) return;
  RECT frame{};
  GetWindowRect(view, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  constexpr UINT kFlags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED;
  // An 800 pixel wide view goes to 801 and back to 800, so it gets two real size changes and ends
  // as it began.
  SetWindowPos(view, nullptr, 0, 0, width + 1, height, kFlags);
  SetWindowPos(view, nullptr, 0, 0, width, height, kFlags);
}

EngineHostWindow::EngineHostWindow(EngineLibrary &library, EngineProject project)
    : library_(library), project_(std::move(project)) {}

// Members are destroyed in reverse order, `watchdog_` before `controller_`; resetting here shuts
// the engine down while the `watchdog_` its frame callback uses still exists.
EngineHostWindow::~EngineHostWindow() { controller_.reset(); }

bool EngineHostWindow::OnCreated() {
  if (!Win32Window::OnCreated()) return false;
  const RECT frame = GetClientArea();
  // Without this, a repeated creation would build the new engine before the assignment released
  // the old one.
  controller_.reset();
  controller_ = library_.createViewController(frame.right - frame.left, frame.bottom - frame.top, project_);
  if (!controller_ || !controller_->hasEngine() || !controller_->viewWindow()) return false;
  for (std::string_view plugin : kEnginePlugins) controller_->registerPlugin(plugin);
  controller_->openMethodChannel(logic::kHostChannel, &serveHostMethod);
  controller_->setSubWindowCreatedCallback([](EngineHost &subWindow) {
    for (std::string_view plugin : kSubWindowPlugins) subWindow.registerPlugin(plugin);
  });
  AttachContent(controller_->viewWindow());
  controller_->setNextFrameCallback([this] { watchdog_.firstFrame(); });
  SetTimer(GetHandle(), kWatchdogTimer, Watchdog::kPeriodMs, nullptr);
  return true;
}

void EngineHostWindow::OnDestroyed() {
  if (GetHandle()) KillTimer(GetHandle(), kWatchdogTimer);
  controller_.reset();
}

LRESULT EngineHostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (controller_) {
    // A result from the engine ends handling here, so neither the switch nor the base class sees
    // that message.
    if (const auto result = controller_->handleTopLevelMessage(window, message, wparam, lparam)) return *result;
  }
  switch (message) {
    case WM_FONTCHANGE:
      if (controller_) controller_->reloadSystemFonts();
      break;
    case WM_SHOWWINDOW:
      if (wparam && watchdog_.shown(controller_ != nullptr)) SetTimer(window, kWatchdogTimer, Watchdog::kPeriodMs, nullptr);
      break;
    case WM_TIMER:
      if (wparam == kWatchdogTimer) {
        onWatchdogTick(window);
        return 0;
      }
      break;
    default: break;
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void EngineHostWindow::onWatchdogTick(HWND window) {
  // The redraw and nudge branches use `controller_` unchecked, so they rely on `tick` not choosing
  // them when it is told there is no controller.
  switch (watchdog_.tick(controller_ != nullptr)) {
    case Watchdog::Step::Redraw: controller_->forceRedraw(); return;
    case Watchdog::Step::Nudge: nudgeView(controller_->viewWindow()); return;
    case Watchdog::Step::NudgeAndStop:
      nudgeView(controller_->viewWindow());
      KillTimer(window, kWatchdogTimer);
      return;
    case Watchdog::Step::GiveUp:
      OutputDebugStringA("corvane: UI window did not render its first frame, giving up.\n");
      KillTimer(window, kWatchdogTimer);
      return;
    case Watchdog::Step::Stop: KillTimer(window, kWatchdogTimer); return;
  }
}

}  // namespace cvrunner::win32
