/*
 * Stores chat conversations as a list of key and body pairs and moves texts between them, the core
 * and the chat window. `currentKey_` names the conversation that `send` writes to, and its
 * connection id picks the route: `clientModeID` goes to the session's peer, another id to that
 * incoming connection. `receive` finds the sender, opens the chat page, draws attention to the
 * message and then stores it. Window hooks are optional and tested before use. Opening a page can
 * wait on the window, so coroutines that use members afterwards first check that the model still
 * exists.
 */
#include "chat_model.h"

#include <QTimer>

#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

// Hashes the side and not the connection id, because keys that compare equal must hash equal: the
// same peer on connections 3 and 7 is one key.
size_t qHash(const MessageKey &key, size_t seed) { return qHashMulti(seed, key.peerId, key.isOut()); }

ChatModel::ChatModel(std::weak_ptr<FFI> parentSession, cv::WindowContext *context, QUuid session)
    : parent(std::move(parentSession)), sessionId(session), context_(context) {
  ownUser.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  ownUser.firstName = context ? translate(*context, QStringLiteral("Me")) : QStringLiteral("Me");
  setOverlayState(nullptr);
}

void ChatModel::setOverlayState(BlockableOverlayState *holder) {
  if (!holder) holder = &ownOverlay_;
  if (overlay_ == holder) return;
  // The old listener goes first; otherwise a lifted block on the previous page would still make
  // the chat window inactive.
  QObject::disconnect(overlayListener_);
  overlay_ = holder;
  overlayListener_ = holder->middleBlocked.bind(this, [this](const bool &blocked) {
    if (!blocked) chatWindowActive.set(false);
  });
}

BlockableOverlayState &ChatModel::overlayState() {
  // `overlay_` turns null when the page's holder is destroyed; the model's own holder then takes
  // over.
  if (!overlay_) setOverlayState(nullptr);
  return *overlay_;
}

cv::WindowContext *ChatModel::context() const {
  if (auto owner = parent.lock()) return &owner->context();
  return context_.data();
}

// The pointer refers into the `messages_` vector, so it must not be kept across a call that adds
// or erases a conversation.
MessageBody *ChatModel::find(const MessageKey &key) {
  for (auto &[k, body] : messages_)
    if (k == key) return &body;
  return nullptr;
}

const MessageBody *ChatModel::conversation(const MessageKey &key) const {
  for (const auto &[k, body] : messages_)
    if (k == key) return &body;
  return nullptr;
}

void ChatModel::send(ChatMessage message) {
  const QString text = message.text.trimmed();
  if (text.isEmpty()) return;
  message.text = text;
  // Stored before it is sent, so the text stays in the conversation even when sending fails. Blank
  // text has already returned and leaves no trace.
  insertMessage(currentKey_, message);
  auto owner = parent.lock();
  cv::WindowContext *ctx = context();
  const int connId = currentKey_.connId;
  if (connId == clientModeID && !owner) {
    // The session went away: there is no incoming connection -1 to send to instead.
    cv::log(QStringLiteral("[ChatModel] session gone, message not sent"));
  } else if (ctx) {
    try {
      CorvaneImpl &b = PlatformFFI::of(*ctx).bind();
      if (connId == clientModeID)
        forgetLogged(b.sessionSendChat(sessionId, text), QStringLiteral("session_send_chat"));
      else
        forgetLogged(b.cmSendChat(connId, text), QStringLiteral("cm_send_chat"));
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("[ChatModel] sending chat failed: ") + QString::fromUtf8(e.what()));
    }
  }
  emit changed();
  if (shell.focusInput) shell.focusInput();
}

void ChatModel::insertMessage(const MessageKey &key, ChatMessage message) {
  // Must come before the lookup, so that a reconnected peer's entry carries the new connection id
  // before the message is added.
  updateConnIdOfKey(key);
  MessageBody *body = find(key);
  if (!body) {
    messages_.emplace_back(key, MessageBody{message.author, {}});
    body = &messages_.back().second;
  }
  body->messages.prepend(std::move(message));
}

// Keys compare equal across connection ids, so a stored entry for connection 3 matches a key for
// connection 7. It is replaced by one under the new id with its messages kept, and moves to the
// end of the list.
void ChatModel::updateConnIdOfKey(const MessageKey &key) {
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (it->first == key && it->first.connId != key.connId) {
      MessageBody body = std::move(it->second);
      messages_.erase(it);
      messages_.emplace_back(key, std::move(body));
      // The erase invalidated the iterator, so the loop must end here.
      break;
    }
  }
  // The current key takes the new id too, so that `send` reaches the present connection. While no
  // conversation is current, the first key seen becomes it.
  if (currentKey_ == key || currentKey_.peerId.isEmpty()) currentKey_ = key;
}

