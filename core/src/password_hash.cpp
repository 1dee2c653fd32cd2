/*
 * Makes and checks password hashes with libsodium, and supplies random values and hex conversion.
 * New hashes are Argon2id texts that carry their own salt and costs, so verify() needs nothing but
 * the text; two further checks recompute the older SHA-256 and PBKDF2 forms. Hashing and checking
 * go through ready() first, because the library must be initialised before use. A failure there
 * makes hash() answer empty and the checks answer false, while a missing random source throws.
 */
#include "password_hash.h"

#include <sodium.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace cvcore::passwords {

namespace {

// The local static runs sodium_init() once, even with several threads arriving together, and
// remembers the outcome. It returns 1 when the library was already initialised, hence >= 0.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

const unsigned char *bytes(std::string_view s) { return reinterpret_cast<const unsigned char *>(s.data()); }

}  // namespace

std::string hash(std::string_view password) {
  if (!ready()) return {};
  char out[crypto_pwhash_STRBYTES] = {};
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return out;
}

bool verify(const std::string &stored, std::string_view candidate) {
  if (!ready() || !isCurrent(stored)) return false;
  return crypto_pwhash_str_verify(stored.c_str(), candidate.data(), candidate.size()) == 0;
}

// rfind() with position 0 can match at the very start and nowhere else, so this is a prefix test
// that does not search the rest.
bool isCurrent(const std::string &stored) { return stored.rfind("$argon2id$", 0) == 0; }

bool verifyLegacyPeerHash(const std::string &hexHash, const std::string &peerId, std::string_view candidate) {
  // A SHA-256 digest is 32 bytes, so 64 hex digits are expected. toHex() writes lower case, and
  // the comparison below is exact.
  if (!ready() || hexHash.size() != 2 * crypto_hash_sha256_BYTES) return false;
  std::string text = "corvane-peer:" + peerId + ":" + std::string(candidate);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes(text), text.size());
  sodium_memzero(text.data(), text.size());
  return equalConstantTime(toHex(std::string(reinterpret_cast<const char *>(digest), sizeof(digest))), hexHash);
}

bool verifyLegacyPbkdf2(const std::string &rawHash, const std::string &rawSalt, unsigned iterations,
                        std::string_view candidate) {
  if (!ready() || rawHash.size() != crypto_auth_hmacsha256_BYTES || iterations == 0) return false;
  // PBKDF2 with one output block: U1 = HMAC(P, S || 1), Ui = HMAC(P, Ui-1), T = U1 ^ ... ^ Uc.
  unsigned char u[crypto_auth_hmacsha256_BYTES], t[crypto_auth_hmacsha256_BYTES];
  const unsigned char blockIndex[4] = {0, 0, 0, 1};
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, bytes(candidate), candidate.size());
  crypto_auth_hmacsha256_update(&st, bytes(rawSalt), rawSalt.size());
  crypto_auth_hmacsha256_update(&st, blockIndex, sizeof(blockIndex));
  crypto_auth_hmacsha256_final(&st, u);
  std::copy(std::begin(u), std::end(u), std::begin(t));
  // U1 is already in both u and t, so one iteration skips this loop and three iterations run it
  // twice. The HMAC state is set up anew in each round because final() ends it.
  for (unsigned i = 1; i < iterations; ++i) {
    crypto_auth_hmacsha256_init(&st, bytes(candidate), candidate.size());
    crypto_auth_hmacsha256_update(&st, u, sizeof(u));
    crypto_auth_hmacsha256_final(&st, u);
    for (size_t k = 0; k < sizeof(t); ++k) t[k] ^= u[k];
  }
  const bool same = sodium_memcmp(t, rawHash.data(), sizeof(t)) == 0;
  // sodium_memzero() is not optimised away, as a memset() of arrays about to go out of scope may
  // be. The result is taken before the wipe.
  sodium_memzero(u, sizeof(u));
  sodium_memzero(t, sizeof(t));
  return same;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal without a call, as their data() may be null.
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// Fills `out` from the kernel's generator where it has one: the start needs random numbers (the
// temporary password, the temporary files' names) but no other cryptography, and initialising the
// crypto library (which picks its implementations) pulls about 250 KiB of its code into memory.
bool fillRandom(void *out, size_t n) {
#if defined(__linux__)
  auto *p = static_cast<unsigned char *>(out);
  while (n > 0) {
    // getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on from where it stopped.
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= size_t(got);
  }
  return true;
#else
  if (!ready()) return false;
  randombytes_buf(out, n);
  return true;
#endif
}

}  // namespace

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (!fillRandom(out.data(), n)) throw std::runtime_error("no source of random numbers");
  return out;
}

unsigned randomBelow(unsigned bound) {
  if (bound < 2) return 0;
  // Values below 2^32 mod bound are drawn again: with them the low results would come up more often.
  const uint32_t rejectBelow = (0u - uint32_t(bound)) % uint32_t(bound);
  for (;;) {
    uint32_t r = 0;
    if (!fillRandom(&r, sizeof r)) throw std::runtime_error("no source of random numbers");
    // With bound 6, 2^32 mod 6 is 4: draws 0 to 3 are repeated, and the 4294967292 values left
    // divide evenly among the six results.
    if (r >= rejectBelow) return r % bound;
  }
}

std::string toHex(const std::string &raw) {
  // One byte more than the digits, for the terminating zero that sodium_bin2hex() writes; the
  // returned text leaves it out.
  std::vector<char> out(raw.size() * 2 + 1);
  sodium_bin2hex(out.data(), out.size(), bytes(raw), raw.size());
  return std::string(out.data(), raw.size() * 2);
}

std::string fromHex(const std::string &hex) {
  if (hex.size() % 2 != 0) return {};
  std::string out(hex.size() / 2, '\0');
  size_t len = 0;
  const char *end = nullptr;
  // Given an end pointer, sodium_hex2bin() stops at the first non-hex character without failing.
  // "12zz" would yield one byte, so the length and the end position are checked too.
  if (sodium_hex2bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), hex.c_str(), hex.size(), nullptr, &len,
                     &end) != 0 ||
      len != out.size() || end != hex.c_str() + hex.size())
    return {};
  return out;
}

}  // namespace cvcore::passwords
