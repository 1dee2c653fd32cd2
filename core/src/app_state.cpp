/*
 * Sends global events to chosen windows and holds two process-wide singletons: the build
 * configuration, and the facts, environment and results that operation families share. An event is
 * turned into text once and posted to the ports that the core's stream table gives for an app
 * type. Each singleton guards its members with its own mutex, and its getters return copies, so a
 * caller never holds a reference into a map that another thread may change. Both are created on
 * first use and never destroyed, so threads still running at process exit can use them.
 */
#include "app_state.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core.h"

namespace cvcore {

void postGlobalEventTo(const std::string &appType, const nlohmann::json &event) {
  Core &core = Core::instance();
  // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
  // would throw on such bytes.
  const std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (int64_t port : core.globalStreams(appType)) core.postValue(port, text, "stream_text");
}

void postGlobalEventExcept(const std::string &appType, const nlohmann::json &event) {
  Core &core = Core::instance();
  // An empty app type makes globalStreams return the port of every stream. Passed as appType here,
  // it therefore skips them all and nothing is posted.
  std::vector<int64_t> ports = core.globalStreams("");
  std::vector<int64_t> skipped = core.globalStreams(appType);
  std::sort(ports.begin(), ports.end());
  std::sort(skipped.begin(), skipped.end());
  std::vector<int64_t> targets;
  // set_difference needs both ranges sorted alike, hence the two sorts above. Ports {3, 5, 8} with
  // {5} skipped leave {3, 8}.
  std::set_difference(ports.begin(), ports.end(), skipped.begin(), skipped.end(), std::back_inserter(targets));
  const std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (int64_t port : targets) core.postValue(port, text, "stream_text");
}

// Packs the four parts as digits of base 10000, so plain integer comparison orders versions:
// "1.2.10" gives 1000200100000 and "1.2.9" gives 1000200090000. Missing parts count as 0, so "1.2"
// equals "1.2.0". The largest result is just under 10^16 and fits in 64 bits.
int64_t versionToNumber(const std::string &version) {
  size_t i = 0;
  while (i < version.size() && std::isspace(static_cast<unsigned char>(version[i]))) ++i;
  if (i < version.size() && (version[i] == 'v' || version[i] == 'V')) ++i;
  int64_t parts[4] = {0, 0, 0, 0};
  bool any = false;
  for (int p = 0; p < 4 && i < version.size(); ++p) {
    int64_t n = 0;
    bool digits = false;
    for (; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])); ++i) {
      digits = true;
      // Growth stops once n reaches 9999, so a long run of digits cannot overflow, yet the loop
      // still consumes them to reach the next dot. "123456" stops at 12345 and is then capped to
      // 9999.
      if (n < 9999) n = n * 10 + (version[i] - '0');
    }
    if (!digits) break;
    any = true;
    parts[p] = n > 9999 ? 9999 : n;
    if (i >= version.size() || version[i] != '.') break;  // a suffix like "-beta" ends the number
    ++i;
  }
  if (!any) return 0;
  return ((parts[0] * 10000 + parts[1]) * 10000 + parts[2]) * 10000 + parts[3];
}

// ---- BuildConfig ----

BuildConfig &BuildConfig::instance() {
  static BuildConfig *config = new BuildConfig();
  return *config;
}

bool BuildConfig::isSwitchName(const std::string &name) {
  static const std::set<std::string> &names = *new std::set<std::string>{
      "is_custom_client",        "is_disable_ab",        "is_disable_account", "is_disable_group_panel",
      "is_disable_installation", "is_disable_settings", "is_incoming_only",   "is_outgoing_only"};
  return names.count(name) != 0;
}

bool BuildConfig::isOn(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_.count(name) != 0;
}

bool BuildConfig::setSwitch(const std::string &name, bool on) {
  // An unknown name is refused before the set is touched, so on_ holds valid switch names only.
  if (!isSwitchName(name)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (on)
    on_.insert(name);
  else
    on_.erase(name);
  return true;
}

std::string BuildConfig::buildinOption(const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = buildin_.find(key);
  return it == buildin_.end() ? std::string() : it->second;
}

void BuildConfig::setBuildinOption(const std::string &key, const std::string &value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty values are erased rather than stored, so an unset option and an empty one read the same.
  if (value.empty())
    buildin_.erase(key);
  else
    buildin_[key] = value;
}

bool BuildConfig::isFixed(const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return fixed_.count(key) != 0;
}

void BuildConfig::setFixed(const std::string &key, bool fixed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fixed)
    fixed_.insert(key);
  else
    fixed_.erase(key);
}

// ---- AppState ----

AppState &AppState::instance() {
  static AppState *state = new AppState();
  return *state;
}

AppState::AppState() {
  for (char **entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    // The split is at the first '=', so a value may itself contain '='. Since emplace does not
    // overwrite, the first of two entries with the same name wins.
    const size_t eq = text.find('=');
    if (eq != std::string::npos && eq > 0) environment_.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
}

std::string AppState::environment(const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = environment_.find(key);
  return it == environment_.end() ? std::string() : it->second;
}

void AppState::setEnvironment(const std::string &key, const std::string &value) {
  std::lock_guard<std::mutex> lock(mutex_);
  environment_[key] = value;
}

void AppState::setSessionCounter(SessionCounter counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  counter_ = std::move(counter);
}

uint64_t AppState::sessionCount(const std::string &peerId, int32_t connType) {
  SessionCounter counter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The counter is copied under the lock and called after it is released. It may then take other
    // locks or call back into AppState, which would deadlock on this non-recursive mutex
    // otherwise.
    counter = counter_;
  }
  return counter ? counter(peerId, connType) : 0;
}

void AppState::setAsyncStatus(const std::string &status) {
  std::lock_guard<std::mutex> lock(mutex_);
  asyncStatus_ = status;
}

std::string AppState::asyncStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asyncStatus_;
}

void AppState::recordMouseInput(double msSinceEpoch) {
  std::lock_guard<std::mutex> lock(mutex_);
  mouseTime_ = msSinceEpoch;
}

double AppState::mouseTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mouseTime_;
}

void AppState::setFact(const std::string &name, const std::string &value) {
  std::lock_guard<std::mutex> lock(mutex_);
  facts_[name] = value;
}

std::string AppState::fact(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = facts_.find(name);
  return it == facts_.end() ? std::string() : it->second;
}

void AppState::setUpdate(const std::string &url, const std::string &version) {
  std::lock_guard<std::mutex> lock(mutex_);
  updateUrl_ = url;
  updateVersion_ = version;
}

std::string AppState::updateUrl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return updateUrl_;
}

std::string AppState::updateVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return updateVersion_;
}

}  // namespace cvcore
