// The stand-in's real terminals and port forwarding: a shell under a pseudo-terminal answers the
// terminal operations, persistence keeps shells across sessions, and forwarding rules pipe loopback
// connections both ways.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sim_fixture.h"

using namespace simtest;

namespace {

class TerminalSimTest : public SimTest {
 protected:
  Session &quiet(const char *peer) {
    EXPECT_TRUE(sim({{"cmd", "peer"}, {"peer", peer}, {"quiet", true}})["ok"]);
    return open(QString::fromLatin1(peer));
  }
  // Everything terminal `id` wrote to the session, decoded.
  static std::string output(const Session &s, int id, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < s.events.size(); ++i) {
      const json &e = s.events[i];
      if (e.value("name", "") == "terminal_response" && e.value("type", "") == "data" && e.value("terminal_id", 0) == id)
        out += QByteArray::fromBase64(QByteArray::fromStdString(e.value("data", ""))).toStdString();
    }
    return out;
  }
  static const json *response(const Session &s, int id, const std::string &type, size_t from = 0) {
    for (size_t i = from; i < s.events.size(); ++i) {
      const json &e = s.events[i];
      if (e.value("name", "") == "terminal_response" && e.value("type", "") == type && e.value("terminal_id", 0) == id)
        return &e;
    }
    return nullptr;
  }
  bool waitOutput(const Session &s, int id, const std::string &text, size_t from = 0) {
    return cvtest::waitUntil([&] { return output(s, id, from).find(text) != std::string::npos; }, 30000);
  }
  void openTerminal(Session &s, int id, uint32_t rows = 24, uint32_t cols = 80) {
    cvtest::await(impl.sessionOpenTerminal(s.id, id, rows, cols));
  }
  void type(Session &s, int id, const QString &text) { cvtest::await(impl.sessionSendTerminalInput(s.id, id, text)); }
  json terminals() { return sim({{"cmd", "terminals"}})["terminals"]; }
  // A port-forward session with a quiet peer, as the port-forward page opens it.
  Session &tunnel(const char *peer, bool rdp = false) {
    EXPECT_TRUE(sim({{"cmd", "peer"}, {"peer", peer}, {"quiet", true}})["ok"]);
    auto s = std::make_unique<Session>();
    s->id = QUuid::createUuid();
    s->peer = QString::fromLatin1(peer);
    EXPECT_EQ(impl.sessionAddSync(s->id, s->peer, false, false, true, rdp, false, QString(), false, QString(), false,
                                  std::nullopt),
              QString());
    attach(*s, impl.sessionStart(s->id, s->peer));
    sessions.push_back(std::move(s));
    return *sessions.back();
  }
};

TEST_F(TerminalSimTest, ShellEchoesResizesAndReportsItsExitCode) {
  Session &s = quiet("term-a");
  openTerminal(s, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(s, 1, "opened") != nullptr; }));
  EXPECT_EQ((*response(s, 1, "opened"))["success"], true) << response(s, 1, "opened")->dump();
  ASSERT_EQ(terminals().size(), 1u);
  EXPECT_EQ(terminals()[0]["state"], "running");

  type(s, 1, QStringLiteral("echo h''i; echo HOME=$HOME\n"));
  EXPECT_TRUE(waitOutput(s, 1, "hi\r\n"));
  EXPECT_TRUE(waitOutput(s, 1, "HOME=" + Paths::get().config + "/sim-terminal"));

  cvtest::await(impl.sessionResizeTerminal(s.id, 1, 31, 101));
  type(s, 1, QStringLiteral("stty size\n"));
  EXPECT_TRUE(waitOutput(s, 1, "31 101"));

  type(s, 1, QStringLiteral("exit 3\n"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(s, 1, "closed") != nullptr; }, 30000));
  EXPECT_EQ((*response(s, 1, "closed"))["exit_code"], 3);
}

TEST_F(TerminalSimTest, ClosingHangsUpTheShellWithoutAClosedAnswer) {
  Session &s = quiet("term-b");
  openTerminal(s, 4);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(s, 4, "opened") != nullptr; }));
  const int pid = terminals()[0]["pid"];
  cvtest::await(impl.sessionCloseTerminal(s.id, 4));
  EXPECT_TRUE(terminals().empty());
  // Reaped: no such process any more (the close does not wait for it, so neither does the test).
  EXPECT_TRUE(cvtest::waitUntil([&] { return ::kill(pid, 0) != 0; }, 30000));
  EXPECT_TRUE(staysFalse([&] { return response(s, 4, "closed") != nullptr; }, 200));
}

