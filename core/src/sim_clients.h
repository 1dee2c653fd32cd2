// The simulated incoming connections of the controlled side, and the chat and voice calls of the
// simulated peers behind the controlling side's sessions.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cvcore {

// Runs a control command of this family (client_*, clients, sound_inputs, cm_config, peer_chat);
// nothing when the command belongs to another family.
std::optional<nlohmann::json> runClientsCommand(const std::string &cmd, const nlohmann::json &c);
// Forgets every simulated client and the settings the commands set.
void resetClients();

}  // namespace cvcore
