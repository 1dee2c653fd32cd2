/*
 * Converts the four server settings to and from a text that can be copied. encode writes JSON,
 * then base64url, then reverses the characters; decode first tries the text as plain JSON and
 * otherwise undoes those steps, with normalizedBase64 bringing the accepted variants to one strict
 * form. Text that cannot be read ends in a ServerConfigError, whereas fromOptions is lenient and
 * reads unusable entries as empty.
 */
#include "server_config.h"

#include <QByteArray>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "utils/json_limits.h"

namespace {

// Accepts the characters of both the standard and the URL-safe alphabet, plus padding.
bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_' || c == '=';
}

// Returns -1 for anything but a hex digit, which the caller turns into an error.
int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Standard-alphabet base64 with complete padding from either alphabet, with percent-escapes of
// its characters undone and missing padding added.
QByteArray normalizedBase64(const QString &text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    char c = 0;
    if (text[i] == QLatin1Char('%')) {
      // Both hex digits must exist before they are read; "%3" at the end of the text fails here.
      if (i + 2 >= text.size()) throw ServerConfigError("truncated percent-escape");
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) throw ServerConfigError("invalid percent-escape");
      c = static_cast<char>(hi * 16 + lo);
      // The loop's own increment steps over the third character: "%3D" becomes "=" and reading
      // goes on after the "D".
      i += 2;
    } else {
      // This must come before the narrowing cast, which would otherwise turn U+0141 into "A".
      if (text[i].unicode() > 0x7f) throw ServerConfigError("invalid base64 character");
      c = static_cast<char>(text[i].unicode());
    }
    // Unescaped characters pass the same check, so "%25" fails because it yields "%", which is not
    // a base64 character.
    if (!isBase64Char(c)) throw ServerConfigError("invalid base64 character");
    out.append(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  const qsizetype firstPad = out.indexOf('=');
  if (firstPad >= 0) {
    // Once padding starts, nothing else may follow it.
    for (qsizetype i = firstPad; i < out.size(); ++i)
      if (out[i] != '=') throw ServerConfigError("padding inside base64");
    // Padding that is present must be complete: "QQ==" passes, "QQ=" fails.
    if (out.size() % 4 != 0 || out.size() - firstPad > 2) throw ServerConfigError("invalid base64 padding");
  } else {
    // A single leftover character carries only 6 bits, less than one byte, so no padding could
    // complete it. Remainders of 2 and 3 get two and one "=".
    if (out.size() % 4 == 1) throw ServerConfigError("invalid base64 length");
    while (out.size() % 4 != 0) out.append('=');
  }
  return out;
}

QString reversed(QString text) {
  std::reverse(text.begin(), text.end());
  return text;
}

ServerConfig configOfObject(const nlohmann::json &object) {
  auto member = [&](const char *name) {
    const auto it = object.find(name);
    // Missing and null members both read as empty, so a partial object is accepted; a number or
    // other type throws below.
    if (it == object.end() || it->is_null()) return QString();
    if (!it->is_string()) throw ServerConfigError(std::string("member \"") + name + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
  };
  ServerConfig config;
  config.idServer = member("host");
  config.relayServer = member("relay");
  config.apiServer = member("api");
  config.key = member("key");
  return config;
}

}  // namespace

ServerConfig::ServerConfig(const QString &idServer, const QString &relayServer, const QString &apiServer,
                           const QString &key)
    : idServer(idServer.trimmed()), relayServer(relayServer.trimmed()), apiServer(apiServer.trimmed()),
      key(key.trimmed()) {}

ServerConfig ServerConfig::fromOptions(const nlohmann::json &options) {
  auto value = [&](const char *name) {
    // Options that are not an object give four empty settings instead of an error.
    if (!options.is_object()) return QString();
    const auto it = options.find(name);
    return it != options.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  };
  ServerConfig config;
  config.idServer = value("custom-rendezvous-server");
  config.relayServer = value("relay-server");
  config.apiServer = value("api-server");
  config.key = value("key");
  return config;
}

QString ServerConfig::encode() const {
  // The ordered type keeps the members in the order they are inserted; the plain json type would
  // sort them by name.
  nlohmann::ordered_json object;
  object["host"] = idServer.trimmed().toStdString();
  object["relay"] = relayServer.trimmed().toStdString();
  object["api"] = apiServer.trimmed().toStdString();
  object["key"] = key.trimmed().toStdString();
  // UTF-8, so that every character comes back; for ASCII the bytes are those of the text itself.
  const std::string json = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // This encoding keeps the "=" padding, which the reversal then moves to the front of the text.
  const QByteArray base64 = QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding);
  return reversed(QString::fromLatin1(base64));
}

ServerConfig ServerConfig::decode(const QString &text) {
  const nlohmann::json plain = parseBoundedJsonOrDiscarded(text.toStdString());
  // Only an object is taken at this point. A text of digits, for instance, is valid JSON too, but
  // goes on to the base64 path.
  if (plain.is_object()) return configOfObject(plain);
  // The reversal is undone first, which puts the padding back at the end, where normalizedBase64
  // requires it.
  const QByteArray base64 = normalizedBase64(reversed(text));
  const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw ServerConfigError("invalid base64");
  // Malformed UTF-8 becomes U+FFFD; the JSON parser then sees valid text.
  const nlohmann::json object = parseBoundedJsonOrDiscarded(QString::fromUtf8(*decoded).toStdString());
  if (!object.is_object()) throw ServerConfigError("not a JSON object");
  return configOfObject(object);
}
