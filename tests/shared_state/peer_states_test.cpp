// The per-peer observable states of a window: their tags, what a second init keeps or resets, and
// what removal leaves.
#include "core_fixture.h"
#include "models/peer_states.h"

namespace {

// Registers a peer's observable states in a window context, changes them, and checks what a
// repeated init, a removal and a second window do to them. A state is looked up by a tag built
// from a prefix and the peer id, and find answers null once it is gone. initSharedStates and
// removeSharedStates handle a group of states together, while the connection type has its own init
// and remove. The tests that register states build their own WindowContext, so nothing carries
// over between them.
const QString kPeer = QStringLiteral("123456789");

// The option's tag keeps literal braces around the option name. The remote count belongs to no
// peer, so its tag ends in the bare underscore.
TEST(PeerStates, TagsArePlainConcatenations) {
  const struct {
    QString tag;
    const char *expected;
  } cases[] = {
      {PrivacyModeState::tag(kPeer), "privacy_mode_123456789"},
      {BlockInputState::tag(kPeer), "block_input_123456789"},
      {CurrentDisplayState::tag(kPeer), "current_display_123456789"},
      {KeyboardEnabledState::tag(kPeer), "keyboard_enabled_123456789"},
      {ShowRemoteCursorState::tag(kPeer), "show_remote_cursor_123456789"},
      {ShowRemoteCursorLockState::tag(kPeer), "show_remote_cursor_lock_123456789"},
      {RemoteCursorMovedState::tag(kPeer), "remote_cursor_moved_123456789"},
      {FingerprintState::tag(kPeer), "fingerprint_123456789"},
      {ConnectionTypeState::tag(kPeer), "connection_type_123456789"},
      {PeerBoolOption::tag(kPeer, kZoomCursorOption), "peer_{zoom-cursor}_123456789"},
      {UnreadChatCountState::tag(kPeer), "unread_chat_count_123456789"},
      {RemoteCountState::tag(), "remote_count_"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.tag, QString::fromLatin1(c.expected));
}

TEST(PeerStates, InitTwiceResetsAllButThePrivacyKeyAndTheConnectionType) {
  cv::WindowContext ctx(0);
  initSharedStates(ctx, kPeer);
  ConnectionTypeState::init(ctx, kPeer);
  // Counted after both inits, so the second round has to end at this same number.
  const int registered = ctx.registry().size();
  EXPECT_TRUE(KeyboardEnabledState::find(ctx, kPeer)->value());

  // The values to be reset differ from what is expected after the second init, so a state left
  // untouched cannot pass for a reset one.
  PrivacyModeState::find(ctx, kPeer)->set(QStringLiteral("privacy_mode_impl_mag"));
  BlockInputState::find(ctx, kPeer)->set(true);
  CurrentDisplayState::find(ctx, kPeer)->set(2);
  KeyboardEnabledState::find(ctx, kPeer)->set(false);
  FingerprintState::find(ctx, kPeer)->set(QStringLiteral("ab:cd"));
  UnreadChatCountState::find(ctx, kPeer)->set(4);
  PeerBoolOption::find(ctx, kPeer, kZoomCursorOption)->set(true);
  // Held across the second init: the same object must come back, still marked secure.
  auto type = ConnectionTypeState::find(ctx, kPeer);
  type->setSecure(true);

  initSharedStates(ctx, kPeer);
  ConnectionTypeState::init(ctx, kPeer);
  EXPECT_EQ(ctx.registry().size(), registered);  // one registration per tag
  EXPECT_EQ(PrivacyModeState::find(ctx, kPeer)->value(), QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_FALSE(BlockInputState::find(ctx, kPeer)->value());
  EXPECT_EQ(CurrentDisplayState::find(ctx, kPeer)->value(), 0);
  // The keyboard state resets to true, unlike the other flags checked here, which go back to
  // false.
  EXPECT_TRUE(KeyboardEnabledState::find(ctx, kPeer)->value());
  EXPECT_EQ(FingerprintState::find(ctx, kPeer)->value(), QString());
  EXPECT_EQ(UnreadChatCountState::find(ctx, kPeer)->value(), 0);
  EXPECT_FALSE(PeerBoolOption::find(ctx, kPeer, kZoomCursorOption)->value());
  EXPECT_EQ(ConnectionTypeState::find(ctx, kPeer), type);
  EXPECT_EQ(type->secure(), QStringLiteral("secure"));

  // The per-peer option takes its getter's answer, registered or not.
  PeerBoolOption::init(ctx, kPeer, kZoomCursorOption, [] { return true; });
  // The second init left this option false, so true can only come from the getter.
  EXPECT_TRUE(PeerBoolOption::find(ctx, kPeer, kZoomCursorOption)->value());
  PeerBoolOption::init(ctx, QStringLiteral("7"), kZoomCursorOption, [] { return true; });
  EXPECT_TRUE(PeerBoolOption::find(ctx, QStringLiteral("7"), kZoomCursorOption)->value());
}

TEST(PeerStates, RemovalLeavesTheConnectionTypeAndOtherPeers) {
  cv::WindowContext ctx(0);
  const QString other = QStringLiteral("987654321");
  initSharedStates(ctx, kPeer);
  initSharedStates(ctx, other);
  ConnectionTypeState::init(ctx, kPeer);
  const int before = ctx.registry().size();

  removeSharedStates(ctx, kPeer);
  // Of the eleven tags with a peer id in the table above, the connection type stays, which leaves
  // ten. A state added to the group changes this number.
  EXPECT_EQ(ctx.registry().size(), before - 10);
  EXPECT_EQ(PrivacyModeState::find(ctx, kPeer), nullptr);
  EXPECT_EQ(PeerBoolOption::find(ctx, kPeer, kZoomCursorOption), nullptr);
  EXPECT_NE(ConnectionTypeState::find(ctx, kPeer), nullptr);
  EXPECT_NE(BlockInputState::find(ctx, other), nullptr);
  // A second removal, and removal of a peer never registered, change nothing.
  removeSharedStates(ctx, kPeer);
  removeSharedStates(ctx, QStringLiteral("000"));
  EXPECT_EQ(ctx.registry().size(), before - 10);
  ConnectionTypeState::remove(ctx, kPeer);
  EXPECT_EQ(ConnectionTypeState::find(ctx, kPeer), nullptr);

  // Views set a state only while it is registered.
  EXPECT_FALSE(setPeerState<BlockInputState>(ctx, kPeer, true));
  // The result tells whether the state was found: kPeer's was removed above, the other peer's is
  // still there.
  EXPECT_TRUE(setPeerState<BlockInputState>(ctx, other, true));
}

TEST(PeerStates, RemoteCountStartsAtOneAndInitResetsIt) {
  cv::WindowContext ctx(0);
  EXPECT_EQ(RemoteCountState::find(ctx), nullptr);
  RemoteCountState::init(ctx);
  // Stops the test on null, because the next lines dereference the result.
  ASSERT_NE(RemoteCountState::find(ctx), nullptr);
  EXPECT_EQ(RemoteCountState::find(ctx)->value(), 1);
  RemoteCountState::find(ctx)->set(3);
  RemoteCountState::init(ctx);
  EXPECT_EQ(RemoteCountState::find(ctx)->value(), 1);
  // Each window has its own.
  cv::WindowContext other(1);
  EXPECT_EQ(RemoteCountState::find(other), nullptr);
}

}  // namespace
