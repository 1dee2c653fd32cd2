/*
 * Builds the rows and actions of the session's keyboard menu from the peer's details, the models
 * and the core, and carries a choice back to them. Row values are snapshots taken while the rows
 * are built. Row callbacks hold the session weakly and do nothing once it is gone, and rows that
 * can't be changed are returned without a callback. Boolean session options are flipped in the
 * core, not set, so the view-mode and cursor changes read the option back before they update the
 * model.
 */
#include "common/widgets/toolbar_keyboard.h"

#include <QPointer>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include "common/core_helpers.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// An exception from the comparison is logged and counts as "too old", so the caller withholds the
// feature and the rest of the menu is still built.
bool keyboardMenuAtLeast(cv::WindowContext &ctx, const QString &version, const char *least) {
  try {
    return versionCmp(ctx, version, QString::fromLatin1(least)) >= 0;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to compare versions: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

// The reference is borrowed from the session's context. The coroutines below ask for it again
// after each resume and don't keep it across a suspension.
CorvaneImpl &keyboardMenuBind(const std::shared_ptr<FFI> &ffi) { return PlatformFFI::of(ffi->context()).bind(); }

// Empty while the session has no peer info. An empty platform equals none of the names tested
// below, so the platform-bound rows stay out until the info is there.
QString keyboardMenuPlatform(const std::shared_ptr<FFI> &ffi) {
  const PeerInfo *info = ffi->ffiModel()->peerInfo();
  return info ? info->platform : QString();
}

QString keyboardMenuVersion(const std::shared_ptr<FFI> &ffi) {
  const PeerInfo *info = ffi->ffiModel()->peerInfo();
  return info ? info->version : QString();
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The list's order is the menu order, and the keys are compared literally with "map" and
// "translate" below.
const QList<InputModeMenu> &inputModeMenus() {
  static const QList<InputModeMenu> modes{{QStringLiteral("legacy"), QStringLiteral("Legacy mode")},
                                          {QStringLiteral("map"), QStringLiteral("Map mode")},
                                          {QStringLiteral("translate"), QStringLiteral("Translate mode")}};
  return modes;
}

// The three filters add up, so the result can be empty. With "Input source 2", a Wayland peer and
// only "legacy" supported, `only` becomes "legacy"; the loop then drops "map" and "translate" for
// not being `only`, and "legacy" for not being "map".
QStringList keyboardModesOffered(const QString &inputSource, bool waylandPeer,
                                 const std::function<bool(const QString &mode)> &supported) {
  // Unset means no restriction by input source. It stays unset for other sources, and also when
  // neither "map" nor "legacy" is supported.
  std::optional<QString> only;
  if (inputSource == QLatin1String("Input source 2")) {
    if (supported(QStringLiteral("map")))
      only = QStringLiteral("map");
    else if (supported(QStringLiteral("legacy")))
      only = QStringLiteral("legacy");
  }
  QStringList out;
  for (const InputModeMenu &m : inputModeMenus()) {
    if (only && m.key != *only) continue;
    if (!supported(m.key)) continue;
    if (waylandPeer && m.key != QLatin1String("map")) continue;
    out << m.key;
  }
  return out;
}

// The session is taken by value so that the coroutine's frame owns it while the core call is
// pending; a reference could dangle once the caller returned. A null session gives an empty list.
QCoro::Task<std::vector<TRadioMenu>> keyboardModeRadios(std::shared_ptr<FFI> ffi) {
  std::vector<TRadioMenu> out;
  if (!ffi) co_return out;
  std::weak_ptr<FFI> weak = ffi;
  const auto current = co_await keyboardMenuBind(ffi).sessionGetKeyboardMode(ffi->sessionId);
  ffi = weak.lock();
  if (!ffi) co_return out;
  cv::WindowContext &ctx = ffi->context();
  const QString mode = current.value_or(QStringLiteral("legacy"));
  const PeerInfo *info = ffi->ffiModel()->peerInfo();
  const bool wayland = info && info->isWayland();
  const QUuid sid = ffi->sessionId;
  // The predicate captures locals by reference, which works because keyboardModesOffered calls it
  // before returning and doesn't keep it.
  const QStringList offered = keyboardModesOffered(StateGlobal::instance(ctx).getInputSource(), wayland,
                                                   [&](const QString &m) {
                                                     return keyboardMenuBind(ffi).sessionIsKeyboardModeSupported(sid, m);
                                                   });
  const bool viewOnly = ffi->ffiModel()->viewOnly;
  for (const InputModeMenu &m : inputModeMenus()) {
    // Walking the full list and filtering by the offer keeps the menu order and gives access to
    // the labels, which the offer doesn't carry.
    if (!offered.contains(m.key)) continue;
    TRadioMenu r;
    r.child = translate(ctx, m.label);
    if (m.key == QLatin1String("translate")) r.child += QStringLiteral(" beta");
    r.value = m.key;
    // Each row gets the same group value, and the row whose own value equals it is the current
    // one. If the core holds "legacy" while only "map" is offered, no row matches.
    r.groupValue = mode;
    if (!viewOnly)
      r.onChanged = [weak](std::optional<QString> chosen) {
        if (!chosen) return;
        // The coroutine lambda captures nothing and takes its data as arguments, because arguments
        // are copied into the coroutine frame. The lambda object itself is a temporary that is
        // gone at the end of this statement, so captures would dangle after the first suspension.
        spawnLogged(
            [](std::weak_ptr<FFI> weak, QString v) -> QCoro::Task<> {
              auto f = weak.lock();
              if (!f) co_return;
              co_await keyboardMenuBind(f).sessionSetKeyboardMode(f->sessionId, v);
              if (auto alive = weak.lock()) co_await alive->inputModel()->updateKeyboardMode();
            }(weak, *chosen),
            QStringLiteral("session_set_keyboard_mode"));
      };
    out.push_back(std::move(r));
  }
  co_return out;
}

// One malformed entry rejects the whole list, so a menu never shows part of it. Elements after the
// second in an entry are ignored: ["a","b","c"] is read as value "a" and label "b".
std::optional<QList<QPair<QString, QString>>> parseInputSources(cv::WindowContext &, const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  nlohmann::json doc;
  try {
    doc = parseBoundedJson(text.toStdString());
    // Thrown into the handler below, so that valid JSON of the wrong shape is logged and rejected
    // in the same way as broken JSON.
    if (!doc.is_array()) throw std::runtime_error("not a list");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  QList<QPair<QString, QString>> out;
  for (const auto &pair : doc) {
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) {
      cv::log(QStringLiteral("Failed to decode ") + text + QStringLiteral(", an entry is not a pair of texts"));
      return std::nullopt;
    }
    out.append({QString::fromStdString(pair[0].get<std::string>()), QString::fromStdString(pair[1].get<std::string>())});
  }
  if (out.size() < 2) return std::nullopt;
  return out;
}

// A failed read and an unusable list both give none, so the caller has a single case to handle.
// The core's answer is parsed anew on each call.
std::optional<std::vector<TRadioMenu>> inputSourceRadios(const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return std::nullopt;
  cv::WindowContext &ctx = ffi->context();
  QString text;
  try {
    text = keyboardMenuBind(ffi).mainSupportedInputSource();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the input sources: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
  const auto pairs = parseInputSources(ctx, text);
  if (!pairs) return std::nullopt;
  const QString current = StateGlobal::instance(ctx).getInputSource();
  const bool viewOnly = ffi->ffiModel()->viewOnly;
  std::weak_ptr<FFI> weak = ffi;
  std::vector<TRadioMenu> out;
  for (const auto &[value, label] : *pairs) {
    TRadioMenu r;
    r.child = translate(ctx, label);
    r.value = value;
    r.groupValue = current;
    if (!viewOnly)
      r.onChanged = [weak](std::optional<QString> chosen) {
        if (!chosen) return;
        spawnLogged(
            [](std::weak_ptr<FFI> weak, QString v) -> QCoro::Task<> {
              auto f = weak.lock();
              if (!f) co_return;
              // The order matters. The modes on offer depend on the input source, so the source is
              // changed first, then the keyboard mode is checked, and only then does the input
              // model reload its mode.
              co_await StateGlobal::instance(f->context()).setInputSource(f->sessionId, v);
              if (!(f = weak.lock())) co_return;
              co_await f->ffiModel()->checkDesktopKeyboardMode();
              if (!(f = weak.lock())) co_return;
              co_await f->inputModel()->updateKeyboardMode();
            }(weak, *chosen),
            QStringLiteral("input source"));
      };
    out.push_back(std::move(r));
  }
  return out;
}

// `value` is the state the user asked for, but it is not sent: the core only flips the option. It
// serves as the fallback when the option can't be read back, otherwise the core's answer goes into
// the model. The cursor option is read again too, so the model follows what the core holds after
// the flip.
QCoro::Task<> changeViewMode(std::shared_ptr<FFI> ffi, bool value) {
  if (!ffi) co_return;
  std::weak_ptr<FFI> weak = ffi;
  const QUuid sid = ffi->sessionId;
  const QString id = ffi->id;
  co_await keyboardMenuBind(ffi).sessionToggleOption(sid, QStringLiteral("view-only"));
  if (!(ffi = weak.lock())) co_return;
  const auto viewOnly = co_await keyboardMenuBind(ffi).sessionGetToggleOption(sid, QStringLiteral("view-only"));
  if (!(ffi = weak.lock())) co_return;
  ffi->ffiModel()->setViewOnly(id, viewOnly.value_or(value));
  const auto cursor = co_await keyboardMenuBind(ffi).sessionGetToggleOption(sid, QStringLiteral("show-my-cursor"));
  if (!(ffi = weak.lock())) co_return;
  ffi->ffiModel()->setShowMyCursor(cursor.value_or(value));
}

// Turning the cursor on may flip two options, turning it off only one: view mode then stays as it
// is. Asking for true with view mode off ends with both on, provided the core reports both flips.
QCoro::Task<> changeShowMyCursor(std::shared_ptr<FFI> ffi, bool value) {
  if (!ffi) co_return;
  std::weak_ptr<FFI> weak = ffi;
  const QUuid sid = ffi->sessionId;
  const QString id = ffi->id;
  co_await keyboardMenuBind(ffi).sessionToggleOption(sid, QStringLiteral("show-my-cursor"));
  if (!(ffi = weak.lock())) co_return;
  const bool cursor = (co_await keyboardMenuBind(ffi).sessionGetToggleOption(sid, QStringLiteral("show-my-cursor"))).value_or(value);
  if (!(ffi = weak.lock())) co_return;
  ffi->ffiModel()->setShowMyCursor(cursor);
  // Showing one's own cursor means watching: the session goes to view mode.
  if (!cursor || ffi->ffiModel()->viewOnly) co_return;
  // Reached only with the cursor shown and view mode off. Since the call flips the option, running
  // it with view mode already on would switch that mode off.
  co_await keyboardMenuBind(ffi).sessionToggleOption(sid, QStringLiteral("view-only"));
  if (!(ffi = weak.lock())) co_return;
  const bool viewOnly = (co_await keyboardMenuBind(ffi).sessionGetToggleOption(sid, QStringLiteral("view-only"))).value_or(value);
  if (!(ffi = weak.lock())) co_return;
  ffi->ffiModel()->setViewOnly(id, viewOnly);
}

TToggleMenu viewModeToggle(const std::shared_ptr<FFI> &ffi) {
  TToggleMenu t;
  if (!ffi) return t;
  cv::WindowContext &ctx = ffi->context();
  t.child = translate(ctx, QStringLiteral("View Mode"));
  t.value = ffi->ffiModel()->viewOnly;
  if (keyboardMenuAtLeast(ctx, keyboardMenuVersion(ffi), "1.2.0") && ffi->ffiModel()->keyboard()) {
    std::weak_ptr<FFI> weak = ffi;
    t.onChanged = [weak](std::optional<bool> v) {
      // The lock may give null when the session has ended; changeViewMode returns at once for
      // that.
      if (v) spawnLogged(changeViewMode(weak.lock(), *v), QStringLiteral("View Mode"));
    };
  }
  return t;
}

// An exact, case-sensitive match, so an unknown or empty platform is refused, as is "Android".
bool showMyCursorOffered(const QString &platform) {
  return platform == QLatin1String("Windows") || platform == QLatin1String("Mac OS") || platform == QLatin1String("Linux");
}

// Neither the platform nor the version is looked at here; showMyCursorOffered is the separate test
// for whether the row belongs in the menu.
TToggleMenu showMyCursorToggle(const std::shared_ptr<FFI> &ffi) {
  TToggleMenu t;
  if (!ffi) return t;
  t.child = translate(ffi->context(), QStringLiteral("Show my cursor"));
  t.value = ffi->ffiModel()->showMyCursor;
  std::weak_ptr<FFI> weak = ffi;
  t.onChanged = [weak](std::optional<bool> v) {
    if (v) spawnLogged(changeShowMyCursor(weak.lock(), *v), QStringLiteral("Show my cursor"));
  };
  return t;
}

// In view-only mode the option rows stay visible with their values but without callbacks, while
// the relative mouse row is left out. The sync reads go to the core during the call, so the values
// are as old as the returned rows.
std::vector<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<FFI> &ffi) {
  std::vector<TToggleMenu> v;
  if (!ffi) return v;
  cv::WindowContext &ctx = ffi->context();
  CorvaneImpl &bind = keyboardMenuBind(ffi);
  FfiModel *model = ffi->ffiModel();
  const QUuid sid = ffi->sessionId;
  const bool keyboard = model->keyboard();
  const bool viewOnly = model->viewOnly;
  const QString platform = keyboardMenuPlatform(ffi);
  std::weak_ptr<FFI> weak = ffi;
  // Makes callbacks that flip a named option. The callback keeps the bare pointer, so `name` must
  // be a string literal or otherwise outlive the row. The new state of the box is only checked for
  // presence, never sent.
  const auto toggleOption = [weak](const char *name) {
    return [weak, name](std::optional<bool> v) {
      if (!v) return;
      if (auto f = weak.lock())
        forgetLogged(keyboardMenuBind(f).sessionToggleOption(f->sessionId, QString::fromLatin1(name)),
                     QStringLiteral("session_toggle_option"));
    };
  };

  if (keyboard && platform == QLatin1String("Mac OS")) {
    TToggleMenu t;
    t.child = translate(ctx, QStringLiteral("Swap control-command key"));
    t.value = bind.sessionGetToggleOptionSync(sid, QStringLiteral("allow_swap_key"));
    if (!viewOnly) t.onChanged = toggleOption("allow_swap_key");
    v.push_back(std::move(t));
  }
  InputModel *input = ffi->inputModel();
  if (ffi->connType == ConnType::defaultConn && keyboard && !viewOnly && input->isRelativeMouseModeSupported()) {
    TToggleMenu t;
    t.child = translate(ctx, QStringLiteral("Relative mouse mode"));
    t.value = input->relativeMouseMode();
    t.onChanged = [weak](std::optional<bool> on) {
      auto f = weak.lock();
      if (!f || !on) return;
      InputModel *in = f->inputModel();
      const bool before = in->relativeMouseMode();
      // A refused change leaves the switch where it was.
      if (!in->setRelativeMouseMode(*on)) in->relativeMouseModeState().set(before);
    };
    v.push_back(std::move(t));
  }
  if (keyboard) {
    TToggleMenu t;
    t.child = translate(ctx, QStringLiteral("Reverse mouse wheel"));
    // The session's own setting wins, and the user default counts only when that is absent or
    // empty. With a default of "Y", a session holding "N" shows the box clear and a session
    // holding nothing shows it ticked. Any text other than "Y" is off.
    QString text = bind.sessionGetReverseMouseWheelSync(sid).value_or(QString());
    if (text.isEmpty()) text = bind.mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    t.value = text == QLatin1String("Y");
    if (!viewOnly)
      t.onChanged = [weak](std::optional<bool> on) {
        if (auto f = weak.lock(); f && on)
          forgetLogged(keyboardMenuBind(f).sessionSetReverseMouseWheel(f->sessionId, *on ? QStringLiteral("Y") : QStringLiteral("N")),
                       QStringLiteral("session_set_reverse_mouse_wheel"));
      };
    v.push_back(std::move(t));

    TToggleMenu swap;
    swap.child = translate(ctx, QStringLiteral("swap-left-right-mouse"));
    swap.value = bind.sessionGetToggleOptionSync(sid, QStringLiteral("swap-left-right-mouse"));
    if (!viewOnly) swap.onChanged = toggleOption("swap-left-right-mouse");
    v.push_back(std::move(swap));
  }
  return v;
}

// The order of the pushes is the order of the keys for the caller. Without peer info the platform
// is empty and the list too.
std::vector<ToolbarKeyAction> androidKeyActions(const std::shared_ptr<FFI> &ffi) {
  std::vector<ToolbarKeyAction> v;
  if (!ffi || keyboardMenuPlatform(ffi) != QLatin1String("Android") || !keyboardMenuAtLeast(ffi->context(), keyboardMenuVersion(ffi), "1.2.7")) return v;
  std::weak_ptr<FFI> weak = ffi;
  // Pairs a label with the InputModel coroutine that a press starts. The name also labels the task
  // in the log, and it is kept as a pointer, so it has to be a literal.
  const auto key = [weak](const char *name, QCoro::Task<> (InputModel::*action)()) {
    return ToolbarKeyAction{QString::fromLatin1(name), [weak, name, action] {
                              if (auto f = weak.lock())
                                spawnLogged((f->inputModel()->*action)(), QString::fromLatin1(name));
                            }};
  };
  v.push_back(key("Back", &InputModel::onMobileBack));
  v.push_back(key("Home", &InputModel::onMobileHome));
  v.push_back(key("Apps", &InputModel::onMobileApps));
  v.push_back(key("Volume up", &InputModel::onMobileVolumeUp));
  v.push_back(key("Volume down", &InputModel::onMobileVolumeDown));
  v.push_back(key("Power", &InputModel::onMobilePower));
  return v;
}
