// The toolbar's "Control Actions" menu. Its entries are not built yet: the button opens a menu with one disabled
// entry.
#include "common/translate.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_slots.h"

QWidget *ToolbarSlots::controlMenu(const ToolbarSlotContext &c) {
  const QString tooltip = translate(c.ctx, QStringLiteral("Control Actions"));
  auto *button = new IconSubmenuButton(
      c.ffi, [tooltip](IconSubmenuButton &) { return std::vector<ToolbarMenuEntry>{ToolbarMenuButton(tooltip, nullptr)}; },
      tooltip, QStringLiteral("assets/actions.svg"));
  button->setObjectName(QStringLiteral("cvToolbar_control"));
  return button;
}
