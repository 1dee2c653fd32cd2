#include "sim_terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core.h"
#include "private_files.h"
#include "session_options.h"
#include "sim_session.h"

namespace cvcore {

std::string base64Encode(const std::string &bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(p[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

constexpr size_t kChunk = 64 * 1024;        // bytes of output per "data" answer
constexpr size_t kKeptOutput = 64 * 1024;   // output a shell keeps for a later session, the newest
constexpr auto kHangupGrace = std::chrono::seconds(1);
// After the kill, how long the reader still waits for the terminal's last holder to let go.
constexpr auto kKilledGrace = std::chrono::milliseconds(500);
// At exit: how long the core waits for hung-up shells, then again after killing what is left.
constexpr auto kExitWait = std::chrono::milliseconds(300);
// The simulated link's speed: output is read from the shell no faster than this, as over a real link.
constexpr double kLinkBytesPerSecond = 8.0 * 1024 * 1024;
// Output on its way to a window that reports what it took in: at most this much is sent ahead of
// what the window has taken. Beyond it the shell is not read (its writes block in the terminal),
// so an interrupt is on screen as soon as the window has shown this much, however slow it is.
constexpr size_t kOutputWindow = 256 * 1024;
const char *const kReconnected = "Reconnected to existing terminal";
const char *const kReconnectedPending = "Reconnected to existing terminal with pending output";

struct Shell {
  int id = 0;
  std::string peerId;
  pid_t pid = -1;
  std::atomic<bool> stopping{false};

  std::mutex mutex;          // everything below
  int master = -1;           // both closed (-1) by the shell's thread when it ends
  int wake = -1;
  std::condition_variable ended;
  bool threadDone = false;
  std::string sessionId;     // the session it answers to ("" while kept for the peer)
  bool attached = true;      // output goes to the session's stream, else into `pending`
  std::string pending;
  std::string recent;        // the newest output, attached or not: a kept shell shows it again
  std::string writes;        // input not written yet
  // Output sent to the session that its window has not yet reported taken in, and whether the
  // window reports at all (it is held to kOutputWindow only once it has). Both start again
  // whenever a session takes the shell up.
  size_t unshown = 0;
  bool windowPaces = false;
  bool closedByRequest = false;
  bool exited = false;
  int exitCode = 0;
};

struct TerminalsState {
  std::mutex mutex;
  std::vector<std::shared_ptr<Shell>> shells;
  std::map<std::string, std::string> roots;  // peer id (or "*") -> sandbox folder
  // Shells hung up whose threads may still be ending them: the exit still sees to them.
  std::mutex endingMutex;
  std::vector<std::weak_ptr<Shell>> ending;
};

TerminalsState &state() {
  static auto *s = new TerminalsState();  // outlives the shells' threads at exit
  return *s;
}

void post(const std::string &sessionId, const json &event) {
  auto port = Core::instance().sessionStream(sessionId);
  if (port)
    Core::instance().postValue(*port, json::array({0, event.dump(-1, ' ', false, json::error_handler_t::replace)}),
                               "stream_event");
}

json response(int terminalId, const char *type) {
  return json{{"name", "terminal_response"}, {"terminal_id", terminalId}, {"type", type}};
}

// Output of a shell, in answers of at most kChunk bytes. Shell mutex held.
void postOutput(const Shell &s, const std::string &bytes) {
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    json e = response(s.id, "data");
    e["data"] = base64Encode(bytes.substr(at, kChunk));
    post(s.sessionId, e);
  }
}

// Appends to `kept`, which holds at most the newest kKeptOutput bytes.
void keepNewest(std::string &kept, const char *data, size_t len) {
  if (len >= kKeptOutput) {
    kept.assign(data + len - kKeptOutput, kKeptOutput);
    return;
  }
  if (kept.size() + len > kKeptOutput) kept.erase(0, kept.size() + len - kKeptOutput);
  kept.append(data, len);
}

void deliver(Shell &s, const char *data, size_t len) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closedByRequest) return;  // nobody reads a closed terminal
  keepNewest(s.recent, data, len);
  if (s.attached && !s.sessionId.empty() && Core::instance().sessionStream(s.sessionId)) {
    postOutput(s, std::string(data, len));
    s.unshown += len;
    return;
  }
  keepNewest(s.pending, data, len);
}

// Whether the shell's output waits for its window to take in what was sent. Shell mutex held.
bool outputHeld(const Shell &s) { return s.windowPaces && s.attached && !s.closedByRequest && s.unshown >= kOutputWindow; }

void wakeUp(Shell &s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.wake < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.wake, &one, sizeof one);
}

