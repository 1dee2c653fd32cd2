// Bounds on what reaches the stand-in from outside: display sizes, JSON nesting, control
// connections, HTTP request states, the record of calls and the environment the windows change.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "corvane_test.h"
#include "sim_fixture.h"

using namespace simtest;

namespace {

// Threads of this process now.
int threadCount() {
  int n = 0;
  if (DIR *dir = ::opendir("/proc/self/task")) {
    while (const dirent *e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

int connectControl() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, Paths::get().control.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

// Sends one line and reads one answer line ("" when the connection ended first).
std::string exchange(int fd, const std::string &line) {
  const std::string out = line + "\n";
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
  std::string answer;
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') answer += ch;
  return answer;
}

bool answeredOk(const std::string &answer) {
  const json parsed = json::parse(answer, nullptr, false);
  return parsed.is_object() && parsed.value("ok", false) == true;
}

std::string nested(int depth, const std::string &inner = "0") {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

class BoundsTest : public SimTest {
 protected:
  json counts() {
    auto fn = reinterpret_cast<corvane_test_counts_fn>(core().resolve("corvane_test_counts"));
    if (!fn) throw std::runtime_error("missing corvane_test_counts");
    char *text = fn();
    json out = json::parse(text);
    reinterpret_cast<corvane_test_free_string_fn>(core().resolve("corvane_test_free_string"))(text);
    return out;
  }
  json sessionEntry(const QUuid &id) {
    const std::string idText = id.toString(QUuid::WithoutBraces).toStdString();
    const json all = sim({{"cmd", "sessions"}});
    for (const auto &s : all["sessions"])
      if (s["session_id"] == idText) return s;
    return json();
  }
};

}  // namespace

TEST_F(BoundsTest, DisplaySizesAboveTheLimitAreRefusedWhereTheyEnter) {
  sim({{"cmd", "peer"}, {"peer", "*"}, {"displays", {{64, 48}}}, {"fps", 60}});
  Session &s = open(QStringLiteral("424242"));
  ASSERT_TRUE(waitFor(s, "peer_info"));
  const std::string id = s.idText();
  const int64_t big = CORVANE_MAX_DISPLAY_SIDE + 1;
  const json refused[] = {
      // 30000 x 30000 would be 3.6 GB a frame, twice over, made on the peer's thread.
      {{"cmd", "peer"}, {"peer", "1"}, {"displays", {{30000, 30000}}}},
      // 2^32 + 1 read as an int is 1: the check must look at the whole number.
      {{"cmd", "peer"}, {"peer", "1"}, {"displays", {{64, 4294967297LL}}}},
      {{"cmd", "resolution"}, {"session_id", id}, {"display", 0}, {"width", big}, {"height", 48}},
      {{"cmd", "resolution"}, {"session_id", id}, {"display", 0}, {"width", 64}, {"height", 4294967344LL}},
      // x * 255 for x past 8.4 million overflows an int.
      {{"cmd", "add_display"}, {"session_id", id}, {"width", 10000000}, {"height", 1}},
      {{"cmd", "add_display"}, {"session_id", id}, {"width", 64}, {"height", 0}},
  };
  for (const json &command : refused) {
    const json answer = sim(command);
    EXPECT_EQ(answer["ok"], false) << command.dump();
  }
  // The limit itself is a valid size; the session goes on at its own size.
  EXPECT_EQ(sim({{"cmd", "peer"}, {"peer", "1"}, {"displays", {{CORVANE_MAX_DISPLAY_SIDE, 1}}}})["ok"], true);
  EXPECT_EQ(sim({{"cmd", "resolution"}, {"session_id", id}, {"display", 0}, {"width", 32}, {"height", 24}})["ok"], true);
  ASSERT_TRUE(cvtest::waitUntil([&] {
    const uint64_t size = impl.sessionGetRgbaSize(s.id, 0);
    if (size == 32u * 24 * 4) return true;
    if (size) impl.sessionNextRgba(s.id, 0);  // an older frame: let the next one come
    return false;
  }));
}

TEST_F(BoundsTest, CommandsNestedDeeperThan64AreRefusedWithoutHarm) {
  auto globalEvent = [](const std::string &event) {
    return R"({"cmd":"global_event","app_type":"no-such-window","event":)" + event + "}";
  };
  // The command object is one level: 63 more fit, 64 more are one too many.
  EXPECT_EQ(core().simText(globalEvent(nested(63)))["ok"], true);
  const json tooDeep = core().simText(globalEvent(nested(64)));
  EXPECT_EQ(tooDeep["ok"], false);
  EXPECT_NE(tooDeep.value("error", "").find("nested"), std::string::npos) << tooDeep.dump();
  // Brackets inside a text are not nesting.
  EXPECT_EQ(core().simText(globalEvent(json(nested(5000, "")).dump()))["ok"], true);
  // 200,000 levels: printing the event again would overflow the stack, in the test and on the
  // socket's own thread.
  const std::string huge = globalEvent(nested(200000));
  EXPECT_EQ(core().simText(huge)["ok"], false);
  const int fd = connectControl();
  ASSERT_GE(fd, 0);
  const json overSocket = json::parse(exchange(fd, huge), nullptr, false);
  EXPECT_TRUE(overSocket.is_object() && overSocket["ok"] == false) << overSocket.dump();
  EXPECT_TRUE(answeredOk(exchange(fd, R"({"cmd":"sessions"})")));
  ::close(fd);
}

TEST_F(BoundsTest, ControlConnectionsAreServedByABoundedNumberOfThreads) {
  const int threadsBefore = threadCount();
  std::vector<int> fds;
  for (int i = 0; i < 48; ++i) {
    const int fd = connectControl();
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  // Every connection is accepted; those past the bound are answered and closed at once.
  int served = 0, turnedAway = 0;
  for (int fd : fds) {
    if (answeredOk(exchange(fd, R"({"cmd":"sessions"})")))
      ++served;
    else
      ++turnedAway;
  }
  EXPECT_LE(served, 16);
  EXPECT_GE(turnedAway, 48 - 16);
  EXPECT_LE(threadCount() - threadsBefore, 16 + 2);
  for (int fd : fds) ::close(fd);
  // Closed connections free their places.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    const int fd = connectControl();
    const bool ok = fd >= 0 && answeredOk(exchange(fd, R"({"cmd":"sessions"})"));
    ::close(fd);
    return ok;
  }));
}

TEST_F(BoundsTest, FinishedHttpRequestsLeaveNoStateBehind) {
  std::vector<QFuture<void>> requests;
  for (int i = 0; i < 2000; ++i)
    requests.push_back(impl.mainHttpRequest(QStringLiteral("https://example.invalid/item/") + QString::number(i),
                                            QStringLiteral("GET"), std::nullopt, QStringLiteral("{}")));
  for (auto &r : requests) {
    try {
      cvtest::await(r);
    } catch (const std::exception &) {  // past the bound of requests in flight: refused
    }
  }
  core().flush();
  // Each request runs on its own; a failed one leaves its state as it ends.
  EXPECT_TRUE(cvtest::waitUntil([&] { return counts()["http_states"] == 0; }, 30000)) << counts().dump();
  // A finished request reads as one that failed, as before.
  EXPECT_EQ(cvtest::await(impl.mainGetHttpStatus(QStringLiteral("https://example.invalid/item/7"))), std::nullopt);
}

TEST_F(BoundsTest, AClosedSessionIsCountedWhileItsLastFrameIsHeldAndNotAfterItsRelease) {
  // Closed sessions of earlier tests drop out once their hold has expired.
  ASSERT_TRUE(cvtest::waitUntil([&] { return counts()["closing_sessions"] == 0; }, 30000)) << counts().dump();
  const int openBefore = counts()["open_sessions"].get<int>();
  sim({{"cmd", "peer"}, {"peer", "*"}, {"displays", {{64, 48}}}, {"fps", 30}});
  Session &s = open(QStringLiteral("434343"));
  ASSERT_TRUE(waitFor(s, "peer_info"));
  EXPECT_EQ(counts()["open_sessions"], openBefore + 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return rgba(s, 0) != nullptr; }));
  close(s);
  const json held = counts();
  EXPECT_EQ(held["open_sessions"], openBefore);
  EXPECT_EQ(held["closing_sessions"], 1) << "the frame the window may still read is kept";
  impl.sessionNextRgba(s.id, 0);
  EXPECT_EQ(counts()["closing_sessions"], 0) << "released: nothing of the session is held";
}

