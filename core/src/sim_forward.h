// The simulated peer's port forwarding: each rule of a port-forward session listens on
// 127.0.0.1:<local port> and pipes every connection both ways to its target. The stand-in reaches
// only this machine's loopback addresses: a rule whose target is anything else is refused (and
// logged). Rules are kept in the peer's record (`port_forwards`) and listen again in every later
// tunnel session with the peer; RDP requests are recorded.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace cvcore {

// Rules with their listening state and connection counts, and the RDP requests.
nlohmann::json forwardsState();
// A port-forward session started: the peer's stored rules listen again, for this session.
void forwardsSessionStarted(const std::string &sessionId, const std::string &peerId);
// A session ended: its listeners and connections close (the stored rules stay).
void forwardsSessionClosed(const std::string &sessionId);
// Closes every listener and forgets the RDP requests.
void resetForwards();

}  // namespace cvcore