// Sends `sig` to every process of the terminal's session: the shell's process group and the jobs
// it moved to groups of their own, which a signal to the shell's group alone never reaches.
void signalSession(pid_t session, int sig) {
  ::kill(-session, sig);
  DIR *proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent *e = ::readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || !end || *end) continue;
    if (::getsid(static_cast<pid_t>(pid)) == session) ::kill(static_cast<pid_t>(pid), sig);
  }
  ::closedir(proc);
}

// The shell's thread: passes input and output until the terminal is hung up or the shell ends,
// then ends every process of the terminal's session (a hangup first, a kill after a grace), reaps
// the shell and closes the terminal. It ends by itself in bounded time, whatever the shell's jobs
// do: nothing ever waits for it without a bound.
void runShell(const std::shared_ptr<Shell> &s) {
  using Clock = std::chrono::steady_clock;
  std::vector<char> buf(kChunk);
  Clock::time_point hungUpAt{}, killedAt{};
  bool reaped = false;
  int status = 0;
  auto linkFreeAt = Clock::now();
  for (;;) {
    bool wantWrite, held;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      wantWrite = !s->writes.empty() && !s->stopping;
      held = outputHeld(*s) && !s->stopping;
    }
    const bool ending = s->stopping || reaped;
    // While the window is behind, the terminal is not read (nor polled for its hang-up, which
    // would report at once): input still goes in, and the window's report wakes the thread.
    const short events = static_cast<short>((held ? 0 : POLLIN) | (wantWrite ? POLLOUT : 0));
    pollfd fds[2] = {{events ? s->master : -1, events, 0}, {s->wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, ending ? 50 : 200);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(s->wake, &v, sizeof v);
    }
    if (!reaped) {
      const pid_t r = ::waitpid(s->pid, &status, WNOHANG);
      if (r == s->pid || (r < 0 && errno == ECHILD)) reaped = true;
    }
    const auto now = Clock::now();
    if ((s->stopping || reaped) && hungUpAt == Clock::time_point{}) {
      // The terminal hangs up: every job of the session goes too, also one left in the background.
      signalSession(s->pid, SIGHUP);
      signalSession(s->pid, SIGCONT);
      hungUpAt = now;
    } else if (hungUpAt != Clock::time_point{} && killedAt == Clock::time_point{} && now - hungUpAt > kHangupGrace) {
      signalSession(s->pid, SIGKILL);  // what ignores the hangup
      killedAt = now;
    } else if (killedAt != Clock::time_point{} && now - killedAt > kKilledGrace) {
      break;  // what still holds the terminal left the session: closing the terminal hangs it up
    }
    if (fds[0].revents & POLLOUT) {
      std::lock_guard<std::mutex> lock(s->mutex);
      while (!s->writes.empty()) {
        const ssize_t n = ::write(s->master, s->writes.data(), s->writes.size());
        if (n <= 0) break;
        s->writes.erase(0, static_cast<size_t>(n));
      }
    }
    if (!held && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(s->master, buf.data(), buf.size());
      if (n > 0) {
        deliver(*s, buf.data(), static_cast<size_t>(n));
        if (s->stopping) continue;
        const auto after = Clock::now();
        linkFreeAt = std::max(linkFreeAt, after) +
                     std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(double(n) / kLinkBytesPerSecond));
        if (linkFreeAt > after + std::chrono::milliseconds(2)) std::this_thread::sleep_until(linkFreeAt);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;  // EIO: nothing holds the terminal any more
    }
  }
  // Reap the shell; one that still runs without its terminal is hung up and then killed.
  for (int tries = 0; !reaped; ++tries) {
    const pid_t r = ::waitpid(s->pid, &status, WNOHANG);
    if (r == s->pid || (r < 0 && errno != EINTR)) break;
    if (tries == 10) signalSession(s->pid, SIGHUP);
    if (tries == 30) signalSession(s->pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->exited = true;
    s->exitCode = code;
    if (!s->closedByRequest && s->attached && !s->sessionId.empty()) {
      json e = response(s->id, "closed");
      e["exit_code"] = code;
      post(s->sessionId, e);
    }
    ::close(s->master);
    ::close(s->wake);
    s->master = s->wake = -1;
    s->threadDone = true;
  }
  s->ended.notify_all();
}

