// The controlling side's chat and voice call against a session's simulated peer.
#include "../session/session_fixture.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"

using namespace sessiontest;

namespace {

class ClientChatTest : public SessionTest {
 protected:
  std::shared_ptr<FFI> startWith(Window &w, const std::string &peer, const json &behaviour) {
    json cmd = behaviour;
    cmd["cmd"] = "peer";
    cmd["peer"] = peer;
    EXPECT_TRUE(sim(cmd)["ok"]);
    initSharedStates(w.ctx, QString::fromStdString(peer));
    auto ffi = FFI::create(w.ctx);
    ffi->start(QString::fromStdString(peer));
    EXPECT_TRUE(cvtest::waitUntil([&] { return ffi->ffiModel()->peerInfo()->isSet(); }));
    return ffi;
  }
};

}  // namespace

TEST_F(ClientChatTest, ChatGoesToThePeerAndItsAnswerJoinsTheOneConversation) {
  Window &w = window(1);
  auto ffi = startWith(w, "peer-chat", {{"chat_echo", true}});
  ChatModel *chat = ffi->chatModel();
  chat->changeCurrentKey(MessageKey{ffi->id, ChatModel::clientModeID});
  chat->send(ChatMessage{QStringLiteral(" ping "), {}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat->messages().size() == 1 && chat->messages()[0].second.messages.size() == 2; }));
  const MessageBody &body = chat->messages()[0].second;
  EXPECT_EQ(body.messages[0].text, QStringLiteral("echo: ping"));  // newest first
  EXPECT_EQ(body.messages[0].author.firstName, QStringLiteral("sim-user"));
  EXPECT_EQ(body.messages[1].text, QStringLiteral("ping"));
  ASSERT_EQ(callsFor("session_send_chat", ffi->sessionId).size(), 1u);
  EXPECT_EQ(callsFor("session_send_chat", ffi->sessionId)[0]["text"], "ping");
  EXPECT_TRUE(chat->chatOverlayShown());  // the answer opened the chat window

  // The peer's own user writes; blanks only are neither kept nor sent.
  ASSERT_TRUE(sim({{"cmd", "peer_chat"}, {"session_id", ffi->sessionId.toString(QUuid::WithoutBraces).toStdString()},
                   {"text", "from the other side"}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat->messages()[0].second.messages.size() == 3; }));
  chat->send(ChatMessage{QStringLiteral("   "), {}});
  EXPECT_EQ(chat->messages()[0].second.messages.size(), 3);
  EXPECT_EQ(callsFor("session_send_chat", ffi->sessionId).size(), 1u);
  EXPECT_TRUE(core().callsOf("cm_send_chat").empty());

  // Once the session is gone a message is dropped, never sent to connection -1 instead.
  std::unique_ptr<ChatModel> orphan = std::make_unique<ChatModel>(std::weak_ptr<FFI>(), &w.ctx, ffi->sessionId);
  orphan->changeCurrentKey(MessageKey{QStringLiteral("peer-chat"), ChatModel::clientModeID});
  orphan->send(ChatMessage{QStringLiteral("late"), {}});
  cvtest::settle();
  EXPECT_TRUE(core().callsOf("cm_send_chat").empty());
  EXPECT_EQ(callsFor("session_send_chat", ffi->sessionId).size(), 1u);
  run(ffi->close());
}

TEST_F(ClientChatTest, VoiceCallStateFollowsThePeersAnswer) {
  struct Row {
    const char *answer;
    VoiceCallStatus expected;
  } rows[] = {{"accept", VoiceCallStatus::connected}, {"refuse", VoiceCallStatus::notStarted},
              {"none", VoiceCallStatus::waitingForResponse}};
  int n = 0;
  for (const auto &r : rows) {
    Window &w = window(10 + n);
    const std::string peer = "peer-voice-" + std::to_string(n++);
    auto ffi = startWith(w, peer, {{"voice_answer", r.answer}});
    ChatModel *chat = ffi->chatModel();
    QList<VoiceCallStatus> seen;
    chat->voiceCallStatus.bind(chat, [&](const VoiceCallStatus &s) { seen << s; });
    PlatformFFI::of(w.ctx).bind().sessionRequestVoiceCall(ffi->sessionId);
    ASSERT_TRUE(cvtest::waitUntil([&] { return chat->voiceCallStatus.value() == r.expected && !seen.isEmpty(); })) << r.answer;
    cvtest::settle();
    EXPECT_EQ(seen.first(), VoiceCallStatus::waitingForResponse) << r.answer;
    EXPECT_EQ(chat->voiceCallStatus.value(), r.expected) << r.answer;

    // An incoming-call event is for the connection manager only.
    ASSERT_TRUE(sim({{"cmd", "session_event"},
                     {"session_id", ffi->sessionId.toString(QUuid::WithoutBraces).toStdString()},
                     {"event", {{"name", "on_voice_call_incoming"}}}})["ok"]);
    cvtest::settle();
    EXPECT_EQ(chat->voiceCallStatus.value(), r.expected) << r.answer;
    PlatformFFI::of(w.ctx).bind().sessionCloseVoiceCall(ffi->sessionId);
    EXPECT_TRUE(cvtest::waitUntil([&] { return chat->voiceCallStatus.value() == VoiceCallStatus::notStarted; })) << r.answer;
    run(ffi->close());
  }
}

// The floating chat window and the page's overlay share one flag: shown, the window is active and
// blocks the page; a press on the page lifts the block and makes the window inactive; a press in
// the window makes it active and blocks again; hidden, nothing is blocked. A page's holder that goes
// leaves the model with its own.
TEST(ChatOverlayFlags, TheChatWindowBlocksThePageWhileItIsActive) {
  ChatModel chat{std::weak_ptr<FFI>()};
  auto page = std::make_unique<BlockableOverlayState>();
  page->applyFfi();
  chat.setOverlayState(page.get());
  chat.showChatWindowOverlay(std::nullopt);
  EXPECT_TRUE(chat.chatWindowActive());
  EXPECT_TRUE(page->middleBlocked());
  page->onMiddleBlockedClick();  // a press on the session view
  EXPECT_FALSE(page->middleBlocked());
  EXPECT_FALSE(chat.chatWindowActive());
  chat.onChatWindowPressed();
  EXPECT_TRUE(chat.chatWindowActive());
  EXPECT_TRUE(page->middleBlocked());
  chat.hideChatWindowOverlay();
  EXPECT_FALSE(page->middleBlocked());
  chat.onChatWindowPressed();  // no window: nothing to activate
  EXPECT_FALSE(page->middleBlocked());

  page.reset();
  chat.showChatWindowOverlay(std::nullopt);
  EXPECT_TRUE(chat.overlayState().middleBlocked());
  EXPECT_TRUE(chat.chatWindowActive());
  chat.hideChatWindowOverlay();
  EXPECT_FALSE(chat.overlayState().middleBlocked());
}
