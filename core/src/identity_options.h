// How the identity family reads and writes global options ("temporary-password-length",
// "allow-numeric-one-time-password", "stop-service", "api-server", "custom-rendezvous-server").
// The option store plugs itself in with setIdentityOptionAccess; until it does, an in-memory map
// answers, so the family works on its own.
#pragma once

#include <functional>
#include <string>

namespace cvcore {

struct IdentityOptionAccess {
  std::function<std::string(const std::string &key)> get;                   // "" when unset
  std::function<void(const std::string &key, const std::string &value)> set;  // "" removes
};

// Replaces the in-memory fallback (an access with empty functions restores it).
void setIdentityOptionAccess(IdentityOptionAccess access);
std::string identityOption(const std::string &key);
void setIdentityOption(const std::string &key, const std::string &value);

}  // namespace cvcore