// Hangs up the terminal at once; its thread kills what ignores the hangup and reaps the shell by
// itself. Never waits. The shell is out of the list.
void endShell(const std::shared_ptr<Shell> &s) {
  bool exited;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->closedByRequest = true;
    exited = s->threadDone;
  }
  s->stopping = true;
  if (exited) return;
  signalSession(s->pid, SIGHUP);
  signalSession(s->pid, SIGCONT);
  {
    auto &st = state();
    std::lock_guard<std::mutex> lock(st.endingMutex);
    std::erase_if(st.ending, [](const std::weak_ptr<Shell> &w) { return w.expired(); });
    st.ending.push_back(s);
  }
  wakeUp(*s);
}

// Whether the shell's thread ended before `deadline`.
bool endedBy(Shell &s, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.ended.wait_until(lock, deadline, [&] { return s.threadDone; });
}

std::string defaultRoot() {
  const std::string dir = files::configPath("sim-terminal");
  return !dir.empty() && files::ensurePrivateFolder(dir) ? dir : std::string();
}

// state().mutex held.
std::string rootFor(const std::string &peerId) {
  auto &roots = state().roots;
  if (auto it = roots.find(peerId); it != roots.end()) return it->second;
  if (auto it = roots.find("*"); it != roots.end()) return it->second;
  if (const char *env = std::getenv("CORVANE_SIM_TERMINAL_ROOT"); env && *env) return env;
  return defaultRoot();
}

// state().mutex held. The ids of the peer's shells that run on for it while persistence is on.
json persistentIds(const std::string &peerId) {
  json out = json::array();
  if (!peerToggleOn(peerId, "terminal-persistent")) return out;
  std::set<int> ids;
  for (const auto &s : state().shells) {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->peerId == peerId && !s->exited) ids.insert(s->id);
  }
  for (int id : ids) out.push_back(id);
  return out;
}

std::shared_ptr<Shell> spawn(const std::string &root, int rows, int cols, std::string &error) {
  const char *shellEnv = std::getenv("CORVANE_SIM_SHELL");
  const std::string shell = shellEnv && *shellEnv ? shellEnv : "/bin/sh";
  // A fresh environment: nothing of this process's own reaches the shell.
  std::vector<std::string> env = {"HOME=" + root, "TERM=xterm-256color", "PATH=/usr/local/bin:/usr/bin:/bin",
                                  "SHELL=" + shell, "LANG=C.UTF-8", "PWD=" + root};
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = shell;
  char *argv[] = {arg0.data(), nullptr};

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 1000));
  ws.ws_col = static_cast<unsigned short>(std::clamp(cols, 1, 1000));
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    error = "cannot start a terminal";
    return nullptr;
  }
  if (pid == 0) {
    // The child: only calls that are safe after fork, then the shell.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    if (::chdir(root.c_str()) != 0) _exit(126);
    closefrom(3);
    execve(shell.c_str(), argv, envp.data());
    _exit(127);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  auto s = std::make_shared<Shell>();
  s->pid = pid;
  s->master = master;
  s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake < 0) {
    error = "cannot start a terminal";
    signalSession(pid, SIGKILL);
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return s;
}

