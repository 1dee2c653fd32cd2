/*
 * Registers, resets and drops observable states in a window's registry; initSharedStates and
 * removeSharedStates cover the same states for a peer id, so one added to either needs adding to
 * the other.
 */
#include "models/peer_states.h"

void PeerBoolOption::init(cv::WindowContext &ctx, const QString &peerId, const QString &option,
                          const std::function<bool()> &getter) {
  // An empty getter counts as false; calling it would throw std::bad_function_call.
  const bool value = getter ? getter() : false;
  if (auto existing = find(ctx, peerId, option)) {
    // Set in place, not registered anew, so holders of the pointer that find() gave them keep
    // following the same object.
    existing->set(value);
    return;
  }
  ctx.registry().put(std::make_shared<PeerBoolOption>(value), tag(peerId, option));
}

void RemoteCountState::init(cv::WindowContext &ctx) {
  if (auto count = find(ctx)) {
    count->set(1);
    return;
  }
  ctx.registry().put(std::make_shared<RemoteCountState>(1), tag());
}

void initSharedStates(cv::WindowContext &ctx, const QString &peerId) {
  PrivacyModeState::init(ctx, peerId);
  BlockInputState::init(ctx, peerId);
  CurrentDisplayState::init(ctx, peerId);
  KeyboardEnabledState::init(ctx, peerId);
  ShowRemoteCursorState::init(ctx, peerId);
  ShowRemoteCursorLockState::init(ctx, peerId);
  RemoteCursorMovedState::init(ctx, peerId);
  FingerprintState::init(ctx, peerId);
  // The getter supplies the starting value, so a repeated call switches the option off again.
  PeerBoolOption::init(ctx, peerId, kZoomCursorOption, [] { return false; });
  UnreadChatCountState::init(ctx, peerId);
}

void removeSharedStates(cv::WindowContext &ctx, const QString &peerId) {
  PrivacyModeState::remove(ctx, peerId);
  BlockInputState::remove(ctx, peerId);
  CurrentDisplayState::remove(ctx, peerId);
  ShowRemoteCursorState::remove(ctx, peerId);
  ShowRemoteCursorLockState::remove(ctx, peerId);
  KeyboardEnabledState::remove(ctx, peerId);
  RemoteCursorMovedState::remove(ctx, peerId);
  FingerprintState::remove(ctx, peerId);
  PeerBoolOption::remove(ctx, peerId, kZoomCursorOption);
  UnreadChatCountState::remove(ctx, peerId);
}
