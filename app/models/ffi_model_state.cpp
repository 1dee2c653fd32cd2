// Permissions, connection type, keyboard mode, view-only, privacy mode and the cursor events kept
// for a hand-over.
#include <QPointer>

#include "common/core_helpers.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "utils/json_fields.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/texture_model.h"

using nlohmann::json;

// A permission the peer has not mentioned counts as granted.
bool FfiModel::keyboard() const { return permissions_->value(QStringLiteral("keyboard"), true); }

void FfiModel::clearPermissions() { permissions_->clear(); }

// Replaces the whole map and emits nothing, unlike updatePermission(), which merges and signals.
void FfiModel::setPermissions(const PermissionMap &map) {
  permissions_->clear();
  for (auto it = map.cbegin(); it != map.cend(); ++it) permissions_->insert(it.key(), it.value());
}

namespace {
// A peer has a dozen permissions with short names. Names beyond these bounds are ignored: each event
// is logged with the whole map, so a peer sending ever new names would otherwise make the map and
// every later event's cost grow without end.
constexpr qsizetype kMaxPermissionNames = 64;
// Counted in UTF-8 bytes, before the name is converted, so a name with non-ASCII letters reaches
// the bound with fewer characters.
constexpr size_t kMaxPermissionNameBytes = 64;
}  // namespace

// Names absent from the event keep their earlier value.
void FfiModel::updatePermission(const json &event, const QString &peerId) {
  // Read before the loop overwrites it, since the relative mouse step below needs to know whether
  // the permission is lost just now. A missing entry counts as not denied.
  const auto before = permissions_->constFind(QStringLiteral("keyboard"));
  const bool wasDenied = before != permissions_->constEnd() && !before.value();
  for (const auto &[k, v] : event.items()) {
    // "name" holds the event's own name, not a permission.
    if (k == "name" || k.empty() || k.size() > kMaxPermissionNameBytes) continue;
    const QString name = QString::fromStdString(k);
    // Only the text "true" grants. The JSON boolean true is stored as denied.
    const bool granted = v.is_string() && v.get<std::string>() == "true";
    // Known names are still updated when the map is full; only a 65th new name is left out.
    if (auto it = permissions_->find(name); it != permissions_->end())
      *it = granted;
    else if (permissions_->size() < kMaxPermissionNames)
      permissions_->insert(name, granted);
  }
  auto ffi = parent.lock();
  if (ffi && ffi->connType == ConnType::defaultConn) setPeerState<KeyboardEnabledState>(context_, peerId, keyboard());
  // Runs only on the step from allowed to denied, so a repeated denial shows no second toast.
  if (!wasDenied && !keyboard() && ffi && ffi->inputModel()->relativeMouseMode()) {
    ffi->inputModel()->setRelativeMouseMode(false);
    ToastPrompt toast;
    toast.text = translate(context_, QStringLiteral("rel-mouse-permission-lost-tip"));
    prompts().toast(toast);
  }
  QStringList parts;
  for (auto it = permissions_->cbegin(); it != permissions_->cend(); ++it)
    parts << it.key() + QStringLiteral(": ") + (it.value() ? QStringLiteral("true") : QStringLiteral("false"));
  cv::log(QStringLiteral("updatePermission: {") + parts.join(QStringLiteral(", ")) + QStringLiteral("}"));
  emit changed();
}

// The values go to three places: the cached data for a hand-over, the model's own fields, and the
// shared connection state if there is one for this peer.
void FfiModel::setConnectionType(const QString &peerId, bool secureValue, bool directValue, const QString &streamType) {
  cachedPeerData.secure = secureValue;
  cachedPeerData.direct = directValue;
  cachedPeerData.streamType = streamType;
  secure = secureValue;
  direct = directValue;
  if (auto ct = ConnectionTypeState::find(context_, peerId)) {
    ct->setSecure(secureValue);
    ct->setDirect(directValue);
    ct->setStreamType(streamType);
  }
}

// Keeps the current mode if the peer supports it, otherwise sets the first supported one in the
// order map, translate, legacy.
QCoro::Task<> FfiModel::checkDesktopKeyboardMode() {
  QPointer<FfiModel> self(this);
  QPointer<cv::WindowContext> ctx(&context_);  // `bind` belongs to it
  CorvaneImpl &bind = PlatformFFI::of(context_).bind();
  const QUuid sid = sessionId;
  // With this input source the current mode is not looked at: a session in "legacy" moves to "map"
  // if both are supported. "translate" is not tried.
  if (isInputSourceUi(context_)) {
    for (const QString &mode : {QStringLiteral("map"), QStringLiteral("legacy")}) {
      if (bind.sessionIsKeyboardModeSupported(sid, mode)) {
        co_await bind.sessionSetKeyboardMode(sid, mode);
        co_return;
      }
    }
    co_return;
  }
  const auto current = co_await bind.sessionGetKeyboardMode(sid);
  // The context is checked along with the model because the reference to its bridge is used again
  // below.
  if (!self || !ctx) co_return;
  // Without a current mode the list below decides.
  if (current && bind.sessionIsKeyboardModeSupported(sid, *current)) co_return;
  for (const QString &mode : {QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")}) {
    if (bind.sessionIsKeyboardModeSupported(sid, mode)) {
      forgetLogged(bind.sessionSetKeyboardMode(sid, mode), QStringLiteral("session_set_keyboard_mode"));
      co_return;
    }
  }
}

// Does nothing for peers below version 1.2.0, or when their version cannot be compared.
void FfiModel::setViewOnly(const QString &peerId, bool value) {
  try {
    if (versionCmp(context_, peerInfo_->version, QStringLiteral("1.2.0")) < 0) return;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("setViewOnly: ") + QString::fromUtf8(e.what()));
    return;
  }
  // A failure here is swallowed on purpose of order: the view-only flag below is updated even when
  // the cursor state could not be.
  try {
    // View-only forces the remote cursor on. Leaving it goes back to the user's stored option.
    const bool show = value ? true
                            : PlatformFFI::of(context_).bind().sessionGetToggleOptionSync(
                                  sessionId, QStringLiteral("show-remote-cursor"));
    setPeerState<ShowRemoteCursorState>(context_, peerId, show);
  } catch (const std::exception &) {
  }
  if (value != viewOnly) {
    viewOnly = value;
    emit changed();
  }
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor) return;
  showMyCursor = value;
  emit changed();
}

