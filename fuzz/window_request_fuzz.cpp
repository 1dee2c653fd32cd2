// What the terminal and port-forward windows read from other windows and from a peer's stored
// record: the `new_terminal` and `new_port_forward` arguments, `restore_terminal_sessions`, tab keys
// and the `port_forwards` list. Whatever is accepted must be within its bounds; nothing may throw
// but the documented refusal.
#include <QString>
#include <stdexcept>
#include <string>

#include "common/terminal_window_args.h"
#include "fuzz_entry.h"
#include "utils/json_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const nlohmann::json j = parseBoundedJsonOrDiscarded(text);
  try {
    const TerminalTabArgs a = terminalTabArgsFromJson(j);
    if (a.id.isEmpty() || (a.terminalId && *a.terminalId < 1)) __builtin_trap();
  } catch (const std::invalid_argument &) {
  }
  try {
    const PortForwardArgs a = portForwardArgsFromJson(j);
    if (a.id.isEmpty()) __builtin_trap();
  } catch (const std::invalid_argument &) {
  }
  if (j.is_object()) {
    auto kept = j.find("persistent_sessions");
    if (kept != j.end()) {
      const auto ids = restorableTerminalIds(*kept, 32);
      if (ids.size() > 32) __builtin_trap();
      for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] < 1 || (i > 0 && ids[i] <= ids[i - 1])) __builtin_trap();
    }
  }
  if (auto rules = portForwardRulesFromRecord(text))
    for (const auto &r : *rules)
      if (r.localPort < 0 || r.localPort > 65535 || r.remotePort < 0 || r.remotePort > 65535) __builtin_trap();
  if (auto key = parseTerminalTabKey(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))))
    if (key->first.isEmpty()) __builtin_trap();
  isPortFieldText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return 0;
}