// Whether the process is gone, or only a zombie nobody reaps (a container's first process may not).
bool processGone(int pid) {
  FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const char *paren = std::strrchr(buf, ')');
  return n == 0 || (paren && paren[1] == ' ' && paren[2] == 'Z');
}

// A job left behind by the shell holds the terminal open: closing the tab still ends it and the
// shell, at once for the caller, and the next terminal opens while that happens; also a job that
// ignores the hangup, and also at the core's exit with the terminal kept for the peer.
TEST_F(TerminalSimTest, BackgroundJobsNeverHoldACloseTheNextTerminalOrTheExit) {
  struct Row {
    const char *what;
    const char *job;
    bool keptThenExit;
  };
  const Row rows[] = {
      {"a background job", "sleep 1000 &", false},
      {"a job that ignores the hangup", "(trap '' HUP; exec sleep 1001) &", false},
      {"kept terminal, job ignoring the hangup, core exit", "(trap '' HUP; exec sleep 1002) &", true},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string peer = "term-job-" + std::to_string(++n);
    if (r.keptThenExit)
      ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "toggle"}, {"peer", peer}, {"key", "terminal-persistent"},
                       {"value", true}})["ok"]);
    Session &s = quiet(peer.c_str());
    openTerminal(s, 1);
    ASSERT_TRUE(cvtest::waitUntil([&] { return response(s, 1, "opened") != nullptr; }));
    ASSERT_EQ(terminals().size(), 1u);
    const int shell = terminals()[0]["pid"];
    type(s, 1, QString::fromLatin1(r.job) + QStringLiteral(" echo job=$!.\n"));
    // The typed line comes back as "job=$!."; the answer as "job=<pid>.".
    auto jobPid = [&] {
      const std::string out = output(s, 1);
      const size_t at = out.rfind("job=");
      return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 4);
    };
    ASSERT_TRUE(cvtest::waitUntil([&] { return jobPid() > 0; }, 30000)) << output(s, 1);
    const int job = jobPid();
    ASSERT_FALSE(processGone(job));

    QElapsedTimer clock;
    clock.start();
    if (r.keptThenExit) {
      close(s);  // the session ends, its shell runs on for the peer
      ASSERT_EQ(terminals().size(), 1u);
      // As at exit: every shell ends, and the wait for them is bounded.
      ASSERT_TRUE(sim({{"cmd", "reset"}})["ok"]);
      EXPECT_LT(clock.elapsed(), 2000);
    } else {
      // One close does not hold the core: it answers at once, and another terminal opens meanwhile.
      cvtest::await(impl.sessionCloseTerminal(s.id, 1), 3000);
      EXPECT_LT(clock.elapsed(), 1000);
      EXPECT_TRUE(terminals().empty());
      openTerminal(s, 2);
      ASSERT_TRUE(cvtest::waitUntil([&] { return response(s, 2, "opened") != nullptr; }));
      type(s, 2, QStringLiteral("echo sec''ond\n"));
      EXPECT_TRUE(waitOutput(s, 2, "second\r\n"));
      EXPECT_LT(clock.elapsed(), 5000);
      close(s);
      EXPECT_TRUE(terminals().empty());
    }
    // Neither the job nor the shell outlives the terminal.
    EXPECT_TRUE(cvtest::waitUntil([&] { return processGone(job) && processGone(shell); }, 30000));
    EXPECT_TRUE(staysFalse([&] { return response(s, 1, "closed") != nullptr; }, 100));
  }
}

