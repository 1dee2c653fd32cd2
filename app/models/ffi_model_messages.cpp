// Connection messages of a session: message boxes, toasts, the waiting-for-image dialog and the
// reconnects they lead to.
#include <algorithm>
#include <limits>

#include <QPointer>
#include <QTimer>

#include "common/close_connection.h"
#include "common/connect.h"
#include "common/links.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/window_routines.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/audit_note.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/reconnect_backoff.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "utils/json_fields.h"
#include "utils/multi_window_manager.h"

using nlohmann::json;

namespace {

// Does nothing when there is no input model or the mode is already off, so it can be called
// repeatedly. A "restarting" event relies on this: it comes through here twice in handleMsgBox and
// again in reconnect.
void exitRelativeMouseMode(FFI &ffi) {
  if (InputModel *input = ffi.inputModel(); input && input->relativeMouseMode()) input->setRelativeMouseMode(false);
}

// The action that closes the session's own tab (see closeSessionTab).
std::function<void()> closeTabOf(cv::WindowContext *ctx, std::weak_ptr<FFI> weak) {
  // The session is captured weakly, so an action stored in an open prompt does not keep the
  // session alive. The context is a plain pointer and has to outlive the action.
  return [ctx, weak] { closeSessionTab(*ctx, weak); };
}

// The end-of-connection note in place of a final box, then the session's tab is closed.
QCoro::Task<> askNoteThenClose(QPointer<cv::WindowContext> ctx, std::weak_ptr<FFI> weak, QUuid sessionId, QString type,
                               QString title, QString text) {
  // Parameters are taken by value because the coroutine frame outlives the caller's variables once
  // it suspends.
  auto ffi = weak.lock();
  if (!ffi || !ctx) co_return;
  QFuture<bool> answer = SessionPrompts::of(*ctx).connEndNote(PromptSession{ffi, sessionId}, ConnEndNotePrompt{type, title, text});
  // The local strong reference is dropped before suspending, so this frame does not hold the
  // session for as long as the note stays open.
  ffi.reset();
  co_await answer;
  // The answer itself is not looked at: the tab closes either way. The window may have gone during
  // the wait, hence the second check of ctx.
  if (ctx) closeSessionTab(*ctx, weak);
}

}  // namespace

// Gives nullopt once the session is gone, so callers test the result before they show anything.
std::optional<PromptSession> FfiModel::promptSession(const QUuid &sessionId) const {
  auto ffi = parent.lock();
  if (!ffi) return std::nullopt;
  return PromptSession{ffi, sessionId};
}

SessionPrompts &FfiModel::prompts() const { return SessionPrompts::of(context_); }