// Drops the shells that ended by themselves and are no longer attached to a session that can see
// them. state().mutex held.
void pruneExited(const std::string &sessionId, int terminalId) {
  auto &shells = state().shells;
  for (auto it = shells.begin(); it != shells.end();) {
    bool drop;
    {
      std::lock_guard<std::mutex> lock((*it)->mutex);
      drop = (*it)->exited && ((*it)->sessionId == sessionId && (terminalId < 0 || (*it)->id == terminalId));
    }
    if (drop) {
      endShell(*it);
      it = shells.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<Shell> findAttached(const std::string &sessionId, int terminalId) {
  for (const auto &s : state().shells) {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->sessionId == sessionId && s->id == terminalId && !s->exited) return s;
  }
  return nullptr;
}

}  // namespace

SimTerminals &SimTerminals::instance() {
  static SimTerminals t;
  return t;
}

void SimTerminals::open(const std::string &sessionId, int terminalId, int rows, int cols) {
  auto session = SimSessions::instance().find(sessionId);
  if (!session) throw OpError{"", "No such session", json()};
  const std::string peerId = session->setup().peerId;
  const PeerBehaviour behaviour = SimSessions::instance().behaviour(peerId);
  if (behaviour.terminalRefuse) {
    json e = response(terminalId, "opened");
    e["success"] = false;
    e["message"] = *behaviour.terminalRefuse;
    post(sessionId, e);
    return;
  }
  std::lock_guard<std::mutex> lock(state().mutex);
  pruneExited(sessionId, terminalId);
  std::shared_ptr<Shell> shell = findAttached(sessionId, terminalId);
  bool restored = false;
  if (!shell) {
    for (const auto &s : state().shells) {
      std::lock_guard<std::mutex> sl(s->mutex);
      if (s->sessionId.empty() && s->peerId == peerId && s->id == terminalId && !s->exited) {
        shell = s;
        restored = true;
        break;
      }
    }
  }
  if (shell) {
    // A shell that ran on answers to this session again. A session that only lost its connection
    // still shows the rest and gets what the shell wrote meanwhile; a new session (a kept shell
    // restored into a blank terminal) gets the newest output, so the user sees where the shell was.
    const json kept = persistentIds(peerId);
    std::unique_lock<std::mutex> sl(shell->mutex);
    const std::string replay = restored ? shell->recent : shell->pending;
    shell->pending.clear();
    shell->sessionId = sessionId;
    shell->attached = true;
    shell->unshown = replay.size();
    shell->windowPaces = false;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 1000));
    ws.ws_col = static_cast<unsigned short>(std::clamp(cols, 1, 1000));
    if (shell->master >= 0) ::ioctl(shell->master, TIOCSWINSZ, &ws);
    json e = response(terminalId, "opened");
    e["success"] = true;
    e["message"] = replay.empty() ? kReconnected : kReconnectedPending;
    e["service_id"] = "sim-terminal-" + std::to_string(shell->pid);
    e["replay_terminal_output"] = !replay.empty();
    e["persistent_sessions"] = kept;
    post(sessionId, e);
    postOutput(*shell, replay);
    sl.unlock();
    wakeUp(*shell);  // it may wait for the window it answered before
    return;
  }
  const std::string root = rootFor(peerId);
  std::string error;
  auto s = root.empty() ? nullptr : spawn(root, rows, cols, error);
  if (!s) {
    json e = response(terminalId, "opened");
    e["success"] = false;
    e["message"] = root.empty() ? "no sandbox folder for the terminal" : error;
    post(sessionId, e);
    return;
  }
  s->id = terminalId;
  s->peerId = peerId;
  s->sessionId = sessionId;
  state().shells.push_back(s);
  json e = response(terminalId, "opened");
  e["success"] = true;
  e["message"] = "";
  e["service_id"] = "sim-terminal-" + std::to_string(s->pid);
  e["replay_terminal_output"] = false;
  e["persistent_sessions"] = persistentIds(peerId);
  {
    // "opened" goes out before the shell's first output.
    std::lock_guard<std::mutex> sl(s->mutex);
    post(sessionId, e);
    // The thread holds the shell until it ends; nobody joins it (see runShell).
    std::thread([s] { runShell(s); }).detach();
  }
}