// A window that reports the output it took in is sent at most a bounded amount ahead of its
// reports: the shell waits meanwhile (its file is not done) and goes on with each report, and no
// byte is lost. A window that never reports (the other tests) gets the output unbounded.
TEST_F(TerminalSimTest, OutputWaitsForTheWindowThatReportsWhatItTookIn) {
  using TakenFn = void (*)(const char *, int32_t, int64_t);
  auto taken = reinterpret_cast<TakenFn>(core().resolve("session_terminal_output_taken"));
  ASSERT_NE(taken, nullptr);
  Session &s = quiet("term-flow");
  openTerminal(s, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(s, 1, "opened") != nullptr; }));
  const QByteArray sid = s.id.toString(QUuid::WithoutBraces).toUtf8();
  size_t reported = 0;
  auto reportAll = [&] {
    const size_t now = output(s, 1).size();
    if (now > reported) taken(sid.constData(), 1, static_cast<int64_t>(now - reported));
    reported = now;
  };
  // 4 MiB of numbered lines, written by the shell itself, then a mark.
  type(s, 1,
       QStringLiteral("stty -echo; i=0; while [ $i -lt 65536 ]; do printf 'line %058d\\n' $i; i=$((i+1)); done > big; "
                      "echo wr''itten\n"));
  ASSERT_TRUE(cvtest::waitUntil(
      [&] {
        reportAll();
        return output(s, 1).find("written") != std::string::npos;
      },
      120000));
  reportAll();
  type(s, 1, QStringLiteral("cat big; echo cat-$((6*7))-done\n"));
  // Not reporting: the core stops once its bound is on the way.
  ASSERT_TRUE(cvtest::waitUntil([&] { return terminals()[0].value("output_held", false); }, 30000)) << terminals().dump();
  EXPECT_LE(output(s, 1).size() - reported, size_t(320) << 10);  // the bound and at most one read past it
  EXPECT_EQ(output(s, 1).find("cat-42-done"), std::string::npos);
  // Each report lets more through, to the end.
  ASSERT_TRUE(cvtest::waitUntil(
      [&] {
        reportAll();
        return output(s, 1).find("cat-42-done") != std::string::npos;
      },
      120000));
  const std::string out = output(s, 1);
  EXPECT_NE(out.find("line 0000000000000000000000000000000000000000000000000000065535\r\n"), std::string::npos);
  size_t lines = 0;
  for (size_t at = out.find("\r\nline "); at != std::string::npos; at = out.find("\r\nline ", at + 1)) ++lines;
  EXPECT_GE(lines, 65535u);  // every line of the file came (the first may follow the typed command)
}

TEST_F(TerminalSimTest, RefusingPeerAndUnknownSessionAnswerWithoutAShell) {
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "term-c"}, {"quiet", true}, {"terminal_refuse", "No terminals here"}})["ok"]);
  Session &s = open(QStringLiteral("term-c"));
  openTerminal(s, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(s, 1, "opened") != nullptr; }));
  EXPECT_EQ((*response(s, 1, "opened"))["success"], false);
  EXPECT_EQ((*response(s, 1, "opened"))["message"], "No terminals here");
  EXPECT_TRUE(terminals().empty());
  EXPECT_THROW(cvtest::await(impl.sessionOpenTerminal(QUuid::createUuid(), 1, 24, 80)), std::exception);
  EXPECT_FALSE(sim({{"cmd", "terminal_output"}, {"session_id", "nope"}, {"terminal_id", 1}, {"data", "x"}})["ok"]);
  EXPECT_FALSE(sim({{"cmd", "terminal_root"}, {"peer", "*"}, {"path", "/no/such/folder"}})["ok"]);
}

TEST_F(TerminalSimTest, PersistentShellsOutliveTheirSessionAndReplayWhatTheyWrote) {
  ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "toggle"}, {"peer", "term-d"}, {"key", "terminal-persistent"},
                   {"value", true}})["ok"]);
  Session &a = quiet("term-d");
  openTerminal(a, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(a, 1, "opened") != nullptr; }));
  type(a, 1, QStringLiteral("echo ready; sleep 0.5; printf 'later\\033[6n'\n"));
  ASSERT_TRUE(waitOutput(a, 1, "ready\r\n"));
  close(a);
  ASSERT_EQ(terminals().size(), 1u);
  EXPECT_EQ(terminals()[0]["kept"], true);
  // The shell writes while nobody listens: the core keeps it for the next viewer.
  const size_t laterBytes = std::string("later\x1b[6n").size();
  ASSERT_TRUE(cvtest::waitUntil([&] { return terminals()[0].value("pending_bytes", size_t(0)) >= laterBytes; }, 60000));

  Session &b = open(QStringLiteral("term-d"));
  openTerminal(b, 2);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(b, 2, "opened") != nullptr; }));
  EXPECT_EQ((*response(b, 2, "opened"))["persistent_sessions"], json::array({1, 2}));
  openTerminal(b, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(b, 1, "opened") != nullptr; }));
  const json &again = *response(b, 1, "opened");
  EXPECT_EQ(again["message"], "Reconnected to existing terminal with pending output");
  EXPECT_EQ(again["replay_terminal_output"], true);
  EXPECT_TRUE(waitOutput(b, 1, "later\x1b[6n"));
  type(b, 1, QStringLiteral("echo still here\n"));
  EXPECT_TRUE(waitOutput(b, 1, "still here\r\n"));
}

