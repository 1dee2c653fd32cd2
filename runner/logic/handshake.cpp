/*
 * Asks the core library, through exports looked up by name, whether this launch goes on and with
 * which arguments and window name. It also holds the strict conversions between UTF-8 and UTF-16,
 * which return nothing for ill-formed text instead of putting in a replacement character.
 */
#include "handshake.h"

#include <algorithm>

#include "corvane_abi.h"

namespace cvrunner::logic {

HandshakeResult coreHandshake(const ExportLookup &lookup, std::vector<std::string> processArgs) {
  HandshakeResult h;
  auto mainArgs = reinterpret_cast<corvane_core_main_args_fn>(lookup("corvane_core_main_args"));
  if (!mainArgs) {
    h.exitCode = 1;
    h.failure = "Failed to get corvane_core_main.";
    return h;
  }
  // Looked up before the core is called, so a missing release function ends the handshake before
  // there is a list to free.
  auto freeArgs = reinterpret_cast<free_c_args_fn>(lookup("free_c_args"));
  if (!freeArgs) {
    h.exitCode = 1;
    h.failure = "Failed to get free_c_args.";
    return h;
  }

  int32_t count = 0;
  char **coreArgs = mainArgs(&count);
  if (!coreArgs) {
    // The core dealt with this launch itself.
    h.exitCode = 0;
    return h;
  }
  // The strings are copied before the core takes its list back; a null entry becomes an empty
  // string, so later arguments keep their positions.
  for (int32_t i = 0; i < count; ++i) h.coreArgs.emplace_back(coreArgs[i] ? coreArgs[i] : "");
  freeArgs(coreArgs, count);

  auto disableInstallation =
      reinterpret_cast<corvane_is_disable_installation_fn>(lookup("corvane_is_disable_installation"));
  // This export is optional: without it, or when it returns 0, the install argument stays.
  if (disableInstallation && disableInstallation() != 0) std::erase(processArgs, std::string("--install"));
  h.processArgs = std::move(processArgs);

  if (auto appName = reinterpret_cast<get_corvane_app_name_fn>(lookup("get_corvane_app_name"))) {
    uint16_t buffer[kAppNameCapacity] = {};
    // Only a return of 0 counts as success; otherwise the name already in the result stands.
    if (appName(buffer, kAppNameCapacity) == 0) {
      buffer[kAppNameCapacity - 1] = 0;  // never read past the buffer, whatever the core wrote
      std::u16string name;
      for (const uint16_t *p = buffer; *p; ++p) name.push_back(static_cast<char16_t>(*p));
      // An empty name would leave the window untitled and the one-instance key meaningless.
      if (!name.empty()) h.appName = std::move(name);
    }
  }
  return h;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // Taking the low half here also steps the loop past it. D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[++i]) - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = byte(i);
    uint32_t c = 0;
    size_t extra = 0;
    // The smallest value that needs this many bytes: E0 80 80 decodes to 0, below 0x800, and is
    // refused.
    uint32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F, extra = 1, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F, extra = 2, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07, extra = 3, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size() && extra > 0) return std::nullopt;  // cut short
    for (size_t k = 1; k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
      // Each following byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    if (c >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600; its upper bits 0x3D and lower ten bits 0x200 give D83D
      // DE00.
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
    i += extra + 1;
  }
  return out;
}

std::vector<std::string> argumentsFromUtf16(const std::vector<std::u16string> &args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  // An ill-formed argument becomes an empty string and is not dropped, so the list keeps its
  // length and order.
  for (const auto &a : args) out.push_back(utf16ToUtf8(a).value_or(std::string()));
  return out;
}

}  // namespace cvrunner::logic
