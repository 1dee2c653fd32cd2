/*
 * Builds the connect options for a peer tab and hands them to connect. Password fields are filled
 * in only for a shared address book, after the alias has been offered to the core. Both functions
 * watch the window through a QPointer, because it may close while they wait.
 */
#include "models/peer_connect.h"

#include <QPointer>

#include "log.h"
#include "models/ab_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

QCoro::Task<ConnectOptions> peerTabConnectOptions(cv::WindowContext &ctx, Peer peer, PeerTabIndex tab,
                                                  ConnectOptions flags) {
  ConnectOptions options = flags;
  // Cleared first, so a password or token that came in with flags is not carried on by any return
  // below.
  options.password = QString();
  options.isSharedPassword = false;
  options.connToken.reset();
  if (tab != PeerTabIndex::ab) co_return options;
  QPointer<cv::WindowContext> alive(&ctx);
  const auto global = ctx.registry().find<FFI>();
  AbModel *ab = global ? global->abModel() : nullptr;
  if (!peer.alias.isEmpty()) {
    const QString held = co_await PlatformFFI::of(ctx).bind().mainGetPeerOption(peer.id, QStringLiteral("alias"));
    if (!alive) co_return options;
    // Written only when the core's answer is empty, so an existing alias is not overwritten.
    if (held.isEmpty()) co_await PlatformFFI::of(ctx).bind().mainSetPeerAlias(peer.id, peer.alias);
    if (!alive) co_return options;
  }
  if (!ab || ab->current()->isPersonal()) co_return options;
  if (!peer.password.isEmpty()) {
    options.password = peer.password;
    // The peer's own password wins; with neither one set, the password stays empty and
    // isSharedPassword false.
    options.isSharedPassword = true;
  } else if (const auto fallback = ab->getdefaultSharedPassword(); fallback && !fallback->isEmpty()) {
    options.password = *fallback;
    options.isSharedPassword = true;
  }
  co_return options;
}

QCoro::Task<> connectInPeerTab(cv::WindowContext &ctx, Peer peer, PeerTabIndex tab, ConnectOptions flags) {
  QPointer<cv::WindowContext> alive(&ctx);
  const ConnectOptions options = co_await peerTabConnectOptions(ctx, peer, tab, flags);
  if (!alive) co_return;
  co_await connect(ctx, peer.id, options);
}
