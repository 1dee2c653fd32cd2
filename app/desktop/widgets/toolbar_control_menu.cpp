// The toolbar's "Control Actions" menu: the entries of toolbarControls, computed anew each time the
// menu opens. The OS-password entry carries its own edit button; the block-input entry's label
// follows the peer's block state while the menu is open.
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "common/translate.h"
#include "common/widgets/toolbar_controls.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_slots.h"
#include "models/session_ffi.h"
#include "observable.h"

namespace {

// The closest menu that holds `w`.
QMenu *controlMenuOf(QWidget *w) {
  for (QWidget *p = w; p; p = p->parentWidget())
    if (auto *menu = qobject_cast<QMenu *>(p)) return menu;
  return nullptr;
}

// A row with the entry's label and its own small button (the OS password's edit icon). A press on
// the label runs the entry, a press on the button runs the button; either closes the menu.
QWidget *controlRowWithButton(const TTextMenu &e, std::weak_ptr<FFI> ffi) {
  auto *row = new QWidget;
  row->setObjectName(QStringLiteral("cvControlRow_") + e.key);
  auto *lay = new QHBoxLayout(row);
  // The label starts where the menu draws its other entries' labels: 14 for the check column
  // and 3 of the row's own inset.
  lay->setContentsMargins(17, 0, 4, 0);
  auto *label = new QPushButton(e.currentLabel());
  label->setObjectName(QStringLiteral("cvControlRowLabel"));
  label->setFlat(true);
  label->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 4px 0; }"));
  label->setEnabled(e.enabled());
  lay->addWidget(label, 1);
  auto *icon = new QToolButton;
  icon->setObjectName(QStringLiteral("cvControlRowIcon"));
  icon->setText(QString(QChar(0x270E)));  // a pencil
  icon->setAutoRaise(true);
  icon->setToolTip(e.trailingIcon->tooltip);
  lay->addWidget(icon);
  const auto run = [row, ffi](std::function<void()> action) {
    if (QMenu *menu = controlMenuOf(row)) menu->close();
    menuDismissCallback(ffi);
    if (action) action();
  };
  QObject::connect(label, &QPushButton::clicked, row, [run, action = e.onPressed] { run(action); });
  QObject::connect(icon, &QToolButton::clicked, row, [run, action = e.trailingIcon->onPressed] { run(action); });
  return row;
}

}  // namespace

QWidget *ToolbarSlots::controlMenu(const ToolbarSlotContext &c) {
  const QString tooltip = translate(c.ctx, QStringLiteral("Control Actions"));
  QPointer<cv::WindowContext> ctx(&c.ctx);
  const QString id = c.peerId;
  std::weak_ptr<FFI> weak = c.ffi;
  // The open menu's live label, replaced at each opening.
  auto liveLabel = std::make_shared<QMetaObject::Connection>();
  auto *button = new IconSubmenuButton(
      c.ffi,
      [ctx, id, weak, liveLabel](IconSubmenuButton &self) {
        std::vector<ToolbarMenuEntry> out;
        auto ffi = weak.lock();
        if (!ctx || !ffi) return out;
        QObject::disconnect(*liveLabel);
        for (const TTextMenu &e : toolbarControls(*ctx, id, ffi)) {
          if (e.divider) {
            out.push_back(MenuDivider());
            continue;
          }
          if (e.trailingIcon) {
            MenuWidgetRow row([e, weak] { return controlRowWithButton(e, weak); });
            row.objectName = QStringLiteral("cvControl_") + e.key;
            row.onPressed = e.enabled() ? e.onPressed : nullptr;
            out.push_back(std::move(row));
            continue;
          }
          ToolbarMenuButton entry(e.currentLabel(), e.onPressed);
          entry.objectName = QStringLiteral("cvControl_") + e.key;
          if (e.labelChanged && e.liveLabel) {
            QPointer<IconSubmenuButton> owner(&self);
            *liveLabel = QObject::connect(e.labelChanged, &cv::ObservableNotifier::changed, &self,
                                          [owner, name = entry.objectName, label = e.liveLabel] {
                                            if (!owner || !owner->menu()) return;
                                            if (auto *a = owner->menu()->findChild<QAction *>(name)) a->setText(label());
                                          });
          }
          out.push_back(std::move(entry));
        }
        return out;
      },
      tooltip, QStringLiteral("assets/actions.svg"));
  button->setObjectName(QStringLiteral("cvToolbar_control"));
  return button;
}
