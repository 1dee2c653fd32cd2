// The text chat and the voice-call state of one session object. On the controlling side it holds
// the one conversation with the session's peer and sends with session_send_chat; in the connection
// manager (cmMode) it holds one conversation per peer and sends to one incoming connection with
// cm_send_chat. What it needs of its window goes through ChatWindowShell; a hook left empty is
// logged or does nothing, so the model works in a window that has no chat view.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "models/blockable_overlay_state.h"
#include "observable.h"

class FFI;
namespace cv {
class WindowContext;
}

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// One conversation's key. Keys of the same peer on the same side are equal whatever their
// connection ids, so a peer that reconnects keeps its conversation.
struct MessageKey {
  QString peerId;
  int connId = -1;

  bool isOut() const { return connId == -1; }
  bool operator==(const MessageKey &o) const { return peerId == o.peerId && isOut() == o.isOut(); }
};
size_t qHash(const MessageKey &key, size_t seed = 0);

struct ChatUser {
  QString id;
  QString firstName;
};

struct ChatMessage {
  QString text;
  ChatUser author;
  QDateTime createdAt = QDateTime::currentDateTime();
  QString status = QStringLiteral("none");
};

struct MessageBody {
  ChatUser chatUser;
  QList<ChatMessage> messages;  // newest first
};

// The window work the chat model asks for.
struct ChatWindowShell {
  // Whether this window is the connection-manager window, and bringing it back when hidden.
  std::function<bool()> isCmWindow;
  std::function<QCoro::Task<>()> showCmWindow;
  // Brings the window to the front; the controlling side passes its window id.
  std::function<void(std::optional<int> windowId)> windowOnTop;
  std::function<bool()> isMinimised;
  // Controlling side: the tab of a peer (nothing: no tab controller; else whether it exists and
  // whether it is selected) and selecting it.
  struct PeerTab {
    bool exists = false;
    bool selected = false;
  };
  std::function<std::optional<PeerTab>(const QString &peerId)> peerTab;
  std::function<void(const QString &peerId)> selectPeerTab;
  // Connection manager: the key of the selected tab (the connection id as text), whether the chat
  // input has the focus, and showing the window at a size against the screen's top-right corner.
  std::function<QString()> selectedCmTabKey;
  std::function<bool()> inputHasFocus;
  std::function<QCoro::Task<>(QSize size)> resizeCmWindow;
  // The chat input takes the focus; the floating chat window over a session page.
  std::function<void()> focusInput;
  std::function<void(QPointF position)> showChatOverlay;
  std::function<void()> hideChatOverlay;
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int clientModeID = -1;
  static constexpr QSize kCmSize{300, 490};
  static constexpr QSize kCmSizeWithSidePage{700, 490};

  // `context` reaches the core when the owner is gone; `sessionId` is the session that
  // session_send_chat addresses.
  explicit ChatModel(std::weak_ptr<FFI> parent, cv::WindowContext *context = nullptr, QUuid sessionId = {});

  std::weak_ptr<FFI> parent;
  const QUuid sessionId;
  ChatWindowShell shell;
  bool cmMode = false;
  cv::Observable<bool> chatWindowActive{true};
  cv::Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  QString inputText;
  QPointF chatWindowPosition{20, 80};
  ChatUser ownUser;
  // Delay of the input focus after a page opens; tests shorten it.
  int inputFocusDelayMs = 100;

  const MessageKey &currentKey() const { return currentKey_; }
  // Conversations in insertion order.
  const std::vector<std::pair<MessageKey, MessageBody>> &messages() const { return messages_; }
  const MessageBody *conversation(const MessageKey &key) const;
  bool isShowCMSidePage() const { return isShowCMSidePage_; }
  bool chatOverlayShown() const { return chatOverlayShown_; }

  void send(ChatMessage message);
  QCoro::Task<> receive(int connId, QString text);
  void insertMessage(const MessageKey &key, ChatMessage message);
  void updateConnIdOfKey(const MessageKey &key);
  void changeCurrentKey(const MessageKey &key);
  QCoro::Task<> showChatPage(MessageKey key);

  // Floating chat window over a session page.
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void showChatWindowOverlay(std::optional<QPointF> chatInitPos);
  void hideChatWindowOverlay();
  // A pointer press inside the shown chat window: an inactive window becomes active and blocks the
  // session view again.
  void onChatWindowPressed();
  // The overlay of the session page the floating chat window lies over: while the window is active
  // it blocks the page, and a press on the page (which lifts the block) makes the window inactive.
  // Until a page hands one (or after it goes), the model uses a holder of its own.
  void setOverlayState(BlockableOverlayState *holder);
  BlockableOverlayState &overlayState();
  void setChatWindowPosition(QPointF position);

  // Side page of the connection-manager window. A toggle while one runs is refused (false).
  QCoro::Task<> toggleCMChatPage(MessageKey key);
  QCoro::Task<bool> toggleCMSidePage();
  QCoro::Task<bool> toggleCMFilePage() { return toggleCMSidePage(); }
  void requestChatInputFocus();

  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (cmMode) voiceCallStatus.set(VoiceCallStatus::incoming);
  }

  void resetClientMode();
  void close();

 signals:
  void changed();
  // A chat text from the core reached the model (before it is placed in a conversation).
  void messageReceived(int connId, const QString &text);

 private:
  MessageBody *find(const MessageKey &key);
  cv::WindowContext *context() const;

  QPointer<cv::WindowContext> context_;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  MessageKey currentKey_;
  bool isShowCMSidePage_ = false;
  bool sidePageToggling_ = false;
  bool chatOverlayShown_ = false;
  BlockableOverlayState ownOverlay_;
  QPointer<BlockableOverlayState> overlay_;
  QMetaObject::Connection overlayListener_;
};
