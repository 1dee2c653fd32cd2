// Per-peer observable states of a window, kept in the window's instance registry under the state's
// tag prefix followed by the peer id. Session pages register them; the session model writes them
// and skips a peer whose state is not registered.
#pragma once

#include <QString>
#include <memory>

#include "instance_registry.h"
#include "observable.h"
#include "window_context.h"

template <typename T, const char *Prefix>
struct PeerState : cv::Observable<T> {
  using cv::Observable<T>::Observable;
  static QString tag(const QString &peerId) { return QString::fromLatin1(Prefix) + peerId; }
};

namespace peer_state_tags {
inline constexpr char fingerprint[] = "fingerprint_";
inline constexpr char unreadChat[] = "unread_chat_count_";
inline constexpr char currentDisplay[] = "current_display_";
inline constexpr char keyboardEnabled[] = "keyboard_enabled_";
inline constexpr char showRemoteCursor[] = "show_remote_cursor_";
inline constexpr char showRemoteCursorLock[] = "show_remote_cursor_lock_";
inline constexpr char remoteCursorMoved[] = "remote_cursor_moved_";
inline constexpr char blockInput[] = "block_input_";
inline constexpr char privacyMode[] = "privacy_mode_";
inline constexpr char zoomCursor[] = "peer_{zoom-cursor}_";
inline constexpr char connectionType[] = "connection_type_";
}  // namespace peer_state_tags

struct FingerprintState : PeerState<QString, peer_state_tags::fingerprint> {
  using PeerState::PeerState;
};
struct UnreadChatCountState : PeerState<int, peer_state_tags::unreadChat> {
  using PeerState::PeerState;
};
struct CurrentDisplayState : PeerState<int, peer_state_tags::currentDisplay> {
  using PeerState::PeerState;
};
struct KeyboardEnabledState : PeerState<bool, peer_state_tags::keyboardEnabled> {
  using PeerState::PeerState;
};
struct ShowRemoteCursorState : PeerState<bool, peer_state_tags::showRemoteCursor> {
  using PeerState::PeerState;
};
struct ShowRemoteCursorLockState : PeerState<bool, peer_state_tags::showRemoteCursorLock> {
  using PeerState::PeerState;
};
struct RemoteCursorMovedState : PeerState<bool, peer_state_tags::remoteCursorMoved> {
  using PeerState::PeerState;
};
struct BlockInputState : PeerState<bool, peer_state_tags::blockInput> {
  using PeerState::PeerState;
};
// The key of the privacy-mode implementation in force, empty while privacy mode is off.
struct PrivacyModeState : PeerState<QString, peer_state_tags::privacyMode> {
  using PeerState::PeerState;
};
// The peer option "zoom-cursor".
struct PeerZoomCursorState : PeerState<bool, peer_state_tags::zoomCursor> {
  using PeerState::PeerState;
};

// How a peer's connection is carried, as its session tab shows it.
class ConnectionType {
 public:
  static inline const QString kInvalid = QStringLiteral("InvalidValueStr");
  cv::Observable<QString> secure{kInvalid};      // "secure" / "insecure"
  cv::Observable<QString> direct{kInvalid};      // "" direct, "_relay" relayed
  cv::Observable<QString> streamType{kInvalid};  // as the core sends it

  void setSecure(bool v) { secure.set(v ? QStringLiteral("secure") : QStringLiteral("insecure")); }
  void setDirect(bool v) { direct.set(v ? QString() : QStringLiteral("_relay")); }
  void setStreamType(const QString &v) { streamType.set(v); }
  bool isValid() const { return secure() != kInvalid && direct() != kInvalid && streamType() != kInvalid; }
};

namespace ConnectionTypeState {
inline QString tag(const QString &peerId) { return QString::fromLatin1(peer_state_tags::connectionType) + peerId; }
// Registers a fresh one unless one exists.
inline void init(cv::WindowContext &ctx, const QString &peerId) {
  if (!ctx.registry().has<ConnectionType>(tag(peerId))) ctx.registry().put(std::make_shared<ConnectionType>(), tag(peerId));
}
inline std::shared_ptr<ConnectionType> find(cv::WindowContext &ctx, const QString &peerId) {
  return ctx.registry().find<ConnectionType>(tag(peerId));
}
inline void remove(cv::WindowContext &ctx, const QString &peerId) { ctx.registry().remove<ConnectionType>(tag(peerId)); }
}  // namespace ConnectionTypeState

// The window's observable count of remote tabs.
struct RemoteCountState : cv::Observable<int> {
  using cv::Observable<int>::Observable;
  static QString tag() { return QStringLiteral("remote_count_"); }
};

template <typename S>
std::shared_ptr<S> findPeerState(cv::WindowContext &ctx, const QString &peerId) {
  return ctx.registry().find<S>(S::tag(peerId));
}

// Sets the peer's state when it is registered; returns whether it was.
template <typename S, typename V>
bool setPeerState(cv::WindowContext &ctx, const QString &peerId, V &&value) {
  auto s = findPeerState<S>(ctx, peerId);
  if (!s) return false;
  s->set(std::forward<V>(value));
  return true;
}

// Registers, or resets to their defaults, all per-peer states of the peer.
void initSharedStates(cv::WindowContext &ctx, const QString &peerId);
// Drops them (session page disposal).
void removeSharedStates(cv::WindowContext &ctx, const QString &peerId);
