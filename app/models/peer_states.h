// Per-peer observable states of a window, kept in the window's instance registry under the state's
// tag prefix followed by the peer id. Session pages register them; the session model writes them
// and skips a peer whose state is not registered.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "instance_registry.h"
#include "observable.h"
#include "window_context.h"

// One per-peer state: an observable registered under Prefix + peer id. `init` registers it with
// Self::initial(), or sets a registered one back to it (unless Self::kKeepOnInit); `find` gives the
// registered one (nullptr when none); `remove` drops it, and does nothing when none is registered.
template <typename Self, typename T, const char *Prefix>
struct PeerState : cv::Observable<T> {
  using cv::Observable<T>::Observable;
  static constexpr bool kKeepOnInit = false;
  static T initial() { return T{}; }

  static QString tag(const QString &peerId) { return QString::fromLatin1(Prefix) + peerId; }
  static void init(cv::WindowContext &ctx, const QString &peerId) {
    if (auto existing = find(ctx, peerId)) {
      if (!Self::kKeepOnInit) existing->set(Self::initial());
      return;
    }
    ctx.registry().put(std::make_shared<Self>(Self::initial()), tag(peerId));
  }
  static std::shared_ptr<Self> find(cv::WindowContext &ctx, const QString &peerId) {
    return ctx.registry().find<Self>(tag(peerId));
  }
  static void remove(cv::WindowContext &ctx, const QString &peerId) { ctx.registry().remove<Self>(tag(peerId)); }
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
inline constexpr char connectionType[] = "connection_type_";
}  // namespace peer_state_tags

struct FingerprintState : PeerState<FingerprintState, QString, peer_state_tags::fingerprint> {
  using PeerState::PeerState;
};
struct UnreadChatCountState : PeerState<UnreadChatCountState, int, peer_state_tags::unreadChat> {
  using PeerState::PeerState;
};
struct CurrentDisplayState : PeerState<CurrentDisplayState, int, peer_state_tags::currentDisplay> {
  using PeerState::PeerState;
};
struct KeyboardEnabledState : PeerState<KeyboardEnabledState, bool, peer_state_tags::keyboardEnabled> {
  using PeerState::PeerState;
  static bool initial() { return true; }
};
struct ShowRemoteCursorState : PeerState<ShowRemoteCursorState, bool, peer_state_tags::showRemoteCursor> {
  using PeerState::PeerState;
};
struct ShowRemoteCursorLockState : PeerState<ShowRemoteCursorLockState, bool, peer_state_tags::showRemoteCursorLock> {
  using PeerState::PeerState;
};
struct RemoteCursorMovedState : PeerState<RemoteCursorMovedState, bool, peer_state_tags::remoteCursorMoved> {
  using PeerState::PeerState;
};
struct BlockInputState : PeerState<BlockInputState, bool, peer_state_tags::blockInput> {
  using PeerState::PeerState;
};
// The key of the privacy-mode implementation in force, empty while privacy mode is off. A page
// built again for the same peer keeps it: privacy mode outlives the page.
struct PrivacyModeState : PeerState<PrivacyModeState, QString, peer_state_tags::privacyMode> {
  using PeerState::PeerState;
  static constexpr bool kKeepOnInit = true;
};

// A per-peer boolean option ("zoom-cursor"), under "peer_{" + option + "}_" + peer id. `init` takes
// the getter's answer as the value, also when the state is registered already.
struct PeerBoolOption : cv::Observable<bool> {
  using cv::Observable<bool>::Observable;
  static QString tag(const QString &peerId, const QString &option) {
    return QStringLiteral("peer_{") + option + QStringLiteral("}_") + peerId;
  }
  static void init(cv::WindowContext &ctx, const QString &peerId, const QString &option,
                   const std::function<bool()> &getter);
  static std::shared_ptr<PeerBoolOption> find(cv::WindowContext &ctx, const QString &peerId, const QString &option) {
    return ctx.registry().find<PeerBoolOption>(tag(peerId, option));
  }
  static void remove(cv::WindowContext &ctx, const QString &peerId, const QString &option) {
    ctx.registry().remove<PeerBoolOption>(tag(peerId, option));
  }
};
inline const QString kZoomCursorOption = QStringLiteral("zoom-cursor");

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

// The window's observable count of remote tabs; one per window.
struct RemoteCountState : cv::Observable<int> {
  using cv::Observable<int>::Observable;
  static QString tag() { return QStringLiteral("remote_count_"); }
  // Registers the count with 1, or sets it back to 1.
  static void init(cv::WindowContext &ctx);
  static std::shared_ptr<RemoteCountState> find(cv::WindowContext &ctx) {
    return ctx.registry().find<RemoteCountState>(tag());
  }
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

// Registers, or resets to their initial values, the per-peer states of a session page (not the
// connection type, which its tab owns).
void initSharedStates(cv::WindowContext &ctx, const QString &peerId);
// Drops them (session page disposal); states that are not registered are left alone.
void removeSharedStates(cv::WindowContext &ctx, const QString &peerId);
