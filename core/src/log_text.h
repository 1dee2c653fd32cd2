// Text from outside (a host name, a path) made safe for one line of the core's log: control
// characters (C0, DEL, C1) and invisible formatting or bidirectional characters are written out
// ("\n", "\r", "\t", "\x1B", "\u202E") as the application's log writes them, so such text cannot
// split a line, send escape sequences to a terminal or reorder what a reader sees. Bytes that are
// not UTF-8 are written out as "\xNN" too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace cvcore {

inline std::string escapeControls(std::string_view text) {
  auto hidden = [](uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
  };
  std::string out;
  out.reserve(text.size());
  char code[12];
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length of the UTF-8 sequence starting here, and its code point; 0 for a byte that
    // starts none (or starts one that is cut short, overlong or a surrogate).
    size_t len = 0;
    uint32_t c = b;
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xF4) {
      const size_t want = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      c = b & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
      size_t k = 1;
      for (; k < want && i + k < text.size(); ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) break;
        c = (c << 6) | (next & 0x3F);
      }
      const bool shortest = (want == 3 && c >= 0x800) || (want == 4 && c >= 0x10000) || want == 2;
      if (k == want && shortest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) len = want;
    }
    if (len == 0) {
      std::snprintf(code, sizeof code, "\\x%02X", b);
      out += code;
      ++i;
      continue;
    }
    if (!hidden(c)) {
      out.append(text.substr(i, len));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      if (c <= 0xFF)
        std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(c));
      else
        std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
      out += code;
    }
    i += len;
  }
  return out;
}

}  // namespace cvcore
