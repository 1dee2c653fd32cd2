// The stand-in's session options: toggles and valued options kept per peer id in the peer's option
// store (they outlive sessions), UI-only values in the peer's UI store, and the two control commands
// that set and show them.
#pragma once

#include <nlohmann/json.hpp>

namespace cvcore {

// {"cmd": "set_option", "store": global|local|peer|peer_ui|toggle, "key", "value", "peer"}
nlohmann::json setOptionCommand(const nlohmann::json &command);
// {"cmd": "options", "peer"}: the stored values, secret ones masked.
nlohmann::json optionsCommand(const nlohmann::json &command);

}  // namespace cvcore
