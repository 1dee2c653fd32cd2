// The stand-in's session options: toggles and valued options kept per peer id in the peer's option
// store (they outlive sessions), UI-only values in the peer's UI store, and the two control commands
// that set and show them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace cvcore {

// {"cmd": "set_option", "store": global|local|peer|peer_ui|toggle, "key", "value", "peer"}
nlohmann::json setOptionCommand(const nlohmann::json &command);
// {"cmd": "options", "peer"}: the stored values, secret ones masked.
nlohmann::json optionsCommand(const nlohmann::json &command);

// The value a new session starts with when the user chose none: what the settings show as the
// default and what a session without its own value uses. Empty for keys with no such value.
std::string builtInSessionDefault(const std::string &key);
// The user's default for new sessions: the value set in the settings, else the built-in one.
std::string userSessionDefault(const std::string &key);

// A session toggle of a peer: its own value, else the default for new sessions.
bool peerToggleOn(const std::string &peerId, const std::string &key);
// Switches privacy mode of a session's peer: the toggle "privacy-mode" and the key in force
// ("privacy-mode-impl-key", empty while off); the peer reports the change and greys its picture.
class SimSession;
void setPeerPrivacyMode(SimSession &session, const std::string &implKey, bool on);

}  // namespace cvcore
