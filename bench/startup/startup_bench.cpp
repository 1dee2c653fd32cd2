// Start-up and memory of the program's main window beside a bare Qt window of the same size, on the
// display in $DISPLAY (a private X server with a window manager). Each round starts both programs
// fresh, one after the other (taking turns at going first), and times from the launch to the first frame drawn into the window
// (the first damage the X server reports on it). Once the window has been idle for a while its
// resident memory is read. Then the program is handed a session link ("--connect"): the session
// window opens, streams, is closed, and the memory it left behind is read once the program is quiet
// again; then a second session to the same peer, and what it left behind over the first.
// Usage: startup_bench [rounds=10] [idle ms=1500] [session ms=2000]
// Prints each round and the median, minimum and maximum of every figure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../proc_status.h"

extern char **environ;

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The damage extension through raw requests: the watcher needs only its version handshake and
// one damage object per window.
xcb_extension_t gDamage = {"DAMAGE", 0};

struct Display {
  xcb_connection_t *c = nullptr;
  xcb_window_t root = 0;
  uint8_t damageNotify = 0;
  xcb_atom_t pidAtom = 0, protocols = 0, deleteWindow = 0;

  bool open() {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return false;
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &gDamage);
    if (!ext || !ext->present) return false;
    damageNotify = ext->first_event;
    struct {
      uint8_t major, minor;
      uint16_t length;
      uint32_t clientMajor, clientMinor;
    } req{0, 0, 0, 1, 1};
    xcb_protocol_request_t pr{2, &gDamage, 0, 0};
    iovec parts[4]{};
    parts[2].iov_base = &req;
    parts[2].iov_len = sizeof req;
    parts[3].iov_len = -parts[2].iov_len & 3;
    const unsigned seq = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &pr);
    xcb_generic_error_t *err = nullptr;
    std::free(xcb_wait_for_reply(c, seq, &err));
    if (err) return false;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    pidAtom = atom("_NET_WM_PID");
    protocols = atom("WM_PROTOCOLS");
    deleteWindow = atom("WM_DELETE_WINDOW");
    xcb_flush(c);
    return true;
  }
  xcb_atom_t atom(const char *name) {
    auto *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  void watchDamage(xcb_window_t w) {
    struct {
      uint8_t major, minor;
      uint16_t length;
      uint32_t damage, drawable;
      uint8_t level, pad[3];
    } req{0, 1, 0, xcb_generate_id(c), w, 3 /* non-empty */, {}};
    xcb_protocol_request_t pr{2, &gDamage, 1, 1};
    iovec parts[4]{};
    parts[2].iov_base = &req;
    parts[2].iov_len = sizeof req;
    parts[3].iov_len = -parts[2].iov_len & 3;
    xcb_send_request(c, 0, parts + 2, &pr);
    xcb_flush(c);
  }
  std::optional<pid_t> pidOf(xcb_window_t w) {
    auto *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<pid_t> pid;
    if (r && xcb_get_property_value_length(r) == 4) pid = pid_t(*static_cast<uint32_t *>(xcb_get_property_value(r)));
    std::free(r);
    return pid;
  }
  void askToClose(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = protocols;
    ev.data.data32[0] = deleteWindow;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, w, 0, reinterpret_cast<const char *>(&ev));
    xcb_flush(c);
  }
  void drain() {
    while (xcb_generic_event_t *e = xcb_poll_for_event(c)) std::free(e);
  }
};

struct Frame {
  double ms = -1;
  xcb_window_t window = 0;
  int width = 0, height = 0;
};