void ChatModel::changeCurrentKey(const MessageKey &key) {
  updateConnIdOfKey(key);
  QString name;
  if (auto owner = parent.lock()) {
    if (key.connId == clientModeID) {
      if (owner->ffiModel() && owner->ffiModel()->peerInfo()) name = owner->ffiModel()->peerInfo()->username;
    } else if (owner->serverModel()) {
      for (const auto &c : owner->serverModel()->clients())
        if (c->peerId == key.peerId) {
          name = c->name;
          break;
        }
    }
  }
  if (MessageBody *body = find(key)) {
    // An empty name means that the lookup found nothing, so a name known from before is kept.
    if (!name.isEmpty()) body->chatUser.firstName = name;
  } else {
    messages_.emplace_back(key, MessageBody{ChatUser{key.peerId, name}, {}});
  }
  currentKey_ = key;
  emit changed();
}

QCoro::Task<> ChatModel::receive(int connId, QString text) {
  QPointer<ChatModel> self(this);
  auto owner = parent.lock();
  if (!owner) {
    cv::log(QStringLiteral("Failed to receive msg, session state is null"));
    co_return;
  }
  if (text.isEmpty()) co_return;
  // Sent before the peer is looked up, so listeners also get texts that are dropped further down.
  emit messageReceived(connId, text);
  if (shell.isCmWindow && shell.isCmWindow() && shell.showCmWindow) {
    co_await shell.showCmWindow();
    if (!self) co_return;
  }
  owner = parent.lock();
  if (!owner) co_return;
  QString peerId;
  if (connId == clientModeID) {
    peerId = owner->id;
  } else if (owner->serverModel()) {
    for (const auto &c : owner->serverModel()->clients())
      if (c->id == connId) {
        peerId = c->peerId;
        break;
      }
  }
  // Without a peer id there is no conversation key, so the text is logged as failed and not
  // stored.
  if (peerId.isEmpty()) {
    cv::log(QStringLiteral("Failed to receive msg, peerId is null"));
    co_return;
  }
  const MessageKey key{peerId, connId};
  co_await showChatPage(key);
  if (!self) co_return;
  owner = parent.lock();
  if (!owner) co_return;

  ChatUser author;
  if (connId == clientModeID) {
    author = ChatUser{peerId, owner->ffiModel() && owner->ffiModel()->peerInfo() ? owner->ffiModel()->peerInfo()->username : QString()};
    if (shell.peerTab) {
      if (auto tab = shell.peerTab(peerId)) {
        // In a minimised window the window is raised and the peer's unselected tab is selected.
        // Otherwise the present tab stays, and the peer's unread count goes up by one.
        const bool needsAttention = tab->exists && !tab->selected;
        if (shell.isMinimised && shell.isMinimised()) {
          if (shell.windowOnTop) shell.windowOnTop(owner->context().windowId());
          if (needsAttention && shell.selectPeerTab) shell.selectPeerTab(peerId);
        } else if (needsAttention) {
          if (auto counter = owner->context().registry().find<UnreadChatCountState>(UnreadChatCountState::tag(peerId)))
            counter->set(counter->value() + 1);
        }
      }
    }
  } else {
    std::shared_ptr<Client> client;
    if (owner->serverModel())
      for (const auto &c : owner->serverModel()->clients())
        if (c->id == connId) client = c;
    // The client is looked up again because it may have left the list while the chat page was
    // opening.
    if (!client) {
      cv::log(QStringLiteral("Failed to receive msg, client is null"));
      co_return;
    }
    if (shell.windowOnTop) shell.windowOnTop(std::nullopt);
    const bool ownTab = shell.selectedCmTabKey && shell.selectedCmTabKey() == QString::number(connId);
    const bool typing = shell.inputHasFocus && shell.inputHasFocus();
    // The view jumps to the sender unless the user is typing in another connection's tab; then
    // only the sender's unread count rises. Hooks that are not set count as not typing, which
    // leads to the jump.
    if (ownTab || !typing)
      owner->serverModel()->jumpTo(connId);
    else
      client->unreadChatMessageCount.set(client->unreadChatMessageCount.value() + 1);
    author = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{text, author});
  // In the connection manager a text from another peer does not by itself replace the current
  // conversation, which decides where the next reply goes.
  if (connId == clientModeID || currentKey_.peerId.isEmpty()) currentKey_ = key;
  emit changed();
}

