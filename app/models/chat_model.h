// The chat and voice call of a session object. Filled in by the chat work; until then it keeps the
// voice-call state and logs what it receives.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

#include "log.h"
#include "observable.h"

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int clientModeID = -1;

  explicit ChatModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;
  cv::Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  bool isClientMode = false;

  void resetClientMode() { isClientMode = true; }
  void close() { emit changed(); }
  QCoro::Task<> receive(int connId, QString text) {
    if (text.isEmpty()) co_return;
    cv::log(QStringLiteral("[ChatModel] message from ") + QString::number(connId) + QStringLiteral(" not shown yet"));
    emit messageReceived(connId, text);
  }
  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() { voiceCallStatus.set(VoiceCallStatus::incoming); }

 signals:
  void changed();
  void messageReceived(int connId, const QString &text);
};
