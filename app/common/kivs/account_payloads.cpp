/*
 * Turns account JSON into typed records and the records back into JSON. Each fromJson first checks
 * that it got an object, then pulls its members through small text readers that throw PayloadError
 * on a wrong type, so a caller gets a whole record or an exception. A few members are read more
 * leniently and fall back to a default instead. The writers emit just the members their consumer
 * needs, so a written record can hold less than the one in memory.
 */
#include "common/kivs/account_payloads.h"

#include "log.h"
#include "utils/json_limits.h"

namespace {

// A text member: absent or null gives "", another type fails the record.
QString payloadText(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) throw PayloadError(std::string(key) + " is not a text");
  return QString::fromStdString(it->get<std::string>());
}

// Returns the argument itself, not a copy, so the result is valid only as long as the caller's
// JSON.
const nlohmann::json &payloadObject(const nlohmann::json &json) {
  if (!json.is_object()) throw PayloadError("not a JSON object");
  return json;
}

// Keeps "not sent" apart from "sent empty": absent or null gives nullopt, while "" gives an empty
// text.
std::optional<QString> optionalPayloadText(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw PayloadError(std::string(key) + " is not a text");
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString toString(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled: return QStringLiteral("UserStatus.kDisabled");
    case UserStatus::kNormal: return QStringLiteral("UserStatus.kNormal");
    case UserStatus::kUnverified: return QStringLiteral("UserStatus.kUnverified");
  }
  return {};
}

int userStatusValue(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled: return 0;
    case UserStatus::kUnverified: return -1;
    case UserStatus::kNormal: return 1;
  }
  // Reached only by a value outside the enum; it counts as normal, as unknown numbers do in
  // UserPayload::fromJson.
  return 1;
}

UserPayload UserPayload::fromJson(const nlohmann::json &json) {
  const auto &o = payloadObject(json);
  UserPayload u;
  u.name = payloadText(o, "name");
  u.displayName = payloadText(o, "display_name");
  u.avatar = payloadText(o, "avatar");
  u.email = payloadText(o, "email");
  // The results of these two calls are dropped on purpose of the check alone: a number in "note"
  // still fails the record.
  payloadText(o, "note");
  payloadText(o, "verifier");
  // A status that is missing or not an integer keeps the default kNormal and does not throw.
  if (auto it = o.find("status"); it != o.end() && it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    // Any integer besides 0 and -1 reads as normal, so a 2 is written back as 1.
    u.status = v == 0 ? UserStatus::kDisabled : v == -1 ? UserStatus::kUnverified : UserStatus::kNormal;
  }
  // Only a JSON true makes an admin; 1 or "true" gives false.
  if (auto it = o.find("is_admin"); it != o.end()) u.isAdmin = it->is_boolean() && it->get<bool>();
  return u;
}

// The email and the admin flag are not written, so a user read back from this form has an empty
// email and isAdmin false.
nlohmann::ordered_json UserPayload::toJson() const {
  nlohmann::ordered_json j;
  j["name"] = name.toStdString();
  j["display_name"] = displayName.toStdString();
  j["avatar"] = avatar.toStdString();
  j["status"] = userStatusValue(status);
  return j;
}

nlohmann::ordered_json UserPayload::toGroupCacheJson() const {
  nlohmann::ordered_json j;
  j["name"] = name.toStdString();
  j["display_name"] = displayName.toStdString();
  return j;
}

// Trimming serves the emptiness test alone: "  " falls back to the name, but " Ann " is returned
// with its spaces.
QString UserPayload::displayNameOrName() const { return displayName.trimmed().isEmpty() ? name : displayName; }