TEST_F(BoundsTest, CallsAreRecordedInMemoryOnlyWhileATestAsks) {
  auto record = reinterpret_cast<corvane_test_record_calls_fn>(core().resolve("corvane_test_record_calls"));
  ASSERT_NE(record, nullptr);
  record(0);
  for (int i = 0; i < 100; ++i) impl.mainGetOptionSync(QStringLiteral("unrecorded"));
  EXPECT_TRUE(core().calls().empty());
  record(1);
  impl.mainGetOptionSync(QStringLiteral("recorded"));
  ASSERT_EQ(core().callsOf("main_get_option_sync").size(), 1u);
  EXPECT_EQ(core().callsOf("main_get_option_sync")[0]["key"], "recorded");
}

TEST_F(BoundsTest, TheAdministratorFlagReachesTheTerminalWithoutTheProcessEnvironment) {
  auto addTerminal = [this] {
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(impl.sessionAddSync(id, QStringLiteral("777"), false, false, false, false, true, QString(), false,
                                  QString(), false, std::nullopt),
              QString());
    const json entry = sessionEntry(id);
    EXPECT_TRUE(entry.is_object());
    cvtest::await(impl.sessionClose(id));
    return entry;
  };
  impl.mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
  EXPECT_EQ(impl.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QStringLiteral("Y"));
  EXPECT_EQ(std::getenv("IS_TERMINAL_ADMIN"), nullptr);  // other threads read it unlocked
  EXPECT_EQ(addTerminal().value("admin", false), true);
  impl.mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QString());
  EXPECT_EQ(addTerminal().value("admin", true), false);
  EXPECT_EQ(std::getenv("IS_TERMINAL_ADMIN"), nullptr);
}
