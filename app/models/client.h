// One incoming connection as the core reports it to the controlled side.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "observable.h"

enum class ClientType { remote, file, camera, portForward, terminal };

// A record the core sent that cannot be read: a required key is missing, null or of another type.
class ClientJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Client {
 public:
  Client() = default;
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  int32_t id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Unread chat messages and file-log entries; local only, never in JSON.
  cv::Observable<int> unreadChatMessageCount{0};

  // Reads a record. `is_terminal`, `avatar` and `privacy_mode` may be absent or null; every other
  // key is required with its type, and a record that breaks that is refused whole
  // (ClientJsonError), so a half-read connection never reaches the list. Unknown keys are ignored.
  static std::shared_ptr<Client> fromJson(const nlohmann::json &object);
  // The same from the JSON text of an event; a text that is not JSON throws ClientJsonError too.
  static std::shared_ptr<Client> fromJsonText(const QString &text);

  // The twenty-one keys in their fixed order; the unread count stays out.
  nlohmann::ordered_json toJson() const;

  ClientType type() const;
};
