// The account side of the core (sign-in through a provider, two-factor, bot, trusted devices,
// caches): its test controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cvcore {

// Control commands of the account side ("trusted_device" {id, name, platform, days_ago}); nothing
// when `cmd` is not one of them.
std::optional<nlohmann::json> runAccountCommand(const std::string &cmd, const nlohmann::json &c);
// Ends a running sign-in and forgets an unconfirmed two-factor secret.
void resetAccount();
// The authenticator code of `key` (raw bytes) at the time given.
std::string totpCode(const std::string &key, int64_t unixSeconds);

}  // namespace cvcore
