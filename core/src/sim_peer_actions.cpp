/*
 * Handlers for two peer requests append an entry to one bounded list, which peerActionsState
 * copies out and resetPeerActions empties, all under the same mutex.
 */
#include "sim_peer_actions.h"

#include <mutex>

#include "core.h"

namespace cvcore {

namespace {

// Kept bounded: a program that loops on a request must not grow the list without end.
constexpr size_t kMaxPeerActionRequests = 1000;

struct PeerActionState {
  std::mutex mutex;
  nlohmann::json requests = nlohmann::json::array();
};

PeerActionState &peerActionState() {
  static PeerActionState state;
  return state;
}

void recordPeerAction(const char *op, const std::string &id) {
  auto &s = peerActionState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The oldest entry goes before the new one is added, so the size never passes the limit: with
  // 1000 stored, the next request removes the first and the count stays at 1000.
  if (s.requests.size() >= kMaxPeerActionRequests) s.requests.erase(s.requests.begin());
  s.requests.push_back({{"op", op}, {"id", id}});
}

}  // namespace

nlohmann::json peerActionsState() {
  auto &s = peerActionState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return nlohmann::json{{"requests", s.requests}};
}

void resetPeerActions() {
  auto &s = peerActionState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.requests = nlohmann::json::array();
}

static HandlerFamily peerActions([](Core &core) {
  // The empty json answer says nothing about success; only the recorded entry shows the request.
  core.setHandler(CV_OP_main_create_shortcut, [](const Call &c) {
    recordPeerAction("main_create_shortcut", c.text("id"));
    return json();
  });
  core.setHandler(CV_OP_main_wol, [](const Call &c) {
    recordPeerAction("main_wol", c.text("id"));
    return json();
  });
});

}  // namespace cvcore
