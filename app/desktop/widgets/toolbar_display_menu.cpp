// The toolbar's "Display Settings" menu (desktop/widgets/display_menu.h).
#include "common/translate.h"
#include "desktop/widgets/custom_scale_menu_controls.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/toolbar_slots.h"

QWidget *ToolbarSlots::displayMenu(const ToolbarSlotContext &c) {
  auto state = std::make_shared<DisplayMenuState>(c.peerId, c.ffi, c.setFullscreen);
  // The row keeps its own state (a pending apply): it does not ask the menu to rebuild it.
  state->customScaleRow = [](const std::shared_ptr<FFI> &ffi, std::function<void()>, QWidget *parent) -> QWidget * {
    return new CustomScaleMenuControls(ffi, {}, parent);
  };
  return makeDisplayMenuButton(translate(c.ctx, QStringLiteral("Display Settings")), std::move(state));
}
