// The payload with which a later launch hands its arguments to the running main window: the
// argument count, then each argument's length and its UTF-8 bytes (lengths and count as unsigned
// 32-bit little-endian numbers), at most kMaxHandOverBytes in all. The Win32 transport sends it as
// a WM_COPYDATA message marked with kHandOverTag. The arguments may carry a password: neither
// side prints or logs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cvrunner::logic {

inline constexpr uint32_t kHandOverTag = 0x4B4C5643;  // "CVLK"
inline constexpr size_t kMaxHandOverBytes = 64 * 1024;

// Nothing when the list does not fit into kMaxHandOverBytes, or an argument is not well-formed
// UTF-8 or holds a NUL.
std::optional<std::vector<uint8_t>> encodeHandOver(const std::vector<std::string> &args);
// Nothing for anything encodeHandOver would not have written: too long, cut short, bytes left
// over, a count or length past the end, text that is not UTF-8 or holds a NUL.
std::optional<std::vector<std::string>> decodeHandOver(const uint8_t *data, size_t size);

}  // namespace cvrunner::logic