// Picks the prompt for a message. The type is compared first, then the exact waiting text, then
// the "Privacy mode" title, and what remains becomes a plain message box. The order counts: an
// "input-password" event titled "Privacy mode" still asks for the password.
void FfiModel::handleMsgBox(const json &event, const QUuid &sessionId) {
  auto ffi = parent.lock();
  if (!ffi) return;
  const PromptSession session{ffi, sessionId};
  const QString type = textOr(event, "type");
  const QString title = textOr(event, "title");
  const QString text = textOr(event, "text");
  const QString link = textOr(event, "link");
  const bool hasRetry = textOr(event, "hasRetry") == QLatin1String("true");

  // The substring test also catches types such as "elevation-error", so the pointer is released
  // before that dialog needs it.
  if (title == QLatin1String("Connection Error") || type == QLatin1String("restarting") ||
      type.contains(QLatin1String("error")))
    exitRelativeMouseMode(*ffi);

  if (type == QLatin1String("re-input-password")) {
    prompts().signIn(session, SignInPrompt::wrongPassword, MessageBoxPrompt{type, title, text, {}, {}, {}, {}});
  } else if (type == QLatin1String("input-2fa")) {
    // Asked again after a wrong code, the text says why.
    prompts().signIn(session, SignInPrompt::twoFactor, MessageBoxPrompt{type, title, text, {}, {}, {}, {}});
  } else if (type == QLatin1String("input-password")) {
    prompts().signIn(session, SignInPrompt::password);
  } else if (type == QLatin1String("terminal-admin-login")) {
    prompts().signIn(session, SignInPrompt::osLogin);
  } else if (type == QLatin1String("terminal-admin-login-password")) {
    prompts().signIn(session, SignInPrompt::osLoginAndPassword);
  } else if (type == QLatin1String("restarting")) {
    // The timer pointer doubles as a flag. While it is set, a repeated "restarting" event neither
    // sends another request nor starts a second delay.
    if (restartReconnectTimer) return;  // a restart reconnect is already under way
    exitRelativeMouseMode(*ffi);
    _cancelPendingMonitorRestore();
    // The call can fail by throwing at once or later through its future. Both are only logged, so
    // the delayed reconnect below is still scheduled.
    try {
      PlatformFFI::of(context()).bind().sessionReconnect(sessionId, false).onFailed([](const QException &e) {
        cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
      });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
    }
    clearPermissions();
    QPointer<FfiModel> self(this);
    // A second attempt follows the immediate request after restartReconnectDelayMs. It goes
    // through reconnect(), which also replaces the open prompts with the "Connecting..." one.
    restartReconnectTimer = makeSingleShot(restartReconnectDelayMs, [self, sessionId] {
      if (!self) return;
      cancelTimer(self->restartReconnectTimer);
      auto alive = self->parent.lock();
      // A session can be closed while something still holds a reference to it, so a successful
      // lock alone is not enough to go on.
      if (!alive || alive->closed) return;
      self->reconnect(sessionId, false);
    });
  } else if (type == QLatin1String("restarting-show")) {
    // Reconnects without waiting out the delay. The pending timer is cancelled first, or it would
    // reconnect a second time.
    cancelTimer(restartReconnectTimer);
    reconnect(sessionId, false);
  } else if (type == QLatin1String("wait-remote-accept-nook")) {
    prompts().signIn(session, SignInPrompt::waitAccept, MessageBoxPrompt{type, title, text, {}, {}, {}, {}});
  } else if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) {
    prompts().elevation(session, ElevationPrompt::onBlock, MessageBoxPrompt{type, title, text, {}, {}, {}, {}});
  } else if (type == QLatin1String("wait-uac")) {
    prompts().elevation(session, ElevationPrompt::waitUac, MessageBoxPrompt{type, {}, {}, {}, {}, {}, {}});
  } else if (type == QLatin1String("elevation-error")) {
    prompts().elevation(session, ElevationPrompt::error, MessageBoxPrompt{type, title, text, {}, {}, {}, {}});
  } else if (type == QLatin1String("relay-hint") || type == QLatin1String("relay-hint2")) {
    showRelayHintDialog(sessionId, type, title, text);
  } else if (text == QLatin1String("Connected, waiting for image...")) {
    showConnectedWaitingForImage(sessionId, type, title, text);
  } else if (title == QLatin1String("Privacy mode")) {
    showPrivacyFailedDialog(sessionId, type, title, text, link, hasRetry);
  } else {
    // With hasRetry set, shouldAutoRetryOnOffline is not called, so the offline retry window is
    // left untouched.
    const bool retry = hasRetry || shouldAutoRetryOnOffline(type, title, text);
    showMsgBox(sessionId, type, title, text, link, retry);
  }
}