void SimTerminals::input(const std::string &sessionId, int terminalId, const std::string &data) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto s = findAttached(sessionId, terminalId);
  if (!s) return;
  {
    std::lock_guard<std::mutex> sl(s->mutex);
    s->writes += data;
  }
  wakeUp(*s);
}

void SimTerminals::outputTaken(const std::string &sessionId, int terminalId, int64_t bytes) {
  if (bytes <= 0) return;
  std::shared_ptr<Shell> s;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    s = findAttached(sessionId, terminalId);
  }
  if (!s) return;
  bool resume;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    const bool wasHeld = outputHeld(*s);
    s->windowPaces = true;
    s->unshown -= std::min(s->unshown, static_cast<size_t>(bytes));
    resume = wasHeld && !outputHeld(*s);
  }
  if (resume) wakeUp(*s);
}

void SimTerminals::resize(const std::string &sessionId, int terminalId, int rows, int cols) {
  if (rows < 1 || cols < 1) return;
  std::lock_guard<std::mutex> lock(state().mutex);
  auto s = findAttached(sessionId, terminalId);
  if (!s) return;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(std::min(rows, 1000));
  ws.ws_col = static_cast<unsigned short>(std::min(cols, 1000));
  std::lock_guard<std::mutex> sl(s->mutex);
  if (s->master >= 0) ::ioctl(s->master, TIOCSWINSZ, &ws);
}

void SimTerminals::close(const std::string &sessionId, int terminalId) {
  std::shared_ptr<Shell> s;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto &shells = state().shells;
    for (auto it = shells.begin(); it != shells.end(); ++it) {
      std::lock_guard<std::mutex> sl((*it)->mutex);
      if ((*it)->sessionId == sessionId && (*it)->id == terminalId) {
        s = *it;
        shells.erase(it);
        break;
      }
    }
  }
  if (s) endShell(s);
}

void SimTerminals::sessionClosed(const std::string &sessionId, const std::string &peerId) {
  const bool keep = !peerId.empty() && peerToggleOn(peerId, "terminal-persistent");
  std::vector<std::shared_ptr<Shell>> ending;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto &shells = state().shells;
    for (auto it = shells.begin(); it != shells.end();) {
      std::unique_lock<std::mutex> sl((*it)->mutex);
      if ((*it)->sessionId != sessionId) {
        ++it;
        continue;
      }
      if (keep && !(*it)->exited) {
        (*it)->sessionId.clear();
        (*it)->attached = false;
        ++it;
        continue;
      }
      sl.unlock();
      ending.push_back(*it);
      it = shells.erase(it);
    }
  }
  for (const auto &s : ending) endShell(s);
}

void SimTerminals::sessionDropped(const std::string &sessionId) {
  std::lock_guard<std::mutex> lock(state().mutex);
  for (const auto &s : state().shells) {
    std::lock_guard<std::mutex> sl(s->mutex);
    if (s->sessionId == sessionId) s->attached = false;
  }
}

std::string SimTerminals::setRoot(const std::string &peerId, const std::string &path) {
  if (peerId.empty()) return "peer missing";
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "path must be an existing folder";
  std::lock_guard<std::mutex> lock(state().mutex);
  state().roots[peerId] = path;
  return "";
}

