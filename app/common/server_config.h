// The four server settings (ID server, relay server, API server, key) and the configuration text
// users copy between computers: the JSON object {"host","relay","api","key"} as UTF-8, in base64url
// with "=" padding, its characters reversed. Decoding also takes the plain JSON object, texts
// without padding and percent-escaped base64. The text hides nothing; it is not encrypted.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>

// The failure of ServerConfig::decode.
class ServerConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServerConfig {
  QString idServer;
  QString relayServer;
  QString apiServer;
  QString key;

  ServerConfig() = default;
  // Each value trimmed of surrounding white space.
  ServerConfig(const QString &idServer, const QString &relayServer, const QString &apiServer, const QString &key);

  // From the core's global options ("custom-rendezvous-server", "relay-server", "api-server", "key")
  // taken as they are; a missing entry or one that is not a text reads as empty.
  static ServerConfig fromOptions(const nlohmann::json &options);

  // The configuration text of the trimmed values.
  QString encode() const;
  // Reads a configuration text; values are kept as they are. Throws ServerConfigError when the
  // text is not one (a missing or null member reads as empty; any other non-text member fails).
  static ServerConfig decode(const QString &text);

  bool operator==(const ServerConfig &) const = default;
};
