// Peer actions that reach no session: a desktop shortcut for a peer and a wake-on-LAN packet. The
// stand-in has nothing to create or wake; it records each request so that tests and tryouts can see
// what the program asked for.
#pragma once

#include <nlohmann/json.hpp>

namespace cvcore {

// {"requests": [{"op", "id"}, ...]} in the order they arrived.
nlohmann::json peerActionsState();
void resetPeerActions();

}  // namespace cvcore
