// This device's identity and the secrets by which others reach it, as the stand-in core keeps
// them: the own ID and UUID, the one-time and permanent passwords, the settings PIN, the SOCKS5
// proxy, the link to the ID server. Other families (the common status channel, the simulated
// peer) read them through these functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cvcore::identity {

std::string myId();
std::string temporaryPassword();
// Whether a permanent password is in force, and whether the user set it (no build presets one).
bool permanentPasswordSet();
bool localPermanentPasswordSet();
// Checks a password offered by a peer; compares in constant time.
bool checkPermanentPassword(const std::string &candidate);
bool checkTemporaryPassword(const std::string &candidate);
// The number of video connections this device serves, reported with the connection status.
void setVideoConnectionCount(int count);

// The SOCKS5 proxy the user set ("host:port"; empty when none) and its sign-in.
struct SocksProxy {
  std::string address, username, password;
};
SocksProxy socksProxy();

// A secret the core must read back, sealed under the device's own key (hex; empty when there is no
// key, and then nothing may be stored), and opened again (nothing when it is not a sealed value).
std::string sealSecret(const std::string &plain);
std::optional<std::string> unsealSecret(const std::string &sealed);

// Test controls: forget the state in memory (and with wipe, the files); how many URLs have an
// HTTP request state kept.
size_t httpStateCount();
// Test control: forget the state in memory (and with wipe, the files).
void reload(bool wipe);

}  // namespace cvcore::identity
