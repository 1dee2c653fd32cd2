// Incoming connections of the stand-in reach the connection-manager window's models: the client
// list, the chat per peer (also across a reconnect), the voice-call state and the file log.
#include <qcoro/qcorotimer.h>

#include "cm_fixture.h"

using namespace cmtest;

namespace {

const MessageBody *conversationOf(ChatModel *chat, const char *peer, int connId) {
  return chat->conversation(MessageKey{QString::fromUtf8(peer), connId});
}

}  // namespace

TEST_F(CmWindowTest, AClientsChatReachesItsConversationAndRepliesFollowAReconnect) {
  const int first = connect("p-100", "Alice");
  ASSERT_NE(client(first), nullptr);
  EXPECT_EQ(client(first)->name, QStringLiteral("Alice"));
  EXPECT_EQ(client(first)->peerId, QStringLiteral("p-100"));

  ASSERT_TRUE(sim({{"cmd", "client_chat"}, {"conn_id", first}, {"text", "hello"}})["ok"]);
  // Selecting the client's tab opens its (empty) conversation; the message follows.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    const MessageBody *b = conversationOf(chat(), "p-100", first);
    return b && !b->messages.isEmpty();
  }));
  const MessageBody *body = conversationOf(chat(), "p-100", first);
  ASSERT_EQ(body->messages.size(), 1);
  EXPECT_EQ(body->messages[0].text, QStringLiteral("hello"));
  EXPECT_EQ(body->messages[0].author.firstName, QStringLiteral("Alice"));
  EXPECT_EQ(chat()->currentKey().connId, first);
  // The message opened the side page: the window is widened.
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat()->isShowCMSidePage(); }));
  EXPECT_EQ(widget.width(), 700);

  chat()->send(ChatMessage{QStringLiteral("  hi there \n"), {}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return simClient(first)["chat"].size() == 1; }));
  EXPECT_EQ(simClient(first)["chat"][0], "hi there");

  // Blanks only: neither stored nor sent.
  core().clearCalls();
  chat()->send(ChatMessage{QStringLiteral(" \t "), {}});
  cvtest::settle();
  EXPECT_TRUE(core().callsOf("cm_send_chat").empty());
  EXPECT_EQ(conversationOf(chat(), "p-100", first)->messages.size(), 2);

  // The peer reconnects with a new connection id: the conversation moves to it, and so does the reply.
  ASSERT_TRUE(sim({{"cmd", "client_disconnect"}, {"conn_id", first}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return client(first) && client(first)->disconnected; }));
  const int second = connect("p-100", "Alice");
  ASSERT_NE(second, first);
  EXPECT_EQ(client(first), nullptr);  // the ended entry of the same peer makes way
  ASSERT_EQ(chat()->messages().size(), 1u);
  EXPECT_EQ(chat()->messages()[0].first.connId, second);
  EXPECT_EQ(chat()->messages()[0].second.messages.size(), 2);
  EXPECT_EQ(chat()->currentKey().connId, second);
  chat()->send(ChatMessage{QStringLiteral("welcome back"), {}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return simClient(second)["chat"].size() == 1; }));
  EXPECT_EQ(simClient(second)["chat"][0], "welcome back");
  EXPECT_EQ(simClient(first)["chat"].size(), 1u);

  EXPECT_TRUE(log.startingWith(QStringLiteral("Failed to receive msg")).isEmpty());
}