json SimTerminals::list() {
  json out = json::array();
  std::lock_guard<std::mutex> lock(state().mutex);
  for (const auto &s : state().shells) {
    std::lock_guard<std::mutex> sl(s->mutex);
    json e = {{"session_id", s->sessionId},
              {"peer", s->peerId},
              {"id", s->id},
              {"pid", s->pid},
              {"state", s->exited     ? "exited"
                        : s->attached ? "running"
                                      : "detached"},
              {"kept", s->sessionId.empty()},
              {"pending_bytes", s->pending.size()},
              {"output_ahead", s->unshown},
              {"output_held", outputHeld(*s)}};
    if (s->exited) e["exit_code"] = s->exitCode;
    out.push_back(e);
  }
  return out;
}

std::string SimTerminals::injectOutput(const std::string &sessionId, int terminalId, const std::string &data) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (auto s = findAttached(sessionId, terminalId)) {
      deliver(*s, data.data(), data.size());
      return "";
    }
  }
  if (!SimSessions::instance().find(sessionId)) return "no open session " + sessionId;
  Shell fake;
  fake.id = terminalId;
  fake.sessionId = sessionId;
  postOutput(fake, data);
  return "";
}

void SimTerminals::reset() {
  stopAll();
  std::lock_guard<std::mutex> lock(state().mutex);
  state().roots.clear();
}

void SimTerminals::stopAll() {
  std::vector<std::shared_ptr<Shell>> all;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    all.swap(state().shells);
  }
  // The process's exit waits for no shell: a short wait for the hung-up ones (also those a close
  // hung up just before), then what is left of their sessions is killed and left to the system.
  for (const auto &s : all) endShell(s);
  {
    std::lock_guard<std::mutex> lock(state().endingMutex);
    for (const auto &w : state().ending)
      if (auto s = w.lock(); s && std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
  }
  auto deadline = std::chrono::steady_clock::now() + kExitWait;
  std::vector<std::shared_ptr<Shell>> left;
  for (const auto &s : all)
    if (!endedBy(*s, deadline)) left.push_back(s);
  for (const auto &s : left) signalSession(s->pid, SIGKILL);
  deadline = std::chrono::steady_clock::now() + kExitWait;
  for (const auto &s : left) endedBy(*s, deadline);
}

// ---------------------------------------------------------------------------------------------
// The operations.

namespace {

int intArg(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_number_integer() ? v.get<int>() : 0;
}

}  // namespace

static HandlerFamily terminals([](Core &core) {
  core.setHandler(CV_OP_session_open_terminal, [](const Call &c) -> json {
    SimTerminals::instance().open(normalizeSessionId(c.text("sessionId").c_str()), intArg(c, "terminalId"),
                                  intArg(c, "rows"), intArg(c, "cols"));
    return nullptr;
  });
  core.setHandler(CV_OP_session_send_terminal_input, [](const Call &c) -> json {
    SimTerminals::instance().input(normalizeSessionId(c.text("sessionId").c_str()), intArg(c, "terminalId"),
                                   c.text("data"));
    return nullptr;
  });
  core.setHandler(CV_OP_session_resize_terminal, [](const Call &c) -> json {
    SimTerminals::instance().resize(normalizeSessionId(c.text("sessionId").c_str()), intArg(c, "terminalId"),
                                    intArg(c, "rows"), intArg(c, "cols"));
    return nullptr;
  });
  core.setHandler(CV_OP_session_close_terminal, [](const Call &c) -> json {
    SimTerminals::instance().close(normalizeSessionId(c.text("sessionId").c_str()), intArg(c, "terminalId"));
    return nullptr;
  });
});

}  // namespace cvcore

extern "C" CORVANE_EXPORT void session_terminal_output_taken(const char *session_uuid_text, int32_t terminal_id, int64_t bytes) {
  if (!session_uuid_text) return;
  cvcore::SimTerminals::instance().outputTaken(cvcore::normalizeSessionId(session_uuid_text), terminal_id, bytes);
}
