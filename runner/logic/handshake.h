// The handshake with the core library at start-up, with no operating-system or toolkit types: the
// core may end the launch, add arguments of its own, disable installation and name the
// application. Both runners (Linux and Win32) look the exports up and call this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvrunner::logic {

// Looks up an export of the core library by name; nullptr when it is missing.
using ExportLookup = std::function<void *(const char *name)>;

// The built-in application name, kept when the core names none.
inline constexpr std::u16string_view kDefaultAppName = u"TAVERON";
// The buffer the core writes the application name into, in UTF-16 units (terminator included).
inline constexpr int32_t kAppNameCapacity = 512;

struct HandshakeResult {
  // Set when the process must end now: the code, and the line to write on standard output (if any).
  std::optional<int> exitCode;
  std::string failure;
  // The process's arguments (without "--install" when the core disables installation), the
  // arguments the core adds, and the application name; all texts UTF-8 except the name.
  std::vector<std::string> processArgs;
  std::vector<std::string> coreArgs;
  std::u16string appName{kDefaultAppName};
};

// Asks the core for its arguments, whether installation is disabled and the application name.
// The core's list is copied and given back exactly once, also when it is empty; the name is read
// from at most kAppNameCapacity - 1 units whatever the core wrote.
HandshakeResult coreHandshake(const ExportLookup &lookup, std::vector<std::string> processArgs);

// UTF-16 to UTF-8; nothing for an unpaired surrogate.
std::optional<std::string> utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; nothing for a text that is not well-formed UTF-8.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);
// The process's arguments as UTF-8: an argument that is not valid UTF-16 becomes the empty text.
std::vector<std::string> argumentsFromUtf16(const std::vector<std::u16string> &args);

}  // namespace cvrunner::logic