// Shows a final or retrying message. If a note may be asked for and there is no retry, the note
// replaces the box; with a retry, the box stays and its submit action leads to the note. A retry
// also starts a timer that reconnects by itself. QCoro tasks start at once, so callers that drop
// the returned task still get the box.
QCoro::Task<> FfiModel::showMsgBox(QUuid sessionId, QString type, QString title, QString text, QString link,
                                   bool hasRetry) {
  const auto session = promptSession(sessionId);
  if (!session) co_return;
  // A connection that ends may ask for the end-of-connection note in place of its box.
  const bool noteCase = (title == QLatin1String("Connection Error") || type == QLatin1String("restarting")) &&
                        allowAskForNoteAtEndOfConnection(session->ffi, false);
  QPointer<cv::WindowContext> ctx(&context());
  std::weak_ptr<FFI> weak = parent;
  if (noteCase && !hasRetry) {
    // The connection is over, so a countdown left from an earlier box must not reconnect
    // underneath the note. This state is reset before the wait because the model may be gone after
    // it; nothing past the co_await touches a member.
    cancelTimer(retryReconnectTimer);
    reconnectTimeout = 1;
    offlineRetryStart.reset();
    co_await askNoteThenClose(ctx, weak, sessionId, type, title, text);
    co_return;
  }
  MessageBoxPrompt box{type, title, text, link, {}, {}, {}};
  if (noteCase) {
    QPointer<FfiModel> self(this);
    box.onSubmit = [self, ctx, weak, sessionId, type, title, text] {
      // Choosing to end the connection stops the automatic reconnect. The note is still asked if
      // the model has gone, since it needs only the context and the weak session.
      if (self) cancelTimer(self->retryReconnectTimer);
      spawnLogged(askNoteThenClose(ctx, weak, sessionId, type, title, text), QStringLiteral("end-of-connection note"));
    };
  }
  if (hasRetry) {
    QPointer<FfiModel> self(this);
    box.reconnect = [self, sessionId](bool forceRelay) {
      if (self) self->reconnect(sessionId, forceRelay);
    };
    // The box gets the same value the timer below uses, so this must stay ahead of the line that
    // raises it. After a reset both use 1, and only then is doubledReconnectTimeout(1) stored for
    // the next message.
    box.reconnectTimeoutSeconds = reconnectTimeout;
  }
  prompts().messageBox(*session, box);

  // A newer message replaces the countdown of the previous one, whether or not it retries itself.
  cancelTimer(retryReconnectTimer);
  if (hasRetry) {
    QPointer<FfiModel> self(this);
    retryReconnectTimer = makeSingleShot(reconnectDelayMs(reconnectTimeout, reconnectUnitMs), [self, sessionId] {
      if (!self) return;
      cancelTimer(self->retryReconnectTimer);
      // reconnect() sends its request without looking at the parent, so the check is made here.
      if (!self->parent.expired()) self->reconnect(sessionId, false);
    });
    reconnectTimeout = doubledReconnectTimeout(reconnectTimeout);
  } else {
    // A message without retry ends the series: the next failure starts again from 1 with a fresh
    // offline window.
    reconnectTimeout = 1;
    offlineRetryStart.reset();
  }
  co_return;
}

