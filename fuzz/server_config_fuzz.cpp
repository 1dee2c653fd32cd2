// The server configuration text as the clipboard hands it to the import: any text either decodes
// to a record or fails with ServerConfigError, and a decoded record encodes to a text that decodes
// to the trimmed record again.
#include <QString>

#include "common/server_config.h"
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  try {
    const ServerConfig config = ServerConfig::decode(text);
    const ServerConfig trimmed(config.idServer, config.relayServer, config.apiServer, config.key);
    if (!(ServerConfig::decode(config.encode()) == trimmed)) __builtin_trap();
  } catch (const ServerConfigError &) {
  }
  return 0;
}
