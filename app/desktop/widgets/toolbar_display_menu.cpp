// The toolbar's "Display Settings" menu: the Display menu's rows (desktop/widgets/display_menu.h)
// shown through the toolbar's menu kit. The rows are built asynchronously from the core; the
// button shows the last rows built and refreshes them when it opens and whenever a row asks.
#include <QPointer>

#include "common/translate.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_slots.h"
#include "models/task_helpers.h"

namespace {

std::vector<ToolbarMenuEntry> kitEntries(const std::vector<ToolbarMenuRow> &rows) {
  std::vector<ToolbarMenuEntry> out;
  for (const ToolbarMenuRow &row : rows) {
    switch (row.kind) {
      case ToolbarMenuRow::Kind::check:
        out.push_back(CkbMenuButton(row.label, row.checked, row.enabled ? row.onToggled : nullptr));
        break;
      case ToolbarMenuRow::Kind::radio: {
        std::function<void(const QVariant &)> chosen;
        if (row.enabled && row.onPressed) chosen = [f = row.onPressed](const QVariant &) { f(); };
        out.push_back(RdoMenuButton(row.label, QVariant(true), QVariant(row.checked), chosen, row.closesMenu));
        break;
      }
      case ToolbarMenuRow::Kind::action:
        out.push_back(ToolbarMenuButton(row.label, row.enabled ? row.onPressed : nullptr));
        break;
      case ToolbarMenuRow::Kind::submenu:
        out.push_back(SubmenuButton(row.label, kitEntries(row.children)));
        break;
      case ToolbarMenuRow::Kind::divider:
        out.push_back(MenuDivider());
        break;
      case ToolbarMenuRow::Kind::widget:
        out.push_back(MenuWidgetRow([make = row.widget] { return make ? make(nullptr) : nullptr; }));
        break;
    }
  }
  return out;
}

// The rows last built, and whether the button's next read takes them as they are.
struct DisplayMenuRows {
  std::vector<ToolbarMenuEntry> entries;
  bool fresh = false;
  int generation = 0;
};

QCoro::Task<> fillDisplayMenu(std::shared_ptr<DisplayMenuState> state, std::shared_ptr<DisplayMenuRows> rows,
                              QPointer<IconSubmenuButton> button) {
  const int generation = ++rows->generation;
  auto built = co_await state->rows(button ? button->window() : nullptr);
  if (!button || generation != rows->generation) co_return;
  rows->entries = kitEntries(built);
  if (!button->menuOpen()) co_return;  // kept for the next opening
  rows->fresh = true;
  button->rebuild();
}

}  // namespace

QWidget *ToolbarSlots::displayMenu(const ToolbarSlotContext &c) {
  const QString tooltip = translate(c.ctx, QStringLiteral("Display Settings"));
  auto state = std::make_shared<DisplayMenuState>(c.peerId, c.ffi, c.setFullscreen);
  auto rows = std::make_shared<DisplayMenuRows>();
  auto *button = new IconSubmenuButton(
      c.ffi,
      [state, rows](IconSubmenuButton &b) {
        if (rows->fresh) {
          rows->fresh = false;
        } else {
          // Opening: show what was built last and build afresh.
          spawnLogged(fillDisplayMenu(state, rows, &b), QStringLiteral("Display menu"));
        }
        return rows->entries;
      },
      tooltip, QStringLiteral("assets/display.svg"));
  button->setObjectName(QStringLiteral("cvToolbar_display"));
  QPointer<IconSubmenuButton> guard(button);
  state->rebuild = [state = std::weak_ptr<DisplayMenuState>(state), rows, guard] {
    if (auto s = state.lock(); s && guard) spawnLogged(fillDisplayMenu(s, rows, guard), QStringLiteral("Display menu"));
  };
  // Built once ahead, so the first opening has rows at once.
  spawnLogged(fillDisplayMenu(state, rows, guard), QStringLiteral("Display menu"));
  return button;
}