std::optional<QString> PeerPayload::platformFromOs(const nlohmann::json &os) {
  if (os.is_null()) return std::nullopt;
  // A value that is not a text is searched in its serialized form; the replace handler keeps dump
  // from throwing on invalid UTF-8.
  const QString text = os.is_string() ? QString::fromStdString(os.get<std::string>())
                                      : QString::fromStdString(os.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // "Windows / 11" gives "windows"; without " / " the whole text is compared.
  const QString first = text.section(QStringLiteral(" / "), 0, 0).toLower();
  if (first == QLatin1String("windows")) return QStringLiteral("Windows");
  if (first == QLatin1String("linux")) return QStringLiteral("Linux");
  if (first == QLatin1String("macos")) return QStringLiteral("Mac OS");
  if (first == QLatin1String("android")) return QStringLiteral("Android");
  // Catches texts that merely mention it, such as "Ubuntu Linux 22", after the exact names have
  // failed.
  if (text.toLower().contains(QLatin1String("linux"))) return QStringLiteral("Linux");
  return std::nullopt;
}

PeerPayload PeerPayload::fromJson(const nlohmann::json &json) {
  const auto &o = payloadObject(json);
  PeerPayload p;
  p.id = payloadText(o, "id");
  // Static, so the reference below stays valid; a missing or non-object "info" then reads as one
  // with no members.
  static const nlohmann::json emptyInfo = nlohmann::json::object();
  auto infoIt = o.find("info");
  const nlohmann::json &info = infoIt != o.end() && infoIt->is_object() ? *infoIt : emptyInfo;
  p.username = payloadText(info, "username");
  if (auto os = info.find("os"); os != info.end()) p.platform = platformFromOs(*os);
  p.hostname = payloadText(info, "device_name");
  // The status is checked but not stored: null passes, while 1.5 or "1" fails the record.
  if (auto it = o.find("status"); it != o.end() && !it->is_null() && !it->is_number_integer())
    throw PayloadError("status is not an integer");
  payloadText(o, "user");
  p.userName = payloadText(o, "user_name");
  p.deviceGroupName = payloadText(o, "device_group_name");
  p.note = payloadText(o, "note");
  return p;
}

DeviceGroupPayload DeviceGroupPayload::fromJson(const nlohmann::json &json) {
  return DeviceGroupPayload{payloadText(payloadObject(json), "name")};
}

// Unset optionals are left out of the object, not sent as null, and ordered_json keeps the members
// in the order written here.
nlohmann::ordered_json LoginRequest::toJson() const {
  nlohmann::ordered_json j;
  if (username) j["username"] = username->toStdString();
  if (password) j["password"] = password->toStdString();
  j["id"] = id.toStdString();
  j["uuid"] = uuid.toStdString();
  j["autoLogin"] = autoLogin;
  j["type"] = type.toStdString();
  if (verificationCode) j["verificationCode"] = verificationCode->toStdString();
  if (tfaCode) j["tfaCode"] = tfaCode->toStdString();
  if (secret) j["secret"] = secret->toStdString();
  j["deviceInfo"] = deviceInfo;
  return j;
}

// A parse error and a wrong shape both end in the final return, so neither reaches the caller as
// an exception.
nlohmann::json LoginRequest::deviceInfoFrom(const QString &text) {
  try {
    nlohmann::json v = parseBoundedJson(text.toStdString());
    if (v.is_object()) return v;
    cv::log(QStringLiteral("Failed to decode get device info: not a JSON object"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to decode get device info: ") + QString::fromUtf8(e.what()));
  }
  return nlohmann::json::object();
}

LoginResponse LoginResponse::fromJson(const nlohmann::json &json) {
  const auto &o = payloadObject(json);
  LoginResponse r;
  r.accessToken = optionalPayloadText(o, "access_token");
  r.type = optionalPayloadText(o, "type");
  r.tfaType = optionalPayloadText(o, "tfa_type");
  r.secret = optionalPayloadText(o, "secret");
  // An absent or null user leaves the field unset, but a malformed one throws and fails the whole
  // response.
  if (auto it = o.find("user"); it != o.end() && !it->is_null()) r.user = UserPayload::fromJson(*it);
  return r;
}

// The base class is initialized first, so the message is built from the text before it is moved
// into the member.
RequestException::RequestException(int status, QString text)
    : std::runtime_error(QString(QStringLiteral("RequestException, statusCode: ") + QString::number(status) +
                                 QStringLiteral(", error: ") + text)
                             .toStdString()),
      statusCode(status),
      error(std::move(text)) {}

QString ShareRule::desc(int rule, const std::function<QString(const QString &)> &translate) {
  switch (rule) {
    case 1: return translate(QStringLiteral("Read-only"));
    case 2: return translate(QStringLiteral("Read/Write"));
    case 3: return translate(QStringLiteral("Full Control"));
    // An unlisted rule, such as 0 or 4, shows its digits without passing through translate.
    default: return QString::number(rule);
  }
}
