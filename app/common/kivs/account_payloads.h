// The account server's records as the program reads and writes them: users, devices of the
// accessible-devices list, device groups, the sign-in request and answer, the error of a failed
// account request and the permission levels of shared address books.
//
// Reading: a text member that is absent or null is the empty text; a member present with a value
// of the wrong JSON type fails the whole record (PayloadError), and the request that brought it
// treats that like any other failure of its own.
#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

// A peer of the lists; the conversion lives with the peer model (models/peer_model.cpp).
struct Peer;

class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class UserStatus { kDisabled, kNormal, kUnverified };
// "UserStatus.kNormal" and its siblings.
QString toString(UserStatus status);
// The server's number: 0, 1 or -1.
int userStatusValue(UserStatus status);

struct UserPayload {
  QString name;
  QString displayName;
  QString avatar;
  QString email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  static UserPayload fromJson(const nlohmann::json &json);
  // The form kept in the local option "user_info": name, display_name, avatar, status.
  nlohmann::ordered_json toJson() const;
  // The form of the accessible-devices cache: name, display_name.
  nlohmann::ordered_json toGroupCacheJson() const;
  QString displayNameOrName() const;

  bool operator==(const UserPayload &) const = default;
};

// One device of the accessible-devices list.
struct PeerPayload {
  QString id;
  QString username;  // the OS user on the device
  std::optional<QString> platform;
  QString hostname;
  QString userName;  // the account user the device belongs to
  QString deviceGroupName;
  QString note;

  static PeerPayload fromJson(const nlohmann::json &json);
  static Peer toPeer(const PeerPayload &payload);
  // "Windows", "Linux", "Mac OS", "Android" from an `info.os` value, or none.
  static std::optional<QString> platformFromOs(const nlohmann::json &os);
};

struct DeviceGroupPayload {
  QString name;

  static DeviceGroupPayload fromJson(const nlohmann::json &json);
  nlohmann::ordered_json toGroupCacheJson() const { return nlohmann::ordered_json{{"name", name.toStdString()}}; }
  bool operator==(const DeviceGroupPayload &) const = default;
};

struct LoginRequest {
  std::optional<QString> username;
  std::optional<QString> password;
  QString id;
  QString uuid;
  bool autoLogin = true;
  QString type;  // "account" or "email_code"
  std::optional<QString> verificationCode;
  std::optional<QString> tfaCode;
  std::optional<QString> secret;
  nlohmann::json deviceInfo = nlohmann::json::object();

  nlohmann::ordered_json toJson() const;
  // The core's device description as an object; anything else is logged and gives {}.
  static nlohmann::json deviceInfoFrom(const QString &text);
};

struct LoginResponse {
  std::optional<QString> accessToken;
  std::optional<QString> type;
  std::optional<QString> tfaType;
  std::optional<QString> secret;
  std::optional<UserPayload> user;

  static LoginResponse fromJson(const nlohmann::json &json);
};

// A failed account request: the HTTP status (0 when the server answered 200 with an error) and
// the server's error text.
class RequestException : public std::runtime_error {
 public:
  RequestException(int statusCode, QString error);
  int statusCode;
  QString error;
};

namespace ShareRule {
// "Read-only", "Read/Write", "Full Control" (translated) for 1 to 3; any other rule as its number.
QString desc(int rule, const std::function<QString(const QString &)> &translate);
}  // namespace ShareRule
