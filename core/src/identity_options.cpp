/*
 * Sends each option read or write to the plugged-in function, or to a process-wide map while that
 * function is empty. The mutex covers only the choice and the map: the function is copied under
 * the lock and called after it is released. Values already in the map are not carried over when an
 * access is installed.
 */
#include "identity_options.h"

#include <map>
#include <mutex>

namespace cvcore {

namespace {

struct State {
  std::mutex mutex;
  IdentityOptionAccess access;
  std::map<std::string, std::string> fallback;
};

State &state() {
  static State &s = *new State();  // never destroyed: the core's worker may still use it at exit
  return s;
}

}  // namespace

void setIdentityOptionAccess(IdentityOptionAccess access) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().access = std::move(access);
}

std::string identityOption(const std::string &key) {
  IdentityOptionAccess access;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!state().access.get) {
      auto it = state().fallback.find(key);
      return it == state().fallback.end() ? std::string() : it->second;
    }
    access = state().access;
  }
  return access.get(key);  // outside our lock: the store has its own
}

void setIdentityOption(const std::string &key, const std::string &value) {
  IdentityOptionAccess access;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!state().access.set) {
      // Storing nothing for an empty value keeps the map in step with the rule that "" means
      // unset.
      if (value.empty())
        state().fallback.erase(key);
      else
        state().fallback[key] = value;
      return;
    }
    access = state().access;
  }
  access.set(key, value);
}

}  // namespace cvcore
