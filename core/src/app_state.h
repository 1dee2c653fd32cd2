// Small process-wide state of the stand-in core that several operation families read or feed:
// the program's identity, the build switches, and the facts the window start-up hands over.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace cvcore {

inline constexpr const char *kAppName = "Taveron";
inline constexpr const char *kAppVersion = "1.4.0";
inline constexpr const char *kUriPrefix = "corvane://";

// Orders version texts: "1.2.10" > "1.2.9" > "1.2". Up to four dot-separated numbers are read
// (a leading "v" is skipped; each part's leading digits count, each part is capped at 9999);
// a text without digits is 0.
int64_t versionToNumber(const std::string &version);

// Posts a global event (a JSON object, sent as its text) to the global streams of the windows of
// one app type, or of every window whose app type is not the one named. Call from the worker.
void postGlobalEventTo(const std::string &appType, const nlohmann::json &event);
void postGlobalEventExcept(const std::string &appType, const nlohmann::json &event);

// Build switches ("is_custom_client" etc.), build-in options and fixed options. A normal build has
// every switch off, no build-in option set and no option fixed; tests change them.
class BuildConfig {
 public:
  static BuildConfig &instance();
  static bool isSwitchName(const std::string &name);

  bool isOn(const std::string &name);
  bool setSwitch(const std::string &name, bool on);  // false for an unknown switch
  std::string buildinOption(const std::string &key);
  void setBuildinOption(const std::string &key, const std::string &value);
  bool isFixed(const std::string &key);
  void setFixed(const std::string &key, bool fixed);

 private:
  std::mutex mutex_;
  std::set<std::string> on_;
  std::map<std::string, std::string> buildin_;
  std::set<std::string> fixed_;
};

class AppState {
 public:
  static AppState &instance();

  // Counts the core's open sessions with a peer and of a session kind. The session family
  // installs the counter; without one the answer is 0.
  using SessionCounter = std::function<uint64_t(const std::string &peerId, int32_t connType)>;
  void setSessionCounter(SessionCounter counter);
  uint64_t sessionCount(const std::string &peerId, int32_t connType);

  // The outcome of the last job the core finishes later: " " while it runs, "" on success, else
  // an error text.
  void setAsyncStatus(const std::string &status);
  std::string asyncStatus();

  // The time of the latest mouse input the core saw, in milliseconds since the epoch (0: none).
  void recordMouseInput(double msSinceEpoch);
  double mouseTime();

  // What the windows told the core at start-up and later ("device-id", "device-name", "app-dir",
  // "custom-client-config", "home-dir", "cm-init", "current-session", ...).
  void setFact(const std::string &name, const std::string &value);
  std::string fact(const std::string &name);

  // The environment the windows read and change through the core: the process environment as it
  // was when the core started, with the windows' changes on top. The process environment itself is
  // never written (other threads read it unlocked). An unset variable reads as "".
  std::string environment(const std::string &key);
  void setEnvironment(const std::string &key, const std::string &value);

  // The result of the update check: the release address and its version, empty when none.
  void setUpdate(const std::string &url, const std::string &version);
  std::string updateUrl();
  std::string updateVersion();

 private:
  AppState();
  std::mutex mutex_;
  SessionCounter counter_;
  std::string asyncStatus_;
  double mouseTime_ = 0;
  std::map<std::string, std::string> facts_;
  std::map<std::string, std::string> environment_;
  std::string updateUrl_;
  std::string updateVersion_;
};

}  // namespace cvcore
