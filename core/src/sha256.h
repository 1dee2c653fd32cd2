// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256 for the stand-in core's password store.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvcore {

using Digest256 = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void update(const void *data, size_t len);
  void update(std::string_view s) { update(s.data(), s.size()); }
  Digest256 finish();

 private:
  void block(const uint8_t *p);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t bufLen_ = 0;
  uint64_t total_ = 0;
};

Digest256 sha256(std::string_view data);
Digest256 hmacSha256(std::string_view key, std::string_view data);
// One derived key of 32 bytes.
Digest256 pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations);

std::string toHex(const uint8_t *data, size_t len);
template <size_t N>
std::string toHex(const std::array<uint8_t, N> &a) {
  return toHex(a.data(), N);
}
// Empty on malformed input.
std::string fromHex(std::string_view hex);

// Compares without leaking, through timing, where the first difference is. Different lengths
// compare unequal (the length itself is not secret here).
bool equalConstantTime(std::string_view a, std::string_view b);

// The SHA-256 of `data` as lower-case hex.
inline std::string sha256Hex(std::string_view data) { return toHex(sha256(data)); }

}  // namespace cvcore