// The shared state holds the key of the privacy implementation in use, and an empty text stands
// for off.
QCoro::Task<> FfiModel::updatePrivacyMode(QUuid sid, QString peerId) {
  QPointer<FfiModel> self(this);
  QPointer<cv::WindowContext> ctx(&context_);
  emit changed();
  try {
    CorvaneImpl &bind = PlatformFFI::of(context_).bind();
    if (bind.sessionGetToggleOptionSync(sid, QStringLiteral("privacy-mode"))) {
      const auto key = co_await bind.sessionGetOption(sid, QStringLiteral("privacy-mode-impl-key"));
      // Both may be gone after the wait, and the state is written through the context.
      if (!self || !ctx) co_return;
      // A peer option that is not set falls back to this key.
      setPeerState<PrivacyModeState>(*ctx, peerId, key.value_or(QStringLiteral("privacy_mode_impl_mag")));
    } else {
      setPeerState<PrivacyModeState>(*ctx, peerId, QString());
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("updatePrivacyMode: ") + QString::fromUtf8(e.what()));
  }
}

void FfiModel::updateBlockInputState(const json &event, const QString &peerId) {
  emit changed();
  // Only the text "on" means blocked; other values clear the state.
  setPeerState<BlockInputState>(context_, peerId, textOr(event, "input_state") == QStringLiteral("on"));
}

// Only "view-only" takes its value from the event. The other two keys merely prompt the input
// model or the global state to update.
void FfiModel::_handleSyncPeerOption(const json &event, const QString &peerId) {
  const QString k = textOr(event, "k");
  if (k == QStringLiteral("view-only")) {
    auto v = event.find("v");
    // A value that is not a boolean is ignored, so the present mode stays as it is.
    if (v == event.end() || !v->is_boolean()) return;
    setViewOnly(peerId, v->get<bool>());
  } else if (k == QStringLiteral("keyboard_mode")) {
    if (auto ffi = parent.lock()) spawnLogged(ffi->inputModel()->updateKeyboardMode(), QStringLiteral("updateKeyboardMode"));
  } else if (k == QStringLiteral("input_source")) {
    StateGlobal::instance(context_).getInputSource(true);
  }
}

void FfiModel::_handleUseTextureRender(const json &event, const QUuid &sid) {
  auto ffi = parent.lock();
  if (ffi) {
    // Only "Y" turns it on. Both models get the same value, so image and texture handling stay in
    // step.
    const bool on = textOr(event, "v") == QStringLiteral("Y");
    ffi->imageModel()->setUseTextureRender(on);
    ffi->textureModel()->setUseTextureRender(on);
  }
  // The switch starts a new wait for a first image. Both flags are set before the waiting message
  // is shown, and also when the session is gone.
  waitForFirstImage.set(true);
  waitingAfterRenderSwitch = true;
  if (ffi)
    showConnectedWaitingForImage(sid, QStringLiteral("success"), QStringLiteral("Successful"),
                                 QStringLiteral("Connected, waiting for image..."));
}

// Sets the id alone, without caching the event or calling updateCursorId() as handleCursorId()
// does.
void FfiModel::updateLastCursorId(const json &event) {
  if (auto ffi = parent.lock()) ffi->cursorModel()->id = textOr(event, "id");
}

QCoro::Task<> FfiModel::handleCursorData(json event) {
  // Cached before the session is looked up, so a hand-over has the cursor even if no session is
  // there to show it. The event is moved away only afterwards.
  cachedPeerData.addCursorData(event);
  if (auto ffi = parent.lock()) {
    QPointer<CursorModel> cursor(ffi->cursorModel());
    // Released before the wait, so a suspended update does not keep the session alive.
    ffi.reset();
    co_await cursor->updateCursorData(std::move(event));
  }
}

void FfiModel::handleCursorId(const json &event) {
  // Stored first, because updateCursorId() is given no id of its own.
  cachedPeerData.lastCursorId = event;
  if (auto ffi = parent.lock()) ffi->cursorModel()->updateCursorId();
}
