// Incoming connections of the stand-in reach the connection-manager window's models: the client
// list, the chat per peer (also across a reconnect), the voice-call state and the file log.
#include <qcoro/qcorotimer.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "cm_fixture.h"
#include "desktop/pages/session_tab_helpers.h"
#include "window_startup.h"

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

// The window is placed against the screen's top-right corner by the size it has: 300 wide, 700 with
// the chat side page. Whatever order the side page, a client's drop (the window hides) and its
// return (the window shows again) come in, the whole window stays on the screen, so the local
// user always sees the client card and its Disconnect.
TEST_F(CmWindowTest, TheWindowStaysOnTheScreenInEveryDropAndReturnOrder) {
  // Against two screens, and one narrower than the wide window.
  const QRect wide(0, 0, 1920, 1040), laptop(0, 24, 1366, 744), narrow(10, 0, 640, 480);
  EXPECT_EQ(cmWindowFrame(wide, QSizeF(300, 490)), QRectF(1620, 0, 300, 490));
  EXPECT_EQ(cmWindowFrame(wide, QSizeF(700, 490)), QRectF(1220, 0, 700, 490));
  EXPECT_EQ(cmWindowFrame(laptop, QSizeF(300, 490)), QRectF(1066, 24, 300, 490));
  EXPECT_EQ(cmWindowFrame(laptop, QSizeF(700, 490)), QRectF(666, 24, 700, 490));
  EXPECT_EQ(cmWindowFrame(narrow, QSizeF(700, 490)), QRectF(10, 0, 700, 490));

  enum Step { OpenSide, CloseSide, Drop, Return };
  const std::vector<std::vector<Step>> orders = {
      {OpenSide, Drop, Return},
      {OpenSide, Drop, CloseSide, Return},
      {OpenSide, Drop, Return, CloseSide},
      {Drop, OpenSide, Return},
      {Drop, Return, OpenSide, Drop, Return},
  };
  const QRect area = (widget.screen() ? widget.screen() : QGuiApplication::primaryScreen())->availableGeometry();
  int order = 0;
  for (const auto &steps : orders) {
    SCOPED_TRACE("order " + std::to_string(order++));
    const std::string peer = "p-place-" + std::to_string(order);
    int id = connect(peer, "Placed");
    ASSERT_TRUE(cvtest::waitUntil([&] { return widget.isVisible(); }));
    int n = 0;
    for (Step step : steps) {
      SCOPED_TRACE("step " + std::to_string(n++));
      switch (step) {
        case OpenSide:
        case CloseSide:
          if (chat()->isShowCMSidePage() != (step == OpenSide)) ASSERT_TRUE(shelltest::runTask(chat()->toggleCMSidePage()));
          break;
        case Drop:
          // The last client goes: the window hides, as the server model hides it.
          ASSERT_TRUE(sim({{"cmd", "client_disconnect"}, {"conn_id", id}})["ok"]);
          ASSERT_TRUE(cvtest::waitUntil([&] { return client(id) && client(id)->disconnected; }));
          shelltest::runTask(hideCmWindow(context));
          break;
        case Return:
          id = connect(peer, "Placed");
          ASSERT_TRUE(cvtest::waitUntil([&] { return widget.isVisible() && widget.windowOpacity() == 1.0; }));
          break;
      }
      if (!widget.isVisible()) continue;
      const int width = chat()->isShowCMSidePage() ? 700 : 300;
      EXPECT_TRUE(cvtest::waitUntil([&] { return widget.width() == width; })) << widget.width();
      EXPECT_TRUE(area.contains(widget.geometry()))
          << widget.geometry().x() << "," << widget.geometry().y() << " " << widget.width() << " in " << area.width();
      EXPECT_EQ(widget.geometry().right(), area.right());
    }
    if (chat()->isShowCMSidePage()) ASSERT_TRUE(shelltest::runTask(chat()->toggleCMSidePage()));
    ASSERT_TRUE(sim({{"cmd", "client_disconnect"}, {"conn_id", id}})["ok"]);
    ASSERT_TRUE(cvtest::waitUntil([&] { return client(id) && client(id)->disconnected; }));
  }
}

// Every text of a dialog of the 300 px window shows whole, or cut with an ellipsis and whole in its
// tool tip; nothing runs past the window's edge. The close question with two clients cut its check
// box to "Confirm before closing multiple t".
TEST_F(CmWindowTest, TheCloseQuestionFitsTheNarrowWindow) {
  connect("p-fit-1", "First");
  connect("p-fit-2", "Second");
  ASSERT_EQ(widget.width(), 300);
  auto answer = askCloseConfirmInWindow(context);
  QCheckBox *box = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (box = widget.findChild<QCheckBox *>()) && box->isVisible(); }));
  const QString full = QStringLiteral("Confirm before closing multiple tabs");
  EXPECT_EQ(box->text(), full);
  cvtest::waitUntil([] { return false; }, 30);  // laid out
  QWidget *dialog = box->parentWidget();
  while (dialog && dialog->parentWidget() && dialog->parentWidget()->objectName() != QLatin1String("cvDialogMask"))
    dialog = dialog->parentWidget();
  ASSERT_NE(dialog, nullptr);
  for (QWidget *w : dialog->findChildren<QWidget *>()) {
    if (!w->isVisible()) continue;
    QString text;
    bool whole = true;
    if (auto *l = qobject_cast<QLabel *>(w)) {
      text = l->text();
      whole = l->wordWrap() || l->fontMetrics().horizontalAdvance(text) <= l->contentsRect().width();
    } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
      text = b->text();
      whole = b->sizeHint().width() <= b->width();
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(whole || w->toolTip() == text) << w->width();
    const QRect onWindow(w->mapTo(&widget, QPoint(0, 0)), w->size());
    EXPECT_TRUE(widget.rect().contains(onWindow)) << onWindow.x() << " + " << onWindow.width();
  }
  // The box still answers to a click.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
  EXPECT_FALSE(box->isChecked());
  for (QPushButton *b : widget.findChildren<QPushButton *>())
    if (b->isVisible() && b->text() == QLatin1String("Cancel")) b->click();
  EXPECT_TRUE(cvtest::waitUntil([&] { return answer.isFinished(); }));
}
