#include "models/peer_states.h"

namespace {
template <typename S, typename V>
void reset(cv::WindowContext &ctx, const QString &peerId, V initial) {
  auto existing = findPeerState<S>(ctx, peerId);
  if (existing) {
    existing->set(initial);
    return;
  }
  ctx.registry().put(std::make_shared<S>(initial), S::tag(peerId));
}

template <typename S>
void drop(cv::WindowContext &ctx, const QString &peerId) {
  ctx.registry().remove<S>(S::tag(peerId));
}
}  // namespace

void initSharedStates(cv::WindowContext &ctx, const QString &peerId) {
  reset<PrivacyModeState>(ctx, peerId, QString());
  reset<BlockInputState>(ctx, peerId, false);
  reset<CurrentDisplayState>(ctx, peerId, 0);
  reset<KeyboardEnabledState>(ctx, peerId, true);
  reset<ShowRemoteCursorState>(ctx, peerId, false);
  reset<ShowRemoteCursorLockState>(ctx, peerId, false);
  reset<RemoteCursorMovedState>(ctx, peerId, false);
  reset<FingerprintState>(ctx, peerId, QString());
  reset<PeerZoomCursorState>(ctx, peerId, false);
  reset<UnreadChatCountState>(ctx, peerId, 0);
}

void removeSharedStates(cv::WindowContext &ctx, const QString &peerId) {
  drop<PrivacyModeState>(ctx, peerId);
  drop<BlockInputState>(ctx, peerId);
  drop<CurrentDisplayState>(ctx, peerId);
  drop<KeyboardEnabledState>(ctx, peerId);
  drop<ShowRemoteCursorState>(ctx, peerId);
  drop<ShowRemoteCursorLockState>(ctx, peerId);
  drop<RemoteCursorMovedState>(ctx, peerId);
  drop<FingerprintState>(ctx, peerId);
  drop<PeerZoomCursorState>(ctx, peerId);
  drop<UnreadChatCountState>(ctx, peerId);
}