// Waits for the first frame drawn into a new top-level window of process `pid`; times from `start`.
Frame waitFirstFrame(Display &d, pid_t pid, double start, int timeoutMs) {
  struct Candidate {
    xcb_window_t w;
    int width, height;
  };
  std::vector<Candidate> candidates;
  std::set<xcb_window_t> foreign;
  const double until = nowMs() + timeoutMs;
  for (;;) {
    xcb_generic_event_t *e = xcb_poll_for_event(d.c);
    if (!e) {
      const double left = until - nowMs();
      if (left <= 0 || xcb_connection_has_error(d.c)) return {};
      pollfd p{xcb_get_file_descriptor(d.c), POLLIN, 0};
      ::poll(&p, 1, int(std::min(left, 50.0)) + 1);
      continue;
    }
    const uint8_t type = e->response_type & 0x7f;
    const double at = nowMs();
    if (type == XCB_CREATE_NOTIFY) {
      auto *ev = reinterpret_cast<xcb_create_notify_event_t *>(e);
      // Large windows only: not the toolkit's 1x1 helper windows, not menus or tool tips.
      if (!ev->override_redirect && ev->width >= 200 && ev->height >= 150) {
        candidates.push_back({ev->window, ev->width, ev->height});
        d.watchDamage(ev->window);
      }
    } else if (type == d.damageNotify) {
      // damage notify: level, sequence, drawable, damage, ...
      xcb_window_t drawable = 0;
      std::memcpy(&drawable, reinterpret_cast<const char *>(e) + 4, 4);
      if (!foreign.count(drawable)) {
        if (d.pidOf(drawable) == pid) {
          for (const auto &c : candidates)
            if (c.w == drawable) {
              std::free(e);
              return {at - start, drawable, c.width, c.height};
            }
        } else {
          foreign.insert(drawable);
        }
      }
    }
    std::free(e);
  }
}

