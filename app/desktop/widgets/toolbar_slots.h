// The places of the session toolbar that the display, monitor, control and keyboard menus fill.
// Each builder makes its item's view for one toolbar build (the toolbar rebuilds its items when
// the docking edge, the displays or the privacy mode change) or answers null to place nothing.
// Each lives in a source file of its own (toolbar_<name>_menu.cpp).
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "models/toolbar_docking.h"

class FFI;
class QWidget;
class ToolbarState;

namespace cv {
class WindowContext;
}

struct ToolbarSlotContext {
  cv::WindowContext &ctx;
  QString peerId;
  std::shared_ptr<FFI> ffi;
  ToolbarEdge edge = ToolbarEdge::top;
  // Puts the window into or out of full screen.
  std::function<void(bool)> setFullscreen;
  // The toolbar's state of this tab.
  ToolbarState *state = nullptr;
};

namespace ToolbarSlots {
// The button that steps to the next display (placed with several displays, the privacy rule
// allowing and "allow-monitor-switch-main-toolbar" on).
QWidget *mainMonitorSwitchButton(const ToolbarSlotContext &c);
// The display chooser (placed with two displays or more and the privacy rule allowing).
QWidget *monitorMenu(const ToolbarSlotContext &c);
// The "Control Actions" menu.
QWidget *controlMenu(const ToolbarSlotContext &c);
// The "Display Settings" menu.
QWidget *displayMenu(const ToolbarSlotContext &c);
// The "Keyboard Settings" menu (remote-control sessions only).
QWidget *keyboardMenu(const ToolbarSlotContext &c);
// The small display switcher in the handle of a collapsed toolbar (null: none).
QWidget *collapsedMonitorSwitcher(const ToolbarSlotContext &c);
}  // namespace ToolbarSlots