TEST_F(CmWindowTest, MessagesOfUnknownConnectionsAreDroppedAndTheSidePageTogglesOneAtATime) {
  // A chat event for a connection the window does not list.
  ASSERT_TRUE(core().postGlobalEvent("cm", {{"name", "chat_server_mode"}, {"id", "77"}, {"text", "ghost"}}) > 0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !log.startingWith(QStringLiteral("Failed to receive msg, peerId is null")).isEmpty(); }));
  EXPECT_TRUE(chat()->messages().empty());

  // A window that takes its time to resize: the second toggle while the first runs is refused.
  auto resize = chat()->shell.resizeCmWindow;
  chat()->shell.resizeCmWindow = [resize](QSize size) -> QCoro::Task<> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    co_await resize(size);
  };
  bool firstResult = false, secondResult = true;
  auto run = [](QCoro::Task<bool> t, bool *out) -> QCoro::Task<> { *out = co_await std::move(t); };
  bool done = false;
  auto both = [&]() -> QCoro::Task<> {
    auto a = chat()->toggleCMSidePage();
    auto b = chat()->toggleCMSidePage();
    co_await run(std::move(b), &secondResult);
    co_await run(std::move(a), &firstResult);
    done = true;
  };
  both();
  ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  EXPECT_TRUE(firstResult);
  EXPECT_FALSE(secondResult);
  EXPECT_TRUE(chat()->isShowCMSidePage());
  EXPECT_EQ(widget.width(), 700);
  EXPECT_TRUE(shelltest::runTask(chat()->toggleCMSidePage()));
  EXPECT_FALSE(chat()->isShowCMSidePage());
  EXPECT_EQ(widget.width(), 300);
}

TEST_F(CmWindowTest, VoiceCallEventsOfTheConnectionManagerSetTheState) {
  const int id = connect("p-200", "Bob");
  auto status = [&] { return chat()->voiceCallStatus.value(); };
  struct Step {
    const char *what;
    std::function<void()> act;
    VoiceCallStatus expected;
  } steps[] = {
      {"the client asks for a call", [&] { sim({{"cmd", "client_voice_call"}, {"conn_id", id}, {"action", "request"}}); },
       VoiceCallStatus::incoming},
      {"the operator accepts", [&] { PlatformFFI::of(context).bind().cmHandleIncomingVoiceCall(id, true); },
       VoiceCallStatus::connected},
      {"the client hangs up", [&] { sim({{"cmd", "client_voice_call"}, {"conn_id", id}, {"action", "hangup"}}); },
       VoiceCallStatus::notStarted},
  };
  for (const auto &s : steps) {
    s.act();
    EXPECT_TRUE(cvtest::waitUntil([&] { return status() == s.expected; })) << s.what;
  }
  // The client's own flags follow the core's updates.
  sim({{"cmd", "client_voice_call"}, {"conn_id", id}, {"action", "request"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return client(id)->incomingVoiceCall; }));
  PlatformFFI::of(context).bind().cmHandleIncomingVoiceCall(id, true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return client(id)->inVoiceCall && !client(id)->incomingVoiceCall; }));
  EXPECT_TRUE(simClient(id)["in_voice_call"]);
}

TEST_F(CmWindowTest, FileActionsAreLoggedPerConnectionEvenBeforeItsTabWasSelected) {
  const int id = connect("p-300", "Carol", "file");
  ASSERT_TRUE(sim({{"cmd", "client_file_log"},
                   {"conn_id", id},
                   {"transfer", {{"id", 4}, {"dataSource", "/home/c/a.txt"}, {"totalSize", 10}, {"finishedSize", 10}}}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return fileLog()->table(id) && fileLog()->table(id)->entries.size() == 1; }));
  EXPECT_EQ(fileLog()->table(id)->entries[0].display(), QStringLiteral("Finished"));
  EXPECT_EQ(client(id)->unreadChatMessageCount.value(), 1);

  fileLog()->updateCurrentClientId(id);
  ASSERT_TRUE(cvtest::waitUntil([&] { return fileLog()->currentJobTable.value() == fileLog()->table(id); }));
  ASSERT_TRUE(sim({{"cmd", "client_file_log"}, {"conn_id", id}, {"rename", {{"path", "/x/a"}, {"newName", "b"}}}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return fileLog()->table(id)->entries.size() == 2; }));
  EXPECT_EQ(fileLog()->table(id)->entries[1].fileName, QStringLiteral("/x/a -> b"));
}
