// The toolbar's display switchers: the main toolbar's next-display button, the monitor menu and
// the collapsed handle's switcher. Not built yet: nothing is placed.
#include "desktop/widgets/toolbar_slots.h"

QWidget *ToolbarSlots::mainMonitorSwitchButton(const ToolbarSlotContext &) { return nullptr; }

QWidget *ToolbarSlots::monitorMenu(const ToolbarSlotContext &) { return nullptr; }

QWidget *ToolbarSlots::collapsedMonitorSwitcher(const ToolbarSlotContext &) { return nullptr; }
