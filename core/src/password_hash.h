// Password hashes of the stand-in core (remembered peer passwords, the permanent password), all by
// libsodium: Argon2id with a random salt in libsodium's self-describing text form. The forms of
// earlier versions are still recognised so that a stored password keeps working; whoever checks
// one rewrites it in the current form after the first successful check.
#pragma once

#include <string>
#include <string_view>

namespace cvcore::passwords {

// Argon2id of `password` with a fresh random salt ("$argon2id$v=19$m=...,t=...,p=...$salt$hash");
// empty when hashing failed (out of memory). Takes a noticeable moment: never call under a lock
// that quick reads wait for.
std::string hash(std::string_view password);

// Whether `candidate` matches `stored`, a hash made by hash().
bool verify(const std::string &stored, std::string_view candidate);

// Whether `stored` is a hash in the current form (else it is of an earlier version).
bool isCurrent(const std::string &stored);

// Earlier forms, for verifying once before the record is rewritten:
//  - a remembered peer password: hex SHA-256 of "corvane-peer:<id>:<password>"
bool verifyLegacyPeerHash(const std::string &hexHash, const std::string &peerId, std::string_view candidate);
//  - the permanent password: PBKDF2-HMAC-SHA-256, 32 bytes, with the given raw salt and rounds
bool verifyLegacyPbkdf2(const std::string &rawHash, const std::string &rawSalt, unsigned iterations,
                        std::string_view candidate);

// Compares without leaking, through timing, where the first difference is. Different lengths
// compare unequal (the length itself is not secret here).
bool equalConstantTime(std::string_view a, std::string_view b);

// Random values from the system's source.
std::string randomBytes(size_t n);
unsigned randomBelow(unsigned bound);

std::string toHex(const std::string &raw);
std::string fromHex(const std::string &hex);  // empty on malformed input

}  // namespace cvcore::passwords
