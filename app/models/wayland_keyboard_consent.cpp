/*
 * Decides whether to ask before typing on a Wayland peer, and runs the steps behind the dialog
 * that asks. Consent lives in two places: a set of session ids in the window's registry, and a
 * peer option written only when the user wants it remembered. enableAndContinue runs the wanted
 * action first and records consent only if that succeeds; resetWaylandKeyboardConsent undoes both
 * records.
 */
#include "models/wayland_keyboard_consent.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "common/launch_url.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_prompts.h"
#include "window_context.h"

#ifndef CORVANE_WAYLAND_KEYBOARD_HELP_URL
// Used only when the build defines no address of its own.
#define CORVANE_WAYLAND_KEYBOARD_HELP_URL "https://corvane.com/docs/en/client/linux/wayland-keyboard/"
#endif

// Created on first use and kept in the window's registry, so consent given in one window does not
// count in another.
WaylandKeyboardSuppression &WaylandKeyboardSuppression::of(cv::WindowContext &ctx) {
  auto found = ctx.registry().find<WaylandKeyboardSuppression>();
  if (!found) found = ctx.registry().put(std::make_shared<WaylandKeyboardSuppression>());
  return *found;
}

bool isWaylandKeyboardPromptSuppressedForConnection(cv::WindowContext &ctx, const QString &sessionId) {
  return WaylandKeyboardSuppression::of(ctx).ids.contains(sessionId);
}

void setWaylandKeyboardPromptSuppressedForConnection(cv::WindowContext &ctx, const QString &sessionId) {
  WaylandKeyboardSuppression::of(ctx).ids.insert(sessionId);
}

void clearWaylandKeyboardPromptSuppressedForConnection(cv::WindowContext &ctx, const QString &sessionId) {
  WaylandKeyboardSuppression::of(ctx).ids.remove(sessionId);
}

bool shouldShowWaylandKeyboardPrompt(cv::WindowContext &ctx, bool allowed, const QString &sessionId, bool waylandPeer) {
  if (!waylandPeer || allowed) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId);
}

QString waylandKeyboardIssueUrl() { return QStringLiteral(CORVANE_WAYLAND_KEYBOARD_HELP_URL); }

bool openWaylandKeyboardIssueUrl(const QString &url, const std::function<bool(const QString &)> &opener) {
  // Strict parsing leaves a malformed address empty, which counts as relative and is refused
  // below.
  const QUrl parsed(url, QUrl::StrictMode);
  // Only an absolute web address ever reaches the browser, whatever the build was given.
  if (!isWebUrl(url) || parsed.isRelative()) {
    cv::log(QStringLiteral("Failed to open Wayland keyboard issue URL: not an http or https address"));
    return false;
  }
  bool opened = false;
  try {
    // Without an opener the address goes to launchUrl. An exception from either is logged and
    // answered as false.
    opened = opener ? opener(url) : launchUrl(url);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to open Wayland keyboard issue URL: ") + QString::fromUtf8(e.what()));
    return false;
  }
  if (!opened) cv::log(QStringLiteral("Failed to open Wayland keyboard issue URL"));
  return opened;
}

WaylandKeyboardConsent::WaylandKeyboardConsent(cv::WindowContext &ctx, QString peerId, QString sessionId,
                                               std::function<QCoro::Task<>()> onConfirmed)
    : ctx_(ctx), peerId_(std::move(peerId)), sessionId_(std::move(sessionId)), onConfirmed_(std::move(onConfirmed)) {}

void WaylandKeyboardConsent::rebuild() {
  if (closed_) return;
  try {
    // The hook belongs to the view, so its exception stops here and cannot break off the consent
    // steps that called it.
    if (rebuildHook) rebuildHook();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Ignore setState after dialog disposal: ") + QString::fromUtf8(e.what()));
  }
}

void WaylandKeyboardConsent::setRemember(bool on) {
  // While busy the choice is frozen, because enableAndContinue reads it only after the action has
  // finished.
  if (busy_ || closed_) return;
  remember = on;
  rebuild();
}

void WaylandKeyboardConsent::closeDialog() {
  if (closed_) return;
  // Set before the hook runs, so a call that comes back from the hook finds the dialog closed.
  // Nothing may follow the hook, as it can delete this object.
  closed_ = true;
  if (closeHook) closeHook();
}

void WaylandKeyboardConsent::cancel() {
  if (busy_) return;
  closeDialog();
}

QCoro::Task<> WaylandKeyboardConsent::enableAndContinue() {
  if (busy_ || closed_) co_return;
  QPointer<WaylandKeyboardConsent> self(this);
  // Set before the first wait, so a second Enter, a Cancel or a change of the tick has no effect
  // meanwhile.
  busy_ = true;
  rebuild();
  try {
    if (onConfirmed_) co_await onConfirmed_();
  } catch (...) {
    cv::log(QStringLiteral("Failed to enable Wayland keyboard input consent: ") + errorText(std::current_exception()));
    if (!self) co_return;
    // Leaves the dialog usable for another try; the connection is not marked, so the prompt still
    // applies to it.
    busy_ = false;
    rebuild();
    co_return;
  }
  if (!self) co_return;
  bool storeFailed = false;
  if (remember) {
    try {
      co_await PlatformFFI::of(ctx_).bind().mainSetPeerOption(
          peerId_, QString::fromLatin1(kAllowWaylandKeyboardOption),
          bool2option(ctx_, QString::fromLatin1(kAllowWaylandKeyboardOption), true));
    } catch (...) {
      cv::log(QStringLiteral("Failed to persist Wayland keyboard input consent: ") + errorText(std::current_exception()));
      // Failing to store does not undo the consent: the action has already run, so the connection
      // is marked and the dialog closes, with a toast about the failure.
      storeFailed = true;
    }
    if (!self) co_return;
  }
  setWaylandKeyboardPromptSuppressedForConnection(ctx_, sessionId_);
  busy_ = false;
  // Closing may delete this consent (its dialog owns it): take what the toast needs first.
  const bool toastFailed = remember && storeFailed;
  QPointer<cv::WindowContext> ctx(&ctx_);
  closeDialog();
  if (toastFailed && ctx) SessionPrompts::of(*ctx).toast({translate(*ctx, QStringLiteral("Failed"))});
}

QCoro::Task<> resetWaylandKeyboardConsent(cv::WindowContext &ctx, QString peerId, QString sessionId) {
  QPointer<cv::WindowContext> alive(&ctx);
  bool ok = true;
  try {
    co_await PlatformFFI::of(ctx).bind().mainSetPeerOption(
        peerId, QString::fromLatin1(kAllowWaylandKeyboardOption),
        bool2option(ctx, QString::fromLatin1(kAllowWaylandKeyboardOption), false));
  } catch (...) {
    cv::log(QStringLiteral("Failed to clear persisted Wayland keyboard permission: ") + errorText(std::current_exception()));
    ok = false;
  }
  if (!alive) co_return;
  // Done even when the option could not be cleared, so the mark of this connection goes in either
  // case.
  clearWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId);
  SessionPrompts::of(ctx).toast({translate(ctx, ok ? QStringLiteral("Successful") : QStringLiteral("Failed"))});
}
