// The toolbar's display switchers: the main toolbar's next-display button, the monitor menu and
// the collapsed handle's switcher (desktop/widgets/monitor_menu.h).
#include "desktop/widgets/monitor_menu.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_slots.h"
#include "models/session_ffi.h"
#include "window_context.h"

namespace {

MonitorColors toolbarMonitorColors() {
  return MonitorColors{ToolbarTheme::accent, ToolbarTheme::inactiveColor, ToolbarTheme::hoverInactiveColor};
}

ToolbarEdgeSide sideOf(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::right: return ToolbarEdgeSide::right;
    case ToolbarEdge::bottom: return ToolbarEdgeSide::bottom;
    case ToolbarEdge::left: return ToolbarEdgeSide::left;
    default: return ToolbarEdgeSide::top;
  }
}

// The collapsed handle is given no session: the tab's session is the one registered under its peer.
std::shared_ptr<FFI> sessionOf(const ToolbarSlotContext &c) {
  return c.ffi ? c.ffi : c.ctx.registry().find<FFI>(c.peerId);
}

}  // namespace

QWidget *ToolbarSlots::mainMonitorSwitchButton(const ToolbarSlotContext &c) {
  auto ffi = sessionOf(c);
  return ffi ? new MainMonitorSwitchButton(c.peerId, ffi, toolbarMonitorColors()) : nullptr;
}

QWidget *ToolbarSlots::monitorMenu(const ToolbarSlotContext &c) {
  auto ffi = sessionOf(c);
  return ffi ? new MonitorMenu(c.peerId, ffi, sideOf(c.edge), toolbarMonitorColors()) : nullptr;
}

QWidget *ToolbarSlots::collapsedMonitorSwitcher(const ToolbarSlotContext &c) {
  auto ffi = sessionOf(c);
  return ffi ? new MinimizedMonitorSwitchButton(c.peerId, ffi, toolbarMonitorColors()) : nullptr;
}
