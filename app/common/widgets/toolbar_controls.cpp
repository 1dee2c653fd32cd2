/*
 * Builds the action entries of a session's toolbar menu and holds the coroutines and handlers
 * behind them. toolbarControls decides which entries exist from the connection type, the peer's
 * platform and version, the permissions and some options, all read at build time, so the list must
 * be built again when these change. Entry callbacks hold the session weakly and the window through
 * a guarded pointer, and check them when chosen, because a menu can outlast both. Coroutines check
 * again after a wait before they use the window.
 */
#include "common/widgets/toolbar_controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "common/connect.h"
#include "common/core_helpers.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/wayland_keyboard_dialog.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "models/session_toolbar_dialogs.h"
#include "utils/task_helpers.h"
#include "models/wayland_keyboard_consent.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"

namespace {

// Set while the OS-password entry's edit icon has its dialog open; shared by the window's sessions.
struct OsPasswordEditIcon {
  // Set by the edit icon's handler, and cleared by the callback given to the dialog or by the next
  // tap on the entry itself.
  bool pressed = false;
  // One instance per window context, made on first use. The registry holds it, which is why a
  // plain reference can be returned.
  static OsPasswordEditIcon &of(cv::WindowContext &ctx) {
    auto found = ctx.registry().find<OsPasswordEditIcon>();
    if (!found) found = ctx.registry().put(std::make_shared<OsPasswordEditIcon>());
    return *found;
  }
};

// A permission the map does not mention counts as granted: an empty map gives true, and an entry
// set to false gives false.
bool controlsNotDenied(const PermissionMap &map, const char *name) {
  const QString key = QString::fromLatin1(name);
  return !map.contains(key) || map.value(key);
}

// The Wayland consent functions are given the session id in this form throughout, so that asking,
// suppressing and resetting refer to the same text.
QString controlsSessionText(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

// A failed comparison counts as too old, which leaves the entry out instead of breaking the whole
// menu.
bool controlsVersionAtLeast(cv::WindowContext &ctx, const QString &version, const char *least) {
  try {
    return versionCmp(ctx, version, QString::fromLatin1(least)) >= 0;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to compare versions: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

// The arguments are taken by value because the coroutine can still be running after the callback
// that started it has returned.
QCoro::Task<> controlsConnectWithToken(QPointer<cv::WindowContext> ctx, std::weak_ptr<FFI> weak, QString id,
                               ConnectOptions options) {
  auto ffi = weak.lock();
  if (!ctx || !ffi) co_return;
  // Read when the entry is chosen, not when the menu is built, which needs the session to be still
  // there.
  options.connToken = PlatformFFI::of(*ctx).bind().sessionGetConnToken(ffi->sessionId);
  co_await connect(*ctx, id, options);
}

QCoro::Task<> controlsOpenNote(QPointer<cv::WindowContext> ctx, std::weak_ptr<FFI> weak) {
  if (!ctx) co_return;
  const QString token = PlatformFFI::of(*ctx).bind().mainGetLocalOption(QStringLiteral("access_token"));
  if (token.isEmpty()) {
    const std::optional<bool> signedIn = co_await SessionToolbarDialogs::of(*ctx).loginDialog();
    // A dialog closed without an answer counts as not signed in. The window may also have gone
    // while the dialog was open.
    if (!signedIn.value_or(false) || !ctx) co_return;
    co_await CorvaneMultiWindowManager::of(*ctx).call(WindowType::Main, QStringLiteral("refresh_current_user"),
                                                      QString());
  }
  // The session is locked after the waits, so an open login dialog does not keep a closed session
  // alive.
  auto ffi = weak.lock();
  if (!ctx || !ffi) co_return;
  SessionToolbarDialogs::of(*ctx).showAuditDialog(ffi);
}

// The key keeps the untranslated text, while the label is translated once, when the entry is made.
TTextMenu controlsEntry(cv::WindowContext &ctx, const char *key, std::function<void()> action) {
  TTextMenu e;
  e.key = QString::fromLatin1(key);
  e.label = translate(ctx, e.key);
  e.onPressed = std::move(action);
  return e;
}

}  // namespace

QCoro::Task<> sendClipboardKeystrokes(std::shared_ptr<FFI> ffi, QString id) {
  if (!ffi) co_return;
  cv::WindowContext &ctx = ffi->context();
  std::weak_ptr<FFI> weak = ffi;
  // The closure holds the session weakly because it may be handed to a dialog and run much later.
  // It also reads the clipboard when it runs, so what is typed is the content at the time of
  // sending.
  auto send = [weak]() -> QCoro::Task<> {
    auto session = weak.lock();
    if (!session) co_return;
    const QString text = QGuiApplication::clipboard()->text();
    // The clipboard's text is typed, never logged.
    if (text.isEmpty()) co_return;
    co_await PlatformFFI::of(session->context()).bind().sessionInputString(session->sessionId, text);
  };
  const PeerInfo *info = ffi->ffiModel()->peerInfo();
  const bool wayland = info && info->platform == QLatin1String("Linux") && info->isWayland();
  // A failed read leaves this false, so the user may be asked again but is not taken to have
  // agreed.
  bool allowed = false;
  try {
    allowed = mainGetPeerBoolOptionSync(ctx, id, QString::fromLatin1(kAllowWaylandKeyboardOption));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the Wayland keyboard consent: ") + QString::fromUtf8(e.what()));
  }
  if (shouldShowWaylandKeyboardPrompt(ctx, allowed, controlsSessionText(ffi->sessionId), wayland)) {
    // Nothing is typed on this path; the dialog receives send and the coroutine ends.
    showWaylandKeyboardInputWarningDialog(ffi, id, send);
    co_return;
  }
  co_await send();
}

void takeScreenshot(const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return;
  cv::WindowContext &ctx = ffi->context();
  FfiModel *model = ffi->ffiModel();
  const int display = model->peerInfo() ? model->peerInfo()->currentDisplay : 0;
  // A display of -1 stands for the merged screens, which get a message instead of a request.
  // Returning here also keeps -1 from the unsigned cast below, where it would become a huge index.
  if (display == -1) {
    MessageBoxPrompt box;
    box.type = QStringLiteral("custom-nook-nocancel-hasclose-info");
    box.title = QStringLiteral("Take screenshot");
    box.text = QStringLiteral("screenshot-merged-screen-not-supported-tip");
    SessionPrompts::of(ctx).messageBox({ffi, ffi->sessionId}, box);
    return;
  }
  forgetLogged(PlatformFFI::of(ctx).bind().sessionTakeScreenshot(ffi->sessionId, uintptr_t(display)),
               QStringLiteral("session_take_screenshot"));
  // A non-null timer marks a screenshot as under way, and toolbarControls then shows an entry
  // without an action. The old timer is cancelled first so that it cannot end the new wait early.
  FfiModel::cancelTimer(model->screenshotTimer);
  QPointer<FfiModel> m(model);
  model->screenshotTimer = model->makeSingleShot(model->screenshotWaitMs, [m] {
    if (!m) return;
    // Cleared before the listeners run, so a menu rebuilt by them offers the entry again.
    m->screenshotTimer = nullptr;
    m->notifyListeners();
  });
  // Comes after the timer is set, so that listeners see the screenshot as under way.
  model->notifyListeners();
}

QCoro::Task<> handleOsPasswordAction(std::shared_ptr<FFI> ffi) {
  if (!ffi) co_return;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> alive(&ctx);
  OsPasswordEditIcon &icon = OsPasswordEditIcon::of(ctx);
  // With the flag set, this tap only uses it up. A click on the edit icon that also reaches the
  // entry therefore does not type the password.
  if (icon.pressed) {
    icon.pressed = false;
    co_return;
  }
  const auto stored = co_await PlatformFFI::of(ctx).bind().sessionGetOption(ffi->sessionId, QStringLiteral("os-password"));
  // The window may have closed during the wait, and ctx must not be used in that case.
  if (!alive) co_return;
  // A missing option and an empty one are treated alike: both lead to the dialog, and a stored
  // password is typed straight away.
  const QString password = stored.value_or(QString());
  if (!password.isEmpty()) {
    co_await PlatformFFI::of(ctx).bind().sessionInputOsPassword(ffi->sessionId, password);
    co_return;
  }
  SessionToolbarDialogs::of(ctx).showSetOSPassword(ffi, true, QString(), [alive] {
    if (alive) OsPasswordEditIcon::of(*alive).pressed = false;
  });
}

void handleOsPasswordEditIcon(const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> alive(&ctx);
  // Set before the dialog opens, so that a tap on the entry arriving meanwhile finds it.
  OsPasswordEditIcon::of(ctx).pressed = true;
  SessionToolbarDialogs::of(ctx).showSetOSPassword(ffi, false, std::nullopt, [alive] {
    if (alive) OsPasswordEditIcon::of(*alive).pressed = false;
  });
}

// Entries appear in the order they are pushed. Without a session or peer info the list is empty.
// The model, info and permission references serve this call alone; the callbacks copy the ids and
// keep the weak handles.
std::vector<TTextMenu> toolbarControls(cv::WindowContext &ctx, const QString &id, const std::shared_ptr<FFI> &ffi) {
  std::vector<TTextMenu> v;
  if (!ffi) return v;
  FfiModel *model = ffi->ffiModel();
  const PeerInfo *info = model->peerInfo();
  if (!info) return v;
  CorvaneImpl &bind = PlatformFFI::of(ctx).bind();
  const QUuid sid = ffi->sessionId;
  const PermissionMap &perms = model->permissions();
  const bool remote = ffi->connType == ConnType::defaultConn;
  const bool keyboard = model->keyboard();
  const bool viewOnly = model->viewOnly;
  const QString &platform = info->platform;
  const bool android = platform == QLatin1String("Android");
  const bool wayland = platform == QLatin1String("Linux") && info->isWayland();
  QPointer<cv::WindowContext> ctxp(&ctx);
  std::weak_ptr<FFI> weak = ffi;

  // Offered while elevation is possible and not already running.
  if (remote && keyboard && ffi->elevationModel()->canElevate && !ffi->elevationModel()->running)
    v.push_back(controlsEntry(ctx, "Request Elevation", [ctxp, weak] {
      if (auto f = weak.lock(); f && ctxp) SessionToolbarDialogs::of(*ctxp).showRequestElevationDialog(f);
    }));
  if (remote && keyboard) {
    TTextMenu os = controlsEntry(ctx, "OS Password", [weak] {
      if (auto f = weak.lock()) spawnLogged(handleOsPasswordAction(f), QStringLiteral("OS password"));
    });
    // The icon has its own action, which opens the dialog for editing even if a password is
    // stored.
    os.trailingIcon = TTextMenu::TrailingIcon{QStringLiteral("edit"), QString(), [weak] {
                                                if (auto f = weak.lock()) handleOsPasswordEditIcon(f);
                                              }};
    v.push_back(std::move(os));
  }
  if (remote && !android && keyboard)
    v.push_back(controlsEntry(ctx, "Send clipboard keystrokes", [weak, id] {
      if (auto f = weak.lock()) spawnLogged(sendClipboardKeystrokes(f, id), QStringLiteral("Send clipboard keystrokes"));
    }));
  if (remote && wayland) {
    bool allowed = false;
    try {
      allowed = mainGetPeerBoolOptionSync(ctx, id, QString::fromLatin1(kAllowWaylandKeyboardOption));
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to read the Wayland keyboard consent: ") + QString::fromUtf8(e.what()));
    }
    // There is something to reset if consent is stored for the peer or the prompt is suppressed
    // for this connection. A failed read above still leaves the second reason.
    if (allowed || isWaylandKeyboardPromptSuppressedForConnection(ctx, controlsSessionText(sid)))
      v.push_back(controlsEntry(ctx, "wayland-keyboard-input-reset-choice-tip", [ctxp, id, sid] {
        if (ctxp)
          spawnLogged(resetWaylandKeyboardConsent(*ctxp, id, controlsSessionText(sid)), QStringLiteral("Wayland consent reset"));
      }));
  }
  if (remote) {
    // Captures by reference, which is fine for calls inside this block; the inner callback copies
    // what it needs because it runs later.
    const auto withToken = [&](const char *key, ConnectOptions options) {
      TTextMenu e = controlsEntry(ctx, key, [ctxp, weak, id, options] {
        spawnLogged(controlsConnectWithToken(ctxp, weak, id, options), QStringLiteral("connect"));
      });
      return e;
    };
    ConnectOptions o;
    o.isFileTransfer = true;
    v.push_back(withToken("Transfer file", o));
    // Reset before the next flag is set, or the kinds would pile up and the camera entry would ask
    // for a file transfer as well.
    o = {};
    o.isViewCamera = true;
    v.push_back(withToken("View camera", o));
    o = {};
    o.isTerminal = true;
    TTextMenu terminal = withToken("Terminal", o);
    // Added after translation, so the key stays the plain word.
    terminal.label += QStringLiteral(" (beta)");
    v.push_back(std::move(terminal));
    o = {};
    o.isTcpTunneling = true;
    v.push_back(withToken("TCP tunneling", o));
    // Notes need a signed-in account, so the entry goes away where accounts are disabled.
    if (!bind.isDisableAccount())
      v.push_back(controlsEntry(ctx, "Note", [ctxp, weak] { spawnLogged(controlsOpenNote(ctxp, weak), QStringLiteral("Note")); }));
    TTextMenu divider;
    divider.divider = true;
    v.push_back(std::move(divider));
  }
  // Linux peers get this without further conditions on the system; others need sasEnabled.
  if (remote && !viewOnly && keyboard && (platform == QLatin1String("Linux") || info->sasEnabled))
    v.push_back(controlsEntry(ctx, "Insert Ctrl + Alt + Del", [ctxp, sid] {
      if (ctxp) forgetLogged(PlatformFFI::of(*ctxp).bind().sessionCtrlAltDel(sid), QStringLiteral("session_ctrl_alt_del"));
    }));
  // Unlike its neighbours this asks for neither keyboard control nor a session that is not
  // view-only; the restart permission decides, on the three platforms named.
  if (remote && controlsNotDenied(perms, "restart") &&
      (platform == QLatin1String("Linux") || platform == QLatin1String("Windows") || platform == QLatin1String("Mac OS")))
    v.push_back(controlsEntry(ctx, "Restart remote device", [ctxp, weak, id] {
      if (auto f = weak.lock(); f && ctxp) SessionToolbarDialogs::of(*ctxp).showRestartRemoteDevice(f, id);
    }));
  if (remote && !viewOnly && keyboard)
    v.push_back(controlsEntry(ctx, "Insert Lock", [ctxp, sid] {
      if (ctxp) forgetLogged(PlatformFFI::of(*ctxp).bind().sessionLockScreen(sid), QStringLiteral("session_lock_screen"));
    }));
  if (remote && keyboard && controlsNotDenied(perms, "block_input") && platform == QLatin1String("Windows")) {
    // No state registered for the peer means no entry, since there would be nothing to base the
    // label on.
    if (auto state = BlockInputState::find(ctx, id)) {
      TTextMenu e;
      e.key = QStringLiteral("block-input");
      std::weak_ptr<BlockInputState> weakState = state;
      // Computed on demand because the state can flip while the menu is open; labelChanged tells
      // when to ask again.
      e.liveLabel = [ctxp, weakState]() -> QString {
        auto s = weakState.lock();
        if (!ctxp) return QString();
        const bool blocked = s && s->value();
        // The pieces join to "Unblock user input" while input is blocked and to "Block user input"
        // otherwise, and the whole is then translated.
        return translate(*ctxp, (blocked ? QStringLiteral("Unb") : QStringLiteral("B")) + QStringLiteral("lock user input"));
      };
      e.labelChanged = state->notifier();
      e.label = e.liveLabel();
      e.onPressed = [ctxp, sid, weakState] {
        auto s = weakState.lock();
        if (!ctxp || !s) return;
        const bool blocked = s->value();
        // The option name is built the same way: "unblock-input" while blocked, "block-input"
        // otherwise.
        forgetLogged(PlatformFFI::of(*ctxp).bind().sessionToggleOption(
                         sid, (blocked ? QStringLiteral("un") : QString()) + QStringLiteral("block-input")),
                     QStringLiteral("session_toggle_option"));
        // Flipped right after the request is sent, without waiting for its result, so the label
        // follows the click at once.
        s->set(!blocked);
      };
      v.push_back(std::move(e));
    }
  }
  // Needs a peer of at least 1.2.0 and this to be the single session of its connection type with
  // the peer.
  if (remote && keyboard && !android && controlsVersionAtLeast(ctx, info->version, "1.2.0") &&
      bind.peerGetSessionsCount(id, connTypeIndex(ffi->connType)) == 1)
    v.push_back(controlsEntry(ctx, "Switch Sides", [ctxp, weak, id] {
      if (auto f = weak.lock(); f && ctxp) SessionToolbarDialogs::of(*ctxp).showConfirmSwitchSidesDialog(f, id);
    }));
  // Not tied to the remote-control type, so other connection types get it too once the peer's
  // version is known.
  if (!info->version.isEmpty())
    v.push_back(controlsEntry(ctx, "Refresh", [ctxp, weak] {
      auto f = weak.lock();
      if (!f || !ctxp) return;
      // Read again at the click, as the current display may have changed since the menu was built.
      const PeerInfo *pi = f->ffiModel()->peerInfo();
      spawnLogged(sessionRefreshVideo(*ctxp, f->sessionId, pi ? pi->currentDisplay : 0, pi ? int(pi->displays.size()) : 0),
                  QStringLiteral("Refresh"));
    }));
  // A missing answer becomes an empty string and counts as not supported.
  if ((remote || ffi->connType == ConnType::viewCamera) &&
      bind.sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"), QString()).value_or(QString()) ==
          QLatin1String("true")) {
    TTextMenu shot;
    shot.key = QStringLiteral("Take screenshot");
    // The entry stays in place but has no action while a screenshot is awaited, which prevents a
    // second request from here.
    if (model->screenshotTimer) {
      shot.label = translate(ctx, QStringLiteral("Taking screenshot")) + QStringLiteral(" ...");
    } else {
      shot.label = translate(ctx, shot.key);
      shot.onPressed = [weak] { takeScreenshot(weak.lock()); };
    }
    v.push_back(std::move(shot));
  }
  return v;
}
