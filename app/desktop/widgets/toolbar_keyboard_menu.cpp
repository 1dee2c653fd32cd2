// The toolbar's "Keyboard Settings" menu. Its entries are not built yet: the button opens a menu with one disabled
// entry.
#include "common/translate.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_slots.h"

QWidget *ToolbarSlots::keyboardMenu(const ToolbarSlotContext &c) {
  const QString tooltip = translate(c.ctx, QStringLiteral("Keyboard Settings"));
  auto *button = new IconSubmenuButton(
      c.ffi, [tooltip](IconSubmenuButton &) { return std::vector<ToolbarMenuEntry>{ToolbarMenuButton(tooltip, nullptr)}; },
      tooltip, QStringLiteral("assets/keyboard.svg"));
  button->setObjectName(QStringLiteral("cvToolbar_keyboard"));
  return button;
}
