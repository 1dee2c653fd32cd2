/*
 * Packs an argument list into one length-prefixed byte block and unpacks it again. Both directions
 * apply the same text check and size limit, so a block the encoder writes is one the decoder
 * accepts.
 */
#include "hand_over.h"

#include "handshake.h"

namespace cvrunner::logic {

namespace {

bool acceptableArgument(std::string_view text) {
  return text.find('\0') == std::string_view::npos && utf8ToUtf16(text).has_value();
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 258 goes out as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t getU32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodeHandOver(const std::vector<std::string> &args) {
  size_t total = 4;
  for (const std::string &a : args) {
    if (!acceptableArgument(a)) return std::nullopt;
    total += 4 + a.size();
    if (total > kMaxHandOverBytes) return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  putU32(out, uint32_t(args.size()));
  for (const std::string &a : args) {
    putU32(out, uint32_t(a.size()));
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

std::optional<std::vector<std::string>> decodeHandOver(const uint8_t *data, size_t size) {
  if (!data || size < 4 || size > kMaxHandOverBytes) return std::nullopt;
  const uint32_t count = getU32(data);
  // Every argument takes at least its four length bytes.
  if (count > (size - 4) / 4) return std::nullopt;
  std::vector<std::string> args;
  args.reserve(count);
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // The position never passes size, so this subtraction cannot wrap.
    if (size - at < 4) return std::nullopt;
    const uint32_t length = getU32(data + at);
    at += 4;
    // Compared with the bytes left instead of being added to the position, where a huge length
    // could wrap.
    if (length > size - at) return std::nullopt;
    std::string arg(reinterpret_cast<const char *>(data + at), length);
    if (!acceptableArgument(arg)) return std::nullopt;
    args.push_back(std::move(arg));
    at += length;
  }
  // Bytes left after the last argument refuse the whole block.
  if (at != size) return std::nullopt;
  return args;
}

}  // namespace cvrunner::logic