// A kept shell restored into the next session's blank terminal shows where it was: the newest
// 64 KiB of its output, also what it wrote while the first session still watched.
TEST_F(TerminalSimTest, ARestoredShellReplaysItsNewestOutputBoundedTo64KiB) {
  ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "toggle"}, {"peer", "term-f"}, {"key", "terminal-persistent"},
                   {"value", true}})["ok"]);
  Session &a = quiet("term-f");
  openTerminal(a, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(a, 1, "opened") != nullptr; }));
  // 100,000 bytes of filler, then a last line, all while attached.
  type(a, 1, QStringLiteral("head -c 100000 /dev/zero | tr '\\0' x; echo; echo last-li''ne\n"));
  ASSERT_TRUE(waitOutput(a, 1, "last-line\r\n"));
  close(a);

  Session &b = open(QStringLiteral("term-f"));
  openTerminal(b, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(b, 1, "opened") != nullptr; }));
  const json &again = *response(b, 1, "opened");
  EXPECT_EQ(again["replay_terminal_output"], true);
  EXPECT_EQ(again["message"], "Reconnected to existing terminal with pending output");
  ASSERT_TRUE(waitOutput(b, 1, "last-line\r\n"));
  const std::string replay = output(b, 1);
  EXPECT_LE(replay.size(), 64u * 1024u);
  EXPECT_GE(replay.size(), 60u * 1024u);
  EXPECT_NE(replay.find("xxxxxxxx"), std::string::npos);
}

TEST_F(TerminalSimTest, WithoutPersistenceTheSessionEndTakesItsShells) {
  Session &a = quiet("term-e");
  openTerminal(a, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return response(a, 1, "opened") != nullptr; }));
  close(a);
  EXPECT_TRUE(terminals().empty());
}

