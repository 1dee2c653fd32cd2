/*
 * Hashes bytes with SHA-256 and builds a keyed hash and an iterated key derivation on top, with
 * hex conversion and a comparison beside them. Input goes through update into a 64-byte buffer;
 * each full buffer goes to block, which folds it into the eight state words, and finish pads the
 * message and reads those words out. hmacSha256 runs two such passes, and pbkdf2Sha256 repeats
 * hmacSha256. A Sha256 object serves one message: finish leaves the padded state behind, so the
 * next message needs a new object.
 */
#include "sha256.h"

#include <algorithm>
#include <cstring>

namespace cvcore {

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31, since a shift by 32 is undefined for a 32-bit value; the calls here
// use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::block(const uint8_t *p) {
  uint32_t w[64];
  // Words are read big-endian whatever the host's order: bytes 61 62 63 80 give 0x61626380.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) |
           uint32_t(p[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = h + S1 + ch + K[i] + w[i];
    const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = S0 + maj;
    // The shift runs from h down so that each word takes its neighbour's old value; e must be set
    // before d is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The result is added to the old state, not stored over it, which chains each block to those
  // before it.
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

void Sha256::update(const void *data, size_t len) {
  const auto *p = static_cast<const uint8_t *>(data);
  total_ += len;
  // With 60 bytes buffered and 10 given, the first turn copies 4 and runs block, the second
  // buffers the other 6.
  while (len > 0) {
    const size_t n = std::min(len, sizeof(buf_) - bufLen_);
    std::memcpy(buf_ + bufLen_, p, n);
    bufLen_ += n;
    p += n;
    len -= n;
    if (bufLen_ == sizeof(buf_)) {
      block(buf_);
      bufLen_ = 0;
    }
  }
}

Digest256 Sha256::finish() {
  // Taken before padding, because the update calls below add to total_ as well.
  const uint64_t bits = total_ * 8;
  const uint8_t one = 0x80, zero = 0;
  // Zeros follow until 8 bytes are left in a block. A 60-byte message reaches 61, fills its block
  // with 3 zeros, then takes 56 more in a second one.
  update(&one, 1);
  while (bufLen_ != 56) update(&zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
  // These 8 bytes fill the buffer to 64, so update runs the last block and h_ is final.
  update(len, 8);
  Digest256 out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h_[i] >> (24 - 8 * j));
  return out;
}

Digest256 sha256(std::string_view data) {
  Sha256 s;
  s.update(data);
  return s.finish();
}

Digest256 hmacSha256(std::string_view key, std::string_view data) {
  uint8_t k[64] = {};
  // A key of up to 64 bytes is used as it is, padded with the zeros k starts with; a longer one
  // becomes its 32-byte digest first.
  if (key.size() > 64) {
    const Digest256 d = sha256(key);
    std::memcpy(k, d.data(), d.size());
  } else {
    std::memcpy(k, key.data(), key.size());
  }
  uint8_t ipad[64], opad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = k[i] ^ 0x36;
    opad[i] = k[i] ^ 0x5c;
  }
  Sha256 inner;
  inner.update(ipad, 64);
  inner.update(data);
  const Digest256 ih = inner.finish();
  Sha256 outer;
  outer.update(opad, 64);
  outer.update(ih.data(), ih.size());
  return outer.finish();
}

Digest256 pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations) {
  std::string first(salt);
  first += std::string("\0\0\0\1", 4);  // block index 1: one block gives the 32 bytes we need
  Digest256 u = hmacSha256(password, first);
  Digest256 t = u;
  // The first round is done above, so 0 iterations give the same key as 1.
  for (uint32_t i = 1; i < iterations; ++i) {
    u = hmacSha256(password, std::string_view(reinterpret_cast<const char *>(u.data()), u.size()));
    for (size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
  }
  return t;
}

std::string toHex(const uint8_t *data, size_t len) {
  static const char *hex = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s += hex[data[i] >> 4];
    s += hex[data[i] & 15];
  }
  return s;
}

std::string fromHex(std::string_view hex) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An empty input gives an empty result too, so callers cannot tell it from a malformed one by
  // the result alone.
  if (hex.size() % 2) return {};
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out += char((hi << 4) | lo);
  }
  return out;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differing bits gather here without an early exit, and volatile makes the compiler carry out
  // each read and write.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace cvcore
