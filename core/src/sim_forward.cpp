/*
 * Every port-forward rule is a shared Rule object whose own thread polls a listener, an eventfd
 * and the rule's connections. To start one, startRule checks and resolves the target, opens the
 * listener and launches runRule, and the caller then puts the rule in the shared list. Ending runs
 * the other way: the rule leaves the list under the mutex, then stopRule wakes and joins its
 * thread with the mutex released. The mutex guards the list and the RDP requests, while a running
 * thread and the other callers share the rule's atomics.
 */
#include "sim_forward.h"

#include "log_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core.h"
#include "peers_store.h"
#include "sim_session.h"

namespace cvcore {

namespace {

// One connection: the accepted socket and the one to the target, with what waits to be written.
struct Pipe {
  // Bytes read from a wait in toB until b takes them, and the reverse for toA, so each direction
  // can stall or end on its own.
  int a = -1, b = -1;
  std::string toA, toB;
  bool aDone = false, bDone = false;  // that side will send nothing more
};

// The target and both descriptors are filled in before the thread starts, so runRule reads them
// without a lock. A Rule must stay alive until its thread is joined, because the thread holds only
// a plain pointer to it.
struct Rule {
  std::string sessionId, peerId;
  int localPort = 0;
  std::string remoteHost;
  int remotePort = 0;
  int listener = -1;
  int wake = -1;
  std::string error;
  // Written by stopRule and read by the rule's thread, hence atomic; the two counters below go
  // from that thread to forwardsState.
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
  std::atomic<uint64_t> accepted{0};
  std::thread thread;
  sockaddr_storage target{};
  socklen_t targetLen = 0;
};

struct ForwardState {
  std::mutex mutex;
  std::vector<std::shared_ptr<Rule>> rules;
  nlohmann::json rdp = nlohmann::json::array();
};

// The state is never destroyed: at exit a Rule with a running thread would otherwise be
// destructed, and destroying a joinable std::thread ends the process with std::terminate.
ForwardState &fstate() {
  static auto *s = new ForwardState();
  return *s;
}

bool isLoopback(const sockaddr *a) {
  if (a->sa_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// The target's address when every address the host names is a loopback one; else the reason.
std::string resolveLoopback(Rule &r) {
  if (r.remotePort < 1 || r.remotePort > 65535) return "remote port out of range";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  const std::string port = std::to_string(r.remotePort);
  if (::getaddrinfo(r.remoteHost.c_str(), port.c_str(), &hints, &res) != 0 || !res) return "cannot resolve the target";
  std::string error;
  // One address outside loopback is enough to refuse the name, even when the first result, the one
  // that would be used, is a loopback one.
  for (addrinfo *ai = res; ai; ai = ai->ai_next)
    if (!isLoopback(ai->ai_addr)) error = "only loopback targets are forwarded";
  if (error.empty()) {
    // The checked address itself is kept and used for each later connection, so a name that
    // resolves differently afterwards cannot change where the rule leads.
    std::memcpy(&r.target, res->ai_addr, res->ai_addrlen);
    r.targetLen = res->ai_addrlen;
  }
  ::freeaddrinfo(res);
  return error;
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Moves what `from` has to `pending` and writes `pending` to `to`; false when the pair is done.
void pump(int from, int to, std::string &pending, bool &fromDone, bool readable) {
  char buf[16384];
  // Reading stops once 1 MiB waits, so a slow receiver holds back the sender instead of growing
  // the buffer. The test comes before a read of up to 16384 bytes, so pending can reach 1048575 +
  // 16384 = 1064959 bytes.
  if (readable && !fromDone && pending.size() < (1u << 20)) {
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n > 0) pending.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) fromDone = true;
  }
  // This part runs on every call, readable or not, because bytes left from an earlier round must
  // go out when the socket has room again. MSG_NOSIGNAL turns a write to a closed peer into an
  // error instead of a SIGPIPE that would end the process.
  while (!pending.empty()) {
    const ssize_t n = ::send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    pending.erase(0, static_cast<size_t>(n));
  }
  // The end of input is passed on only after the last pending byte is sent. Only the writing half
  // is shut, so the other direction keeps flowing.
  if (fromDone && pending.empty()) ::shutdown(to, SHUT_WR);
}

void runRule(Rule *r) {
  std::vector<std::unique_ptr<Pipe>> pipes;
  while (!r->stop) {
    // Slot 0 is the listener and slot 1 the eventfd; pipe i takes slots 2 + 2i and 3 + 2i, so pipe
    // 1 is at 4 and 5. The loop over the pipes below relies on this layout.
    std::vector<pollfd> fds = {{r->listener, POLLIN, 0}, {r->wake, POLLIN, 0}};
    for (const auto &p : pipes) {
      // POLLOUT is asked for only while bytes wait for that socket; an idle socket is nearly
      // always writable and would make poll return at once every time.
      fds.push_back({p->a, static_cast<short>((p->aDone ? 0 : POLLIN) | (p->toA.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({p->b, static_cast<short>((p->bDone ? 0 : POLLIN) | (p->toB.empty() ? 0 : POLLOUT)), 0});
    }
    // The 500 ms limit means that stop is noticed even if the eventfd could not be created or
    // written.
    if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR) break;
    if (r->stop) break;
    // A connection accepted below was not polled yet: it is pumped from the next round on.
    const size_t polled = pipes.size();
    if (fds[0].revents & POLLIN) {
      const int a = ::accept4(r->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (a >= 0) {
        const int b = ::socket(r->target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The socket still blocks here, so a return of 0 means the connection is made. It turns
        // non-blocking before pump uses it, since pump's send loop would otherwise hold up the
        // rule's other connections.
        if (b >= 0 && ::connect(b, reinterpret_cast<sockaddr *>(&r->target), r->targetLen) == 0) {
          nonBlocking(b);
          auto p = std::make_unique<Pipe>();
          p->a = a;
          p->b = b;
          pipes.push_back(std::move(p));
          ++r->accepted;
        } else {
          if (b >= 0) ::close(b);
          ::close(a);
        }
      }
    }
    for (size_t i = 0; i < polled; ++i) {
      Pipe &p = *pipes[i];
      const short ra = fds[2 + 2 * i].revents, rb = fds[3 + 2 * i].revents;
      // A hang-up or error counts as readable, so that recv gets to report it and pump can mark
      // the side as done.
      pump(p.a, p.b, p.toB, p.aDone, ra & (POLLIN | POLLHUP | POLLERR));
      pump(p.b, p.a, p.toA, p.bDone, rb & (POLLIN | POLLHUP | POLLERR));
      if ((ra | rb) & POLLERR) p.aDone = p.bDone = true;
    }
    // Finished pairs are removed only after the loop above, because erasing one earlier would
    // shift the indexes that match pipes to their poll slots.
    for (auto it = pipes.begin(); it != pipes.end();) {
      Pipe &p = **it;
      if (p.aDone && p.bDone && p.toA.empty() && p.toB.empty()) {
        ::close(p.a);
        ::close(p.b);
        it = pipes.erase(it);
      } else {
        ++it;
      }
    }
    r->connections = static_cast<int>(pipes.size());
  }
  for (const auto &p : pipes) {
    ::close(p->a);
    ::close(p->b);
  }
  r->connections = 0;
}

// Works for a rule that never got a listener or thread, and a second call does nothing more. The
// descriptors are closed only after the join, because the thread polls them until it returns.
void stopRule(const std::shared_ptr<Rule> &r) {
  r->stop = true;
  if (r->wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(r->wake, &one, sizeof one);
  }
  if (r->thread.joinable()) r->thread.join();
  if (r->listener >= 0) ::close(r->listener);
  if (r->wake >= 0) ::close(r->wake);
  r->listener = r->wake = -1;
}

// Starts listening; the reason it cannot, or "".
std::string listenOn(Rule &r) {
  // Port 0 is accepted and lets the kernel choose a free port.
  if (r.localPort < 0 || r.localPort > 65535) return "local port out of range";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::strerror(errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(r.localPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // The reason is copied before close, which may overwrite errno.
    const std::string e = std::strerror(errno);
    ::close(fd);
    return e;
  }
  r.listener = fd;
  r.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return "";
}

// Starts a rule's listener and its thread; a rule that cannot listen keeps the reason instead.
void startRule(Rule &r) {
  r.error = resolveLoopback(r);
  if (!r.error.empty()) {
    std::fprintf(stderr, "[core] port forward %d -> %s:%d refused: %s\n", r.localPort,
                 escapeControls(r.remoteHost).c_str(), r.remotePort, r.error.c_str());
    return;
  }
  r.error = listenOn(r);
  if (r.error.empty()) r.thread = std::thread(runRule, &r);
}

// The caller must hold the state's mutex, which is not recursive and so cannot be taken again
// here.
bool hasRule(const std::string &sessionId, int localPort) {
  for (const auto &r : fstate().rules)
    if (r->sessionId == sessionId && r->localPort == localPort) return true;
  return false;
}

std::string sessionOfCall(const Call &c) { return normalizeSessionId(c.text("sessionId").c_str()); }

// Anything but an integer becomes -1, which the port range checks then refuse.
int intOf(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_number_integer() ? v.get<int>() : -1;
}

}  // namespace

json forwardsState() {
  json rules = json::array();
  std::lock_guard<std::mutex> lock(fstate().mutex);
  for (const auto &r : fstate().rules)
    rules.push_back({{"session_id", r->sessionId}, {"peer", r->peerId}, {"local_port", r->localPort},
                     {"remote_host", r->remoteHost}, {"remote_port", r->remotePort},
                     {"listening", r->listener >= 0 && !r->stop}, {"error", r->error},
                     {"connections", r->connections.load()}, {"accepted", r->accepted.load()}});
  return json{{"rules", rules}, {"rdp_requests", fstate().rdp}};
}

void forwardsSessionStarted(const std::string &sessionId, const std::string &peerId) {
  const json stored = PeersStore::instance().storedRecord(peerId).value("port_forwards", json::array());
  std::vector<std::shared_ptr<Rule>> starting;
  {
    // The lock covers only the choice of rules. Starting them happens after it is released, since
    // resolving a name can take long and would block everyone who needs the list.
    std::lock_guard<std::mutex> lock(fstate().mutex);
    for (const auto &f : stored) {
      if (!f.is_array() || f.size() != 3 || !f[0].is_number_integer() || !f[1].is_string() ||
          !f[2].is_number_integer())
        continue;
      auto r = std::make_shared<Rule>();
      r->sessionId = sessionId;
      r->peerId = peerId;
      r->localPort = f[0].get<int>();
      r->remoteHost = f[1].get<std::string>();
      r->remotePort = f[2].get<int>();
      // A session started again (its tab moved to another window) keeps the listeners it has.
      if (!hasRule(sessionId, r->localPort)) starting.push_back(std::move(r));
    }
  }
  std::vector<std::shared_ptr<Rule>> late;
  for (const auto &r : starting) startRule(*r);
  {
    std::lock_guard<std::mutex> lock(fstate().mutex);
    for (const auto &r : starting) {
      // A rule the page added meanwhile under the same port is the one that counts.
      if (hasRule(sessionId, r->localPort)) late.push_back(r);
      else fstate().rules.push_back(r);
    }
  }
  // These never entered the list, so nobody else would stop them, and their threads must be joined
  // before the last pointer goes.
  for (const auto &r : late) stopRule(r);
  // Closed while its listeners were starting: they go with it.
  if (!starting.empty() && !SimSessions::instance().find(sessionId)) forwardsSessionClosed(sessionId);
}

void forwardsSessionClosed(const std::string &sessionId) {
  std::vector<std::shared_ptr<Rule>> ending;
  {
    std::lock_guard<std::mutex> lock(fstate().mutex);
    auto &rules = fstate().rules;
    for (auto it = rules.begin(); it != rules.end();) {
      if ((*it)->sessionId == sessionId) {
        ending.push_back(*it);
        it = rules.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto &r : ending) stopRule(r);
}

void resetForwards() {
  std::vector<std::shared_ptr<Rule>> ending;
  {
    std::lock_guard<std::mutex> lock(fstate().mutex);
    ending.swap(fstate().rules);
    fstate().rdp = json::array();
  }
  for (const auto &r : ending) stopRule(r);
}

static HandlerFamily forwards([](Core &core) {
  core.setHandler(CV_OP_session_add_port_forward, [](const Call &c) -> json {
    auto r = std::make_shared<Rule>();
    r->sessionId = sessionOfCall(c);
    auto session = SimSessions::instance().find(r->sessionId);
    if (!session) throw OpError{"", "No such session", json()};
    r->peerId = session->setup().peerId;
    r->localPort = intOf(c, "localPort");
    r->remoteHost = c.text("remoteHost");
    r->remotePort = intOf(c, "remotePort");
    // The rule is the peer's, whatever becomes of its listener.
    PeersStore::instance().setPortForward(r->peerId, r->localPort, r->remoteHost, r->remotePort);
    std::vector<std::shared_ptr<Rule>> replaced;
    {
      std::lock_guard<std::mutex> lock(fstate().mutex);
      auto &rules = fstate().rules;
      for (auto it = rules.begin(); it != rules.end();) {
        if ((*it)->sessionId == r->sessionId && (*it)->localPort == r->localPort) {
          replaced.push_back(*it);
          it = rules.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The old listener must be closed before the new one binds, since both want the same local
    // port.
    for (const auto &old : replaced) stopRule(old);
    // A rule that fails to start is listed all the same, so forwardsState can show its error.
    startRule(*r);
    std::lock_guard<std::mutex> lock(fstate().mutex);
    fstate().rules.push_back(r);
    return nullptr;
  });
  core.setHandler(CV_OP_session_remove_port_forward, [](const Call &c) -> json {
    const std::string sessionId = sessionOfCall(c);
    const int port = intOf(c, "localPort");
    std::shared_ptr<Rule> ending;
    std::string peerId;
    if (auto session = SimSessions::instance().find(sessionId)) peerId = session->setup().peerId;
    {
      std::lock_guard<std::mutex> lock(fstate().mutex);
      auto &rules = fstate().rules;
      for (auto it = rules.begin(); it != rules.end(); ++it) {
        if ((*it)->sessionId == sessionId && (*it)->localPort == port) {
          ending = *it;
          rules.erase(it);
          break;
        }
      }
    }
    // The listener can end without a live session, but the stored rule is removed only when the
    // session is found, as the peer's id comes from it.
    if (ending) stopRule(ending);
    if (!peerId.empty()) PeersStore::instance().removePortForward(peerId, port);
    return nullptr;
  });
  core.setHandler(CV_OP_session_new_rdp, [](const Call &c) -> json {
    const std::string sessionId = sessionOfCall(c);
    std::string peerId;
    if (auto session = SimSessions::instance().find(sessionId)) peerId = session->setup().peerId;
    std::lock_guard<std::mutex> lock(fstate().mutex);
    // The request is recorded even for an unknown session, with an empty peer.
    fstate().rdp.push_back({{"session_id", sessionId}, {"peer", peerId}});
    return nullptr;
  });
});

}  // namespace cvcore
