// The simulated peer's terminals: each is a real shell (`/bin/sh`, or `CORVANE_SIM_SHELL`) under a
// pseudo-terminal, run in a sandbox folder with a fresh environment. Output goes to the session's
// stream as "data" answers; input, resizes and closes reach the shell. With the peer's session
// toggle `terminal-persistent` on, a session that ends without closing its terminals keeps their
// shells running with their newest output, for the next session of that peer to pick up.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace cvcore {

class SimTerminals {
 public:
  static SimTerminals &instance();

  void open(const std::string &sessionId, int terminalId, int rows, int cols);
  void input(const std::string &sessionId, int terminalId, const std::string &data);
  void resize(const std::string &sessionId, int terminalId, int rows, int cols);
  void close(const std::string &sessionId, int terminalId);
  // The window took in (showed or dropped) this many bytes of the terminal's output.
  void outputTaken(const std::string &sessionId, int terminalId, int64_t bytes);

  // The session ended (kept or ended by the peer's toggle) or its connection dropped (its shells
  // run on and keep their output until it opens them again).
  void sessionClosed(const std::string &sessionId, const std::string &peerId);
  void sessionDropped(const std::string &sessionId);

  // Control: the sandbox folder of a peer ("*" for all), the list of shells, output as if a shell
  // wrote it. Each returns the error, or the empty text.
  std::string setRoot(const std::string &peerId, const std::string &path);
  nlohmann::json list();
  std::string injectOutput(const std::string &sessionId, int terminalId, const std::string &data);

  // Ends every shell (and forgets the roots given by command for reset).
  void reset();
  void stopAll();
};

// Base64 of bytes (RFC 4648, with padding).
std::string base64Encode(const std::string &bytes);

}  // namespace cvcore
