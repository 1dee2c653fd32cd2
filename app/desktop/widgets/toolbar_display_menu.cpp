// The toolbar's "Display Settings" menu (desktop/widgets/display_menu.h).
#include "common/translate.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/toolbar_slots.h"

QWidget *ToolbarSlots::displayMenu(const ToolbarSlotContext &c) {
  // Each call makes a fresh state, so two buttons never share one.
  auto state = std::make_shared<DisplayMenuState>(c.peerId, c.ffi, c.setFullscreen);
  // The move gives up this function's reference; the state then lives only as long as the
  // receiving side keeps it.
  return makeDisplayMenuButton(translate(c.ctx, QStringLiteral("Display Settings")), std::move(state));
}
