// The simulated peer's file service: the peer's side is a real folder (its root), this computer's
// side is the real file system. Transfers copy real bytes on a thread of their own; every answer
// and every job result goes to the session's event stream. A path or name from the other side
// never reaches outside the root: it is resolved beneath the root without following symbolic links.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace cvcore {

class SimFiles {
 public:
  static SimFiles &instance();

  // The peer's root: `CORVANE_SIM_FILES_ROOT`, else "<config folder>/sim-files"; a peer may get
  // its own. Returns the error, or the empty text.
  std::string setRoot(const std::string &peerId, const std::string &path);
  std::string root(const std::string &peerId);

  // Bytes per second for every transfer (0 = unlimited).
  void setThrottle(uint64_t bytesPerSecond);
  // id, session, state, bytes and total of every job still known.
  nlohmann::json jobs();

  // A session started: the peer's interrupted transfer, if any, is announced.
  void sessionStarted(const std::string &sessionId, const std::string &peerId);
  // A session ends: its running transfers stop, the first one is remembered for the peer.
  void sessionClosed(const std::string &sessionId);
  void stopAll();
  // Forgets the roots given by command, the throttle and the remembered transfers.
  void reset();
};

}  // namespace cvcore
