// The toolbar's "Keyboard Settings" menu (remote-control sessions): keyboard modes, the local
// keyboard type for Mac peers, input sources, view mode and own cursor, the keyboard and mouse
// toggles, the trackpad speed and the Android keys. The button is there only while the peer grants
// the keyboard, and follows the grant live.
#include <QHBoxLayout>
#include <QPointer>

#include "common/translate.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/toolbar_keyboard.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_slots.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "models/session_toolbar_dialogs.h"
#include "utils/task_helpers.h"

namespace {

// "Show my cursor" and "Trackpad speed" stand in under what they depend on.
constexpr int kKeyboardMenuIndent = 26;

// The keyboard modes come from the core: a menu opens with the section empty and fills it in when
// the answer arrives (the next opening asks again).
struct KeyboardModeSection {
  bool loading = false;
  std::optional<std::vector<TRadioMenu>> ready;
};

// Every radio of this menu closes it when chosen.
ToolbarMenuEntry keyboardRadioEntry(const TRadioMenu &r) {
  std::function<void(const QVariant &)> selected;
  if (r.onChanged) selected = [cb = r.onChanged](const QVariant &v) { cb(v.toString()); };
  RdoMenuButton entry(r.child, r.value, r.groupValue, selected, true);
  entry.objectName = QStringLiteral("cvKeyboard_") + r.value;
  return entry;
}

ToolbarMenuEntry keyboardToggleEntry(const TToggleMenu &t) {
  std::function<void(bool)> changed;
  if (t.onChanged) changed = [cb = t.onChanged](bool v) { cb(v); };
  CkbMenuButton entry(t.child, t.value, changed);
  entry.objectName = QStringLiteral("cvKeyboard_") + t.child;
  return entry;
}

std::vector<ToolbarMenuEntry> keyboardMenuEntries(IconSubmenuButton &button, const std::shared_ptr<FFI> &ffi,
                                                  const std::shared_ptr<KeyboardModeSection> &modes) {
  std::vector<ToolbarMenuEntry> out;
  cv::WindowContext &ctx = ffi->context();
  FfiModel *model = ffi->ffiModel();
  const PeerInfo *info = model->peerInfo();
  const bool viewOnly = model->viewOnly;
  const QString platform = info ? info->platform : QString();

  // 1. Keyboard modes.
  if (modes->ready) {
    for (const TRadioMenu &r : *modes->ready) out.push_back(keyboardRadioEntry(r));
    modes->ready.reset();
  } else if (!modes->loading) {
    modes->loading = true;
    QPointer<IconSubmenuButton> owner(&button);
    spawnLogged(
        [](std::shared_ptr<FFI> ffi, std::shared_ptr<KeyboardModeSection> modes,
           QPointer<IconSubmenuButton> owner) -> QCoro::Task<> {
          std::vector<TRadioMenu> radios;
          try {
            radios = co_await keyboardModeRadios(ffi);
          } catch (...) {
            modes->loading = false;
            throw;
          }
          modes->loading = false;
          modes->ready = std::move(radios);
          if (owner) owner->rebuild();
        }(ffi, modes, owner),
        QStringLiteral("keyboard modes"));
  }
  // 2. The local keyboard type for a Mac peer.
  const QString local = getLocalPlatformForKBLayoutType(platform);
  if (!local.isEmpty()) {
    if (KBLayoutType::of(ctx).value().isEmpty()) {
      try {
        KBLayoutType::of(ctx).set(PlatformFFI::of(ctx).bind().getLocalKbLayoutType());
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("Failed to read the local keyboard type: ") + QString::fromUtf8(e.what()));
      }
    }
    out.push_back(MenuDivider());
    std::function<void()> open;
    if (!viewOnly) {
      std::weak_ptr<FFI> weak = ffi;
      open = [weak, local] {
        if (auto f = weak.lock()) showKBLayoutTypeChooser(f->context(), local, sessionDialogs(*f));
      };
    }
    ToolbarMenuButton entry(translate(ctx, QStringLiteral("Local keyboard type")) + QStringLiteral(": ") +
                                KBLayoutType::of(ctx).value(),
                            open, toolbarIcon(QStringLiteral("assets/settings.svg"), Qt::gray, 16));
    entry.objectName = QStringLiteral("cvKeyboard_LocalKeyboardType");
    out.push_back(std::move(entry));
  }
  // 3. Input sources.
  if (const auto sources = inputSourceRadios(ffi)) {
    out.push_back(MenuDivider());
    for (const TRadioMenu &r : *sources) out.push_back(keyboardRadioEntry(r));
  }
  // 4-6. View mode and own cursor.
  out.push_back(MenuDivider());
  out.push_back(keyboardToggleEntry(viewModeToggle(ffi)));
  if (showMyCursorOffered(platform)) {
    ToolbarMenuEntry cursor = keyboardToggleEntry(showMyCursorToggle(ffi));
    cursor.indent = kKeyboardMenuIndent;
    out.push_back(std::move(cursor));
  }
  // 7-8. Keyboard and mouse toggles.
  out.push_back(MenuDivider());
  const auto toggles = toolbarKeyboardToggles(ffi);
  for (const TToggleMenu &t : toggles) out.push_back(keyboardToggleEntry(t));
  if (!toggles.empty()) out.push_back(MenuDivider());
  // 9. Trackpad speed.
  if (model->keyboard()) {
    std::function<void()> open;
    if (!viewOnly) {
      std::weak_ptr<FFI> weak = ffi;
      open = [weak] {
        if (auto f = weak.lock()) SessionToolbarDialogs::of(f->context()).trackpadSpeedDialog(f);
      };
    }
    ToolbarMenuButton entry(translate(ctx, QStringLiteral("Trackpad speed")), open);
    entry.objectName = QStringLiteral("cvKeyboard_TrackpadSpeed");
    entry.indent = kKeyboardMenuIndent;
    out.push_back(std::move(entry));
  }
  // 10. Android keys.
  const auto keys = androidKeyActions(ffi);
  if (!keys.empty()) {
    out.push_back(MenuDivider());
    for (const ToolbarKeyAction &k : keys) {
      ToolbarMenuButton entry(translate(ctx, k.key), k.onPressed);
      entry.objectName = QStringLiteral("cvKeyboard_") + k.key;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace

QWidget *ToolbarSlots::keyboardMenu(const ToolbarSlotContext &c) {
  const QString tooltip = translate(c.ctx, QStringLiteral("Keyboard Settings"));
  std::weak_ptr<FFI> weak = c.ffi;
  auto modes = std::make_shared<KeyboardModeSection>();
  auto *button = new IconSubmenuButton(
      c.ffi,
      [weak, modes](IconSubmenuButton &self) {
        auto ffi = weak.lock();
        return ffi ? keyboardMenuEntries(self, ffi, modes) : std::vector<ToolbarMenuEntry>{};
      },
      tooltip, QStringLiteral("assets/keyboard_mouse.svg"));
  button->setObjectName(QStringLiteral("cvToolbar_keyboard"));
  // The holder takes no room while the peer denies the keyboard.
  auto *holder = new QWidget;
  holder->setObjectName(QStringLiteral("cvToolbar_keyboardHolder"));
  auto *lay = new QHBoxLayout(holder);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(button);
  QPointer<QWidget> h(holder);
  const auto follow = [h, weak] {
    auto ffi = weak.lock();
    // Only once placed: showing a widget without a parent would open a window of its own.
    if (h && ffi && h->parentWidget()) h->setVisible(ffi->ffiModel()->keyboard());
  };
  if (c.ffi) {
    QObject::connect(c.ffi->ffiModel(), &FfiModel::changed, holder, follow);
    if (!c.ffi->ffiModel()->keyboard()) holder->hide();
  }
  return holder;
}
