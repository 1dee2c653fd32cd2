/*
 * Converts a connection record between JSON and a Client, and works out which kind of connection
 * it is. fromJsonText parses the text and hands the value to fromJson, which fills a new Client
 * through the checked readers below; the first key that fails throws ClientJsonError and the
 * partly filled object is released. toJson writes the same keys back, and type looks only at the
 * stored flags and port forward text.
 */
#include "client.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

// The returned reference points into `object`, so it holds only as long as that value lives
// unchanged. Null counts as missing.
const json &required(const json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw ClientJsonError(std::string("missing key '") + key + "'");
  return *it;
}

bool readBool(const json &object, const char *key) {
  const json &v = required(object, key);
  if (!v.is_boolean()) throw ClientJsonError(std::string("key '") + key + "' is not a bool");
  return v.get<bool>();
}

QString readText(const json &object, const char *key) {
  const json &v = required(object, key);
  if (!v.is_string()) throw ClientJsonError(std::string("key '") + key + "' is not a text");
  return QString::fromStdString(v.get<std::string>());
}

int32_t readInt(const json &object, const char *key) {
  const json &v = required(object, key);
  if (!v.is_number_integer()) throw ClientJsonError(std::string("key '") + key + "' is not an integer");
  // An unsigned figure above INT64_MAX is capped before the cast, because the cast would wrap it:
  // 18446744073709551615 would become -1 and pass the range check below. Capped, it stays far
  // above INT32_MAX and is refused.
  const int64_t n = v.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX))
                                           : v.get<int64_t>();
  if (n < INT32_MIN || n > INT32_MAX) throw ClientJsonError(std::string("key '") + key + "' is out of range");
  return static_cast<int32_t>(n);
}

// Tells whether an optional key is to be read or keeps its default. A value of the wrong type
// still counts as present, so the reader called next throws.
bool hasValue(const json &object, const char *key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

}  // namespace

std::shared_ptr<Client> Client::fromJson(const json &o) {
  if (!o.is_object()) throw ClientJsonError("a client is not a JSON object");
  auto c = std::make_shared<Client>();
  c->id = readInt(o, "id");
  c->authorized = readBool(o, "authorized");
  c->isFileTransfer = readBool(o, "is_file_transfer");
  c->isViewCamera = readBool(o, "is_view_camera");
  if (hasValue(o, "is_terminal")) c->isTerminal = readBool(o, "is_terminal");
  c->portForward = readText(o, "port_forward");
  c->name = readText(o, "name");
  if (hasValue(o, "avatar")) c->avatar = readText(o, "avatar");
  c->peerId = readText(o, "peer_id");
  c->keyboard = readBool(o, "keyboard");
  c->clipboard = readBool(o, "clipboard");
  c->audio = readBool(o, "audio");
  c->file = readBool(o, "file");
  c->restart = readBool(o, "restart");
  c->recording = readBool(o, "recording");
  c->blockInput = readBool(o, "block_input");
  if (hasValue(o, "privacy_mode")) c->privacyMode = readBool(o, "privacy_mode");
  c->disconnected = readBool(o, "disconnected");
  c->fromSwitch = readBool(o, "from_switch");
  c->inVoiceCall = readBool(o, "in_voice_call");
  c->incomingVoiceCall = readBool(o, "incoming_voice_call");
  return c;
}

std::shared_ptr<Client> Client::fromJsonText(const QString &text) {
  const json v = parseBoundedJsonOrDiscarded(text.toStdString());
  if (v.is_discarded()) throw ClientJsonError("not a JSON text");
  return fromJson(v);
}

// ordered_json keeps keys in the order of insertion, so moving an assignment changes the output;
// plain json would sort them.
nlohmann::ordered_json Client::toJson() const {
  nlohmann::ordered_json o;
  o["id"] = id;
  o["authorized"] = authorized;
  o["is_file_transfer"] = isFileTransfer;
  o["is_view_camera"] = isViewCamera;
  o["is_terminal"] = isTerminal;
  o["port_forward"] = portForward.toStdString();
  o["name"] = name.toStdString();
  o["avatar"] = avatar.toStdString();
  o["peer_id"] = peerId.toStdString();
  o["keyboard"] = keyboard;
  o["clipboard"] = clipboard;
  o["audio"] = audio;
  o["file"] = file;
  o["restart"] = restart;
  o["recording"] = recording;
  o["block_input"] = blockInput;
  o["privacy_mode"] = privacyMode;
  o["disconnected"] = disconnected;
  o["from_switch"] = fromSwitch;
  o["in_voice_call"] = inVoiceCall;
  o["incoming_voice_call"] = incomingVoiceCall;
  return o;
}

// The order of the tests decides when several marks are set: with both isTerminal and a port
// forward text, the client is a terminal.
ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}