// A loopback echo server on a port of its own, for a bounded number of connections.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (int n = 0; n < 4; ++n) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[256];
        ssize_t got;
        while ((got = ::recv(c, buf, sizeof buf, 0)) > 0) ::send(c, buf, static_cast<size_t>(got), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port = 0;

 private:
  int fd_ = -1;
  std::thread thread_;
};

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Connects to 127.0.0.1:port, sends the text and reads the answer; "" when refused.
std::string roundTrip(int port, const std::string &text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    char buf[256];
    while (out.size() < text.size()) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

TEST_F(TerminalSimTest, ForwardingRulePipesToALoopbackTargetUntilRemoved) {
  EchoServer echo;
  Session &s = quiet("fwd-a");
  const int local = freePort();
  cvtest::await(impl.sessionAddPortForward(s.id, local, QStringLiteral("127.0.0.1"), echo.port));
  EXPECT_EQ(roundTrip(local, "ping through the tunnel"), "ping through the tunnel");
  const json rules = sim({{"cmd", "forwards"}})["forwards"]["rules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["listening"], true);
  EXPECT_EQ(rules[0]["accepted"], 1);
  const json peer = json::parse(impl.mainGetPeerSync(QStringLiteral("fwd-a")).toStdString());
  EXPECT_EQ(peer["port_forwards"], json::array({json::array({local, "127.0.0.1", echo.port})}));

  cvtest::await(impl.sessionRemovePortForward(s.id, local));
  EXPECT_EQ(roundTrip(local, "ping"), "");
  EXPECT_TRUE(sim({{"cmd", "forwards"}})["forwards"]["rules"].empty());
  EXPECT_TRUE(json::parse(impl.mainGetPeerSync(QStringLiteral("fwd-a")).toStdString())["port_forwards"].empty());

  cvtest::await(impl.sessionNewRdp(s.id));
  EXPECT_EQ(sim({{"cmd", "forwards"}})["forwards"]["rdp_requests"].size(), 1u);
}

TEST_F(TerminalSimTest, ForwardingToAnAddressOffThisMachineIsRefused) {
  Session &s = quiet("fwd-b");
  const int local = freePort();
  cvtest::await(impl.sessionAddPortForward(s.id, local, QStringLiteral("192.0.2.7"), 80));
  const json rules = sim({{"cmd", "forwards"}})["forwards"]["rules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["listening"], false);
  EXPECT_EQ(rules[0]["error"], "only loopback targets are forwarded");
  EXPECT_EQ(roundTrip(local, "ping"), "");
}

// A target's name goes to the core's log as one line, its control and bidirectional characters
// written out: a name cannot add a line of its own or reorder what a reader sees.
TEST_F(TerminalSimTest, ARefusedTargetIsLoggedOnOneLineWithItsControlsWrittenOut) {
  Session &s = quiet("fwd-log");
  struct Case {
    const char *host;
    const char *shown;
  };
  const Case cases[] = {
      {"127.0.0.1\n[core] port forward 1 -> forged", "127.0.0.1\\n[core] port forward 1 -> forged"},
      {"bad\x1b[2J\rhost\t", "bad\\x1B[2J\\rhost\\t"},
      {"name\u202Etxt.exe\u2066", "name\\u202Etxt.exe\\u2066"},
      {"c1\u0085 end", "c1\\x85 end"},
      {"h\u00e9te.example", "h\u00e9te.example"},  // letters of other scripts stay as they are
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    testing::internal::CaptureStderr();
    // Port 0 is refused before any lookup, and the refusal is logged with the name.
    cvtest::await(impl.sessionAddPortForward(s.id, freePort(), QString::fromUtf8(c.host), 0));
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
      if (err.compare(start, 20, "[core] port forward ") == 0) lines.push_back(err.substr(start, end - start));
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_NE(lines[0].find(std::string("-> ") + c.shown + ":0 refused: remote port out of range"), std::string::npos)
        << lines[0];
  }
}

// The rules are the peer's: a later tunnel session listens on them again (the page shows them as
// listening when it opens), only while it lasts; an RDP session and other kinds do not.
TEST_F(TerminalSimTest, StoredRulesListenAgainInTheNextTunnelSessionOnly) {
  EchoServer echo;
  const int local = freePort();
  {
    Session &first = tunnel("fwd-kept");
    cvtest::await(impl.sessionAddPortForward(first.id, local, QStringLiteral("127.0.0.1"), echo.port));
    ASSERT_EQ(roundTrip(local, "first"), "first");
    close(first);
  }
  ASSERT_EQ(roundTrip(local, "closed"), "");
  const json stored = json::parse(impl.mainGetPeerSync(QStringLiteral("fwd-kept")).toStdString())["port_forwards"];
  ASSERT_EQ(stored, json::array({json::array({local, "127.0.0.1", echo.port})}));

  struct Case {
    const char *what;
    std::function<Session &()> start;
    bool listens;
  } cases[] = {
      {"a remote-desktop session", [&]() -> Session & { return open(QStringLiteral("fwd-kept")); }, false},
      {"an RDP tunnel", [&]() -> Session & { return tunnel("fwd-kept", true); }, false},
      {"a tunnel session", [&]() -> Session & { return tunnel("fwd-kept"); }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Session &s = c.start();
    const json rules = sim({{"cmd", "forwards"}})["forwards"]["rules"];
    if (!c.listens) {
      EXPECT_TRUE(rules.empty()) << rules.dump();
      EXPECT_EQ(roundTrip(local, "ping"), "");
      close(s);
      continue;
    }
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]["session_id"], s.idText());
    EXPECT_EQ(rules[0]["listening"], true);
    EXPECT_EQ(roundTrip(local, "through a kept rule"), "through a kept rule");
    // Its stream moving to another window starts it again: the listener is not doubled.
    attach(s, impl.sessionStart(s.id, s.peer));
    EXPECT_EQ(sim({{"cmd", "forwards"}})["forwards"]["rules"].size(), 1u);
    EXPECT_EQ(roundTrip(local, "still"), "still");
    cvtest::await(impl.sessionClose(s.id));  // the first stream's end may have marked it done
    EXPECT_EQ(roundTrip(local, "after"), "");
    EXPECT_TRUE(sim({{"cmd", "forwards"}})["forwards"]["rules"].empty());
  }
  // Closing kept the rule for the next time.
  EXPECT_EQ(json::parse(impl.mainGetPeerSync(QStringLiteral("fwd-kept")).toStdString())["port_forwards"], stored);
}

}  // namespace