void FfiModel::reconnect(const QUuid &sessionId, bool forceRelay) {
  // A reconnect asked by hand replaces the automatic one that was counting down.
  cancelTimer(retryReconnectTimer);
  if (auto ffi = parent.lock()) exitRelativeMouseMode(*ffi);
  _cancelPendingMonitorRestore();
  try {
    PlatformFFI::of(context()).bind().sessionReconnect(sessionId, forceRelay).onFailed([](const QException &e) {
      cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
  }
  // Runs even if the request failed or the session has gone; only the prompts below need a live
  // session.
  clearPermissions();
  const auto session = promptSession(sessionId);
  if (!session) return;
  cv::WindowContext *ctx = &context();
  // Old prompts are dismissed before the busy one is put up, so that dismissAll cannot take the
  // new one down with them.
  prompts().dismissAll(*session);
  prompts().busy(*session, translate(*ctx, QStringLiteral("Connecting...")), closeTabOf(ctx, parent));
}

// Errors that are not retriable return before the time window is consulted. The window is measured
// on steady_clock, so changing the system time does not stretch or shorten it.
bool FfiModel::shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text) {
  const bool peerInfoReceived = peerInfo() && peerInfo()->isSet();
  if (!isRetriableOfflineError(type, title, text, peerInfoReceived)) return false;
  return offlineRetryAllowed(offlineRetryStart, std::chrono::steady_clock::now(), offlineRetryWindowSeconds);
}

void FfiModel::showConnectedWaitingForImage(const QUuid &sessionId, const QString &type, const QString &title,
                                            const QString &text) {
  // A message that arrives after the first image is ignored, as the dialog would have nothing to
  // wait for.
  if (!waitForFirstImage()) return;
  const auto session = promptSession(sessionId);
  if (!session) return;
  const auto closeTab = closeTabOf(&context(), parent);
  ChoicePrompt choice;
  // cancelMsgBox builds its tag in the same way, so an event with the tag "waiting-for-image"
  // dismisses this dialog.
  choice.tag = sessionTag(sessionId, QStringLiteral("waiting-for-image"));
  choice.type = type;
  choice.title = title;
  choice.text = text;
  choice.actions = {PromptAction{QStringLiteral("Cancel"), false, {}, closeTab}};
  choice.onCancel = closeTab;
  choice.selectableText = true;
  prompts().choice(*session, choice);
  waitForImageDialogShow.set(true);
  // A repeated message starts the delay afresh instead of leaving two timers running.
  cancelTimer(waitForImageTimer);
  QPointer<FfiModel> self(this);
  waitForImageTimer = makeSingleShot(waitForImageDelayMs, [self, sessionId] {
    if (!self) return;
    cancelTimer(self->waitForImageTimer);
    // The image may have arrived during the delay, or the wait may come from a render switch; in
    // both cases nothing is sent.
    if (!self->waitForFirstImage() || self->waitingAfterRenderSwitch) return;
    try {
      PlatformFFI::of(self->context()).bind().sessionInputOsPassword(sessionId, QString()).onFailed([](const QException &) {});
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_input_os_password failed: ") + QString::fromUtf8(e.what()));
    }
  });
  try {
    PlatformFFI::of(context()).bind().sessionOnWaitingForImageDialogShow(sessionId).onFailed([](const QException &) {});
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_on_waiting_for_image_dialog_show failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> FfiModel::showRelayHintDialog(QUuid sessionId, QString type, QString title, QString text) {
  const auto session = promptSession(sessionId);
  if (!session) co_return;
  cv::WindowContext *ctx = &context();
  QString body = translate(*ctx, text);
  // The raw text is searched, not the translation, so the result does not depend on the language.
  // Both numbers are tested because "10054" does not contain "104".
  if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104")))
    body += QStringLiteral("\n\n") + translate(*ctx, QStringLiteral("relay_hint_tip"));
  if (peerInfo() && peerInfo()->isSet() && allowAskForNoteAtEndOfConnection(session->ffi, false)) {
    // The note dialog offers Retry (and Connect via relay) itself; anything else ends the connection.
    std::weak_ptr<FFI> weak = parent;
    // The future is made before the wait: temporaries inside a co_await expression are not safe here.
    const ConnEndNotePrompt note{type, title, body};
    QFuture<bool> answer = prompts().connEndNote(*session, note);
    const bool cancelled = co_await answer;
    // A true answer leaves the tab open, false closes it.
    if (!cancelled) closeSessionTab(*ctx, weak);
    co_return;
  }
  QPointer<FfiModel> self(this);
  // Builds a button action for either route. It does nothing if the model or its session is gone
  // by the time the button is pressed.
  auto reconnectWith = [self, sessionId](bool relay) -> std::function<void()> {
    return [self, sessionId, relay] {
      if (self && !self->parent.expired()) self->reconnect(sessionId, relay);
    };
  };
  const auto closeTab = closeTabOf(ctx, parent);
  const QString relay = QStringLiteral("Connect via relay");
  ChoicePrompt choice;
  choice.tag = sessionTag(sessionId, type);
  choice.type = type;
  choice.title = title;
  choice.text = body;
  choice.actions << PromptAction{QStringLiteral("Close"), false, {}, closeTab};
  // The type decides the place of the relay button: "relay-hint" gives Close, Connect via relay,
  // Retry, while "relay-hint2" gives Close, Retry, Connect via relay, the last with its own
  // background colour.
  if (type == QLatin1String("relay-hint")) choice.actions << PromptAction{relay, false, {}, reconnectWith(true)};
  choice.actions << PromptAction{QStringLiteral("Retry"), true, {}, reconnectWith(false)};
  if (type == QLatin1String("relay-hint2"))
    choice.actions << PromptAction{relay, true, QStringLiteral("background-color:#34A853;"), reconnectWith(true)};
  choice.onCancel = closeTab;
  prompts().choice(*session, choice);
  co_return;
}

void FfiModel::showPrivacyFailedDialog(const QUuid &sessionId, const QString &type, const QString &title,
                                       const QString &text, const QString &link, bool hasRetry) {
  QPointer<FfiModel> self(this);
  // Everything is captured by value because the event's strings are gone when the delay ends.
  // showMsgBox then checks for itself that the session still exists.
  makeSingleShot(privacyFailedDelayMs, [self, sessionId, type, title, text, link, hasRetry] {
    if (self) self->showMsgBox(sessionId, type, title, text, link, hasRetry);
  });
}

void FfiModel::cancelMsgBox(const json &event, const QUuid &sessionId) {
  if (const auto session = promptSession(sessionId))
    prompts().dismiss(*session, sessionTag(sessionId, textOr(event, "tag")));
}

void FfiModel::handleToast(const json &event) {
  cv::WindowContext &ctx = context();
  int durationMs = kCoreToastDefaultMs;
  if (auto it = event.find("dur_msec"); it != event.end()) {
    // A missing duration keeps the default, but one of the wrong type throws to the caller and no
    // toast is shown.
    if (!it->is_number_integer()) throw std::invalid_argument("dur_msec is not an integer");
    // A duration beyond a timer's range would wrap round.
    durationMs = static_cast<int>(std::clamp<long long>(it->get<long long>(), 0, std::numeric_limits<int>::max()));
  }
  const QString type = textOr(event, "type", QStringLiteral("info"));
  const QString text = textOr(event, "text");
  ToastPrompt toast;
  toast.text = text.isEmpty() ? translate(ctx, QStringLiteral("Loading...")) : translate(ctx, text);
  toast.durationMs = durationMs;
  // An empty text shows "Loading..." and is never marked as an error, whatever the type says.
  toast.error = !text.isEmpty() && type.contains(QLatin1String("error"));
  toast.fromCore = true;
  prompts().toast(toast);
}

void FfiModel::handleMultipleWindowsSession(const json &event, const QUuid &sessionId) {
  const auto session = promptSession(sessionId);
  if (!session) return;
  cv::WindowContext &ctx = context();
  prompts().windowsSessions(*session, translate(ctx, QStringLiteral("Multiple Windows sessions found")),
                            translate(ctx, QStringLiteral("Please select the session you want to connect to")),
                            textOr(event, "windows_sessions"));
}

void FfiModel::onUrlSchemeReceived(const json &event) {
  cv::WindowContext &ctx = context();
  const QString url = textOr(event, "url").trimmed();
  QString prefix;
  try {
    prefix = PlatformFFI::of(ctx).bind().mainUriPrefixSync();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_uri_prefix_sync failed: ") + QString::fromUtf8(e.what()));
  }
  // The prefix stays empty if the lookup failed, and every non-empty url starts with an empty
  // string, so that case is excluded first. A link that handleUriLink turns down falls through to
  // the checks below.
  if (!prefix.isEmpty() && url.startsWith(prefix) && handleUriLink(managerLinkTarget(ctx), prefix, {}, url)) return;
  if (url == QLatin1String("close")) {
    cv::log(QStringLiteral("closing all instances"));
    QPointer<cv::WindowContext> alive(&ctx);
    // Closing waits for the next pass of the event loop, so the current event is finished before
    // windows go away. With ctx as the context object, the call is dropped if ctx is destroyed
    // first.
    QTimer::singleShot(0, &ctx, [alive]() -> void {
      if (!alive) return;
      // The pointer is passed as a parameter, not captured: parameters are copied into the
      // coroutine frame, while captures would die with this temporary lambda at the first
      // suspension.
      [](QPointer<cv::WindowContext> c) -> QCoro::Task<> {
        co_await CorvaneMultiWindowManager::of(*c).closeAllSubWindows();
        // The window can disappear while the sub-windows are closing, so it is checked again
        // before it is closed last.
        if (!c) co_return;
        if (auto f = cv::MultiWindow::of(*c)) f->close(0);
      }(alive);
    });
    return;
  }
  // Any other url, an empty one included, just brings the window to the front.
  windowOnTop(ctx, std::nullopt);
}

void FfiModel::_handlePortableServiceRunning(const json &event) {
  auto ffi = parent.lock();
  if (!ffi) return;
  // Any text other than "true" counts as not running.
  ffi->elevationModel()->running = textOr(event, "running") == QLatin1String("true");
}

// Drops the delayed reconnect that a "restarting" event scheduled in handleMsgBox.
void FfiModel::resetRestartReconnectState() { cancelTimer(restartReconnectTimer); }