pid_t launch(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Asks a process started here to end; kills it if it does not within two seconds.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

double rssMiB(pid_t pid) { return statusMiB(pid, "VmRSS"); }

void idle(Display &d, int ms) {
  const double until = nowMs() + ms;
  while (nowMs() < until) {
    d.drain();
    ::usleep(10000);
  }
}

struct Stats {
  double median, min, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// Ratios with two decimals (`decimals`): a goal of 1.5 is told from 1.54 only so.
void printStats(const char *what, const std::vector<double> &v, const char *unit, int decimals = 1) {
  const Stats s = stats(v);
  std::printf("  %-34s median %8.*f %s  min %8.*f  max %8.*f  (%zu runs)\n", what, decimals, s.median, unit, decimals,
              s.min, decimals, s.max, v.size());
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int idleMs = argc > 2 ? std::atoi(argv[2]) : 1500;
  const int sessionMs = argc > 3 ? std::atoi(argv[3]) : 2000;
  const std::string program = CORVANE_PROGRAM_PATH;
  const std::string bare = CORVANE_BARE_WINDOW_PATH;
  // The program as a user starts it: no call log, no control socket of the test stand-in.
  ::unsetenv("CORVANE_CORE_CALL_LOG");
  ::unsetenv("CORVANE_CORE_CONTROL");
  std::printf("measured on: platform xcb (the program and the bare window on $DISPLAY), build type %s\n",
              CORVANE_BENCH_BUILD_TYPE);
  Display d;
  if (!d.open()) {
    std::fprintf(stderr, "startup_bench: no X display with the damage extension in $DISPLAY\n");
    return 2;
  }
  std::vector<double> mainStart, bareStart, mainRss, bareRss, sessionRss, keptRss, keptAnonRss, keptLaterRss,
      keptLaterAnonRss;
  // Round 0 warms the file cache and the program's configuration and is not counted.
  // The bare window takes the main window's size, known from the warm-up on. The two programs
  // take turns at going first, so neither always starts on a machine the other has just warmed.
  int lastWidth = 0, lastHeight = 0;
  for (int round = 0; round <= rounds; ++round) {
    double start = 0;
    Frame bareFrame;
    double bareIdle = 0;
    const auto runBare = [&](int width, int height) {
      d.drain();
      start = nowMs();
      const pid_t barePid = launch({bare, std::to_string(width), std::to_string(height)});
      bareFrame = waitFirstFrame(d, barePid, start, 20000);
      idle(d, idleMs);
      bareIdle = rssMiB(barePid);
      stop(barePid);
    };
    const bool bareFirst = round % 2 == 0 && lastWidth > 0;
    if (bareFirst) runBare(lastWidth, lastHeight);
    d.drain();
    start = nowMs();
    const pid_t mainPid = launch({program});
    const Frame mainFrame = waitFirstFrame(d, mainPid, start, 20000);
    if (mainFrame.ms < 0) {
      std::fprintf(stderr, "startup_bench: the main window drew nothing\n");
      stop(mainPid);
      return 2;
    }
    lastWidth = mainFrame.width;
    lastHeight = mainFrame.height;
    idle(d, idleMs);
    const double mainIdle = rssMiB(mainPid);
    const double mainIdleAnon = statusMiB(mainPid, "RssAnon");

    // A session through the running program, then closed; what stays is read once the program is
    // quiet again; `drew` false when no session window drew.
    struct Closed {
      bool drew = false;
      double open = 0, rss = 0, anon = 0;
    };
    const auto sessionOpenedAndClosed = [&]() -> Closed {
      const pid_t link = launch({program, "--connect", "123456789"});
      const Frame session = waitFirstFrame(d, mainPid, nowMs(), 20000);
      ::waitpid(link, nullptr, 0);
      if (session.ms < 0) return {};
      idle(d, sessionMs);
      const double open = rssMiB(mainPid);
      d.askToClose(session.window);
      idle(d, std::max(idleMs, 2000));  // past the time a closed session's last frame stays readable
      return Closed{true, open, rssMiB(mainPid), statusMiB(mainPid, "RssAnon")};
    };
    // The first session also leaves what the program keeps from any first use: the pages of the
    // session's code (clean, shared with the file cache), the hidden window that the next session
    // reuses, the peer among the recent ones, the fonts of the session window. A second session
    // to the same peer then shows what each session keeps of its own.
    const Closed first = sessionOpenedAndClosed();
    const Closed second = first.drew ? sessionOpenedAndClosed() : Closed{};
    stop(mainPid);

    if (!bareFirst) runBare(mainFrame.width, mainFrame.height);
    if (bareFrame.ms < 0) {
      std::fprintf(stderr, "startup_bench: the bare window drew nothing\n");
      return 2;
    }
    std::printf("%s %2d: main %dx%d first frame %6.1f ms, idle %5.1f MiB; bare %6.1f ms, %5.1f MiB; session open "
                "%5.1f MiB, kept after closing %+5.1f MiB (heap %+5.1f)",
                round ? "round" : "warm-up", round, mainFrame.width, mainFrame.height, mainFrame.ms, mainIdle,
                bareFrame.ms, bareIdle, first.drew ? first.open : -1.0, first.drew ? first.rss - mainIdle : -1.0,
                first.drew ? first.anon - mainIdleAnon : -1.0);
    if (second.drew) std::printf(", by a second %+5.1f (heap %+5.1f)", second.rss - first.rss, second.anon - first.anon);
    std::printf("\n");
    std::fflush(stdout);
    if (round == 0) continue;
    mainStart.push_back(mainFrame.ms);
    bareStart.push_back(bareFrame.ms);
    mainRss.push_back(mainIdle);
    bareRss.push_back(bareIdle);
    if (first.drew) {
      sessionRss.push_back(first.open);
      keptRss.push_back(first.rss - mainIdle);
      keptAnonRss.push_back(first.anon - mainIdleAnon);
    }
    if (second.drew) {
      keptLaterRss.push_back(second.rss - first.rss);
      keptLaterAnonRss.push_back(second.anon - first.anon);
    }
  }
  std::vector<double> startRatio, rssRatio;
  for (size_t i = 0; i < mainStart.size(); ++i) {
    startRatio.push_back(mainStart[i] / bareStart[i]);
    rssRatio.push_back(mainRss[i] / bareRss[i]);
  }
  std::printf("over %d rounds:\n", rounds);
  printStats("start to first frame, main window", mainStart, "ms ");
  printStats("start to first frame, bare window", bareStart, "ms ");
  printStats("start ratio, same round", startRatio, "x  ", 2);
  printStats("idle resident memory, main window", mainRss, "MiB");
  printStats("idle resident memory, bare window", bareRss, "MiB");
  printStats("memory ratio, same round", rssRatio, "x  ", 2);
  printStats("resident with a session open", sessionRss, "MiB");
  printStats("kept after the session closed", keptRss, "MiB");
  printStats("  of it anonymous (heap)", keptAnonRss, "MiB");
  printStats("kept by a second session", keptLaterRss, "MiB");
  printStats("  of it anonymous (heap)", keptLaterAnonRss, "MiB");
  // The rest of what a session keeps is file-backed: the program's own code and read-only data the
  // session ran first, shared with the library files and dropped by the kernel when memory is short.
  std::printf("targets: start ratio at most 1.5, memory ratio at most 1.5, kept (anonymous) at most 2 MiB\n");
  return 0;
}