// Only opens: the toggles are called just when the page is closed, so a second message does not
// close it again.
QCoro::Task<> ChatModel::showChatPage(MessageKey key) {
  if (cmMode) {
    if (!isShowCMSidePage_) co_await toggleCMChatPage(key);
  } else if (!chatOverlayShown_) {
    toggleChatOverlay();
  }
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (!chatOverlayShown_)
    showChatWindowOverlay(chatInitPos);
  else
    hideChatWindowOverlay();
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  if (chatOverlayShown_) return;
  chatOverlayShown_ = true;
  chatWindowActive.set(true);
  // A press on the session view while the window is active only makes the window inactive.
  overlayState().setMiddleBlocked(true);
  // Without a given position the window opens where it last was.
  if (chatInitPos) chatWindowPosition = *chatInitPos;
  if (shell.showChatOverlay)
    shell.showChatOverlay(chatWindowPosition);
  else
    cv::log(QStringLiteral("[ChatModel] no chat window in this window"));
  requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
  // A second call must not lift the page's block again. Lifting it also makes the chat window
  // inactive through the overlay listener; the next opening sets it active.
  if (!chatOverlayShown_) return;
  chatOverlayShown_ = false;
  overlayState().setMiddleBlocked(false);
  if (shell.hideChatOverlay) shell.hideChatOverlay();
}

void ChatModel::onChatWindowPressed() {
  if (!chatOverlayShown_ || chatWindowActive()) return;
  chatWindowActive.set(true);
  overlayState().setMiddleBlocked(true);
}

void ChatModel::setChatWindowPosition(QPointF position) {
  chatWindowPosition = position;
  emit changed();
}

QCoro::Task<> ChatModel::toggleCMChatPage(MessageKey key) {
  QPointer<ChatModel> self(this);
  // The side page always shows the window's global chat model.
  ChatModel *global = this;
  // Without a global chat model this one is used in its place. Only the choice of conversation
  // goes to the global model; the toggle below runs on this one.
  if (cv::WindowContext *ctx = context())
    if (auto g = ctx->registry().find<FFI>(); g && g->chatModel()) global = g->chatModel();
  if (!(global->currentKey_ == key)) global->changeCurrentKey(key);
  co_await toggleCMSidePage();
}

QCoro::Task<bool> ChatModel::toggleCMSidePage() {
  // The flag stays set while the window is being resized, so a second toggle cannot act on a
  // half-finished change.
  if (sidePageToggling_) co_return false;
  sidePageToggling_ = true;
  QPointer<ChatModel> self(this);
  if (isShowCMSidePage_) {
    // Closing clears the flag before the window shrinks to 300 wide, while opening sets it after
    // the window has grown to 700, so the page is not reported as shown in a narrow window.
    isShowCMSidePage_ = false;
    emit changed();
    if (shell.resizeCmWindow) co_await shell.resizeCmWindow(kCmSize);
  } else {
    auto owner = parent.lock();
    if (owner && owner->serverModel() && shell.selectedCmTabKey) {
      const QString key = shell.selectedCmTabKey();
      for (const auto &c : owner->serverModel()->clients())
        if (QString::number(c->id) == key) {
          // Opening the page counts as reading the selected connection's messages.
          c->unreadChatMessageCount.set(0);
          break;
        }
    }
    requestChatInputFocus();
    if (shell.resizeCmWindow) co_await shell.resizeCmWindow(kCmSizeWithSidePage);
    if (!self) co_return true;
    isShowCMSidePage_ = true;
    emit changed();
  }
  if (self) sidePageToggling_ = false;
  co_return true;
}

void ChatModel::requestChatInputFocus() {
  // With `this` as context the timer is dropped if the model is destroyed first. The hook is read
  // when the timer fires, so one set in the meantime is used.
  QTimer::singleShot(inputFocusDelayMs, this, [this] {
    if (shell.focusInput) shell.focusInput();
  });
}

// Empties the outgoing conversation but keeps its entry and user, so the current key still finds
// it. Conversations with incoming connections are untouched.
void ChatModel::resetClientMode() {
  for (auto &[k, body] : messages_)
    if (k.isOut()) body.messages.clear();
}

void ChatModel::close() {
  hideChatWindowOverlay();
  emit changed();
}
