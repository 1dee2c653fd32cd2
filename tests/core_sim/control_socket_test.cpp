// The stand-in's control socket: one JSON command per line, one JSON answer per line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// These tests talk to the control socket as an outside program would, over one raw connection per
// test that `SetUp` opens and `TearDown` closes. `send` writes a line and blocks until the answer
// line is complete, so commands and answers stay in step. The effects are then checked through
// `impl` and through the events that sessions and global streams receive.
class ControlSocketTest : public SimTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the connection below needs the control socket to
    // be there already.
    SimTest::SetUp();
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the field holds, into a zeroed structure, keeps the path
    // terminated.
    std::strncpy(addr.sun_path, Paths::get().control.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0) << std::strerror(errno);
    // Limits each read to five seconds, so a missing answer ends the loop in `send` instead of
    // hanging the test.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
    SimTest::TearDown();
  }
  json send(const std::string &line) {
    const std::string out = line + "\n";
    EXPECT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    std::string answer;
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') answer += ch;
    // Text that is not JSON gives a discarded value here, not a parse exception.
    return json::parse(answer, nullptr, false);
  }
  // Stays -1 until a socket is opened, which `TearDown` checks before closing.
  int fd = -1;
};

}  // namespace

TEST_F(ControlSocketTest, TakesOneCommandPerLineFromItsOwnerOnly) {
  struct stat st {};
  // `lstat` looks at the path itself, so a symbolic link to a socket would not pass.
  ASSERT_EQ(::lstat(Paths::get().control.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    std::string line;
    bool ok;
    std::string error;
  };
  // The first and last rows also prepare the checks after the loop: a refusal for the peer
  // "via-socket" and a scripted option value. All rows share one connection, so it must survive
  // the refused lines between them. An empty error on a refused row means that any text will do.
  const Case cases[] = {
      {R"({"cmd":"peer","peer":"via-socket","refuse":"Busy right now"})", true, ""},
      {"not json", false, "not JSON"},
      {R"({"cmd":"launch-missiles"})", false, "unknown command: launch-missiles"},
      {R"({"cmd":"drop","session_id":"nobody"})", false, "no open session nobody"},
      {R"({"cmd":"peer","peer":"x","displays":[[0,10]]})", false,
       "displays must be [[width, height], ...] with positive sizes"},
      {R"({"cmd":"online","ids":["a"],"online":"yes"})", false, ""},
      {R"([1,2])", false, "a command is a JSON object"},
      {R"({"cmd":"script","op":"main_get_option_sync","answer":{"value":"from-socket"}})", true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const json answer = send(c.line);
    EXPECT_EQ(answer["ok"], c.ok);
    if (!c.ok) {
      EXPECT_TRUE(answer["error"].is_string());
      if (!c.error.empty()) {
        EXPECT_EQ(answer["error"], c.error);
      }
    }
  }
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("k")), QStringLiteral("from-socket"));

  Session &s = open(QStringLiteral("via-socket"));
  ASSERT_TRUE(waitFor(s, "msgbox", "error"));
  EXPECT_EQ((*s.first("msgbox", "error"))["text"], "Busy right now");

  const json listed = send(R"({"cmd":"sessions"})");
  ASSERT_EQ(listed["sessions"].size(), 1u);
  EXPECT_EQ(listed["sessions"][0]["peer"], "via-socket");
  const json posted = send(json{{"cmd", "session_event"}, {"session_id", s.idText()},
                                {"event", {{"name", "toast"}, {"text", "hello"}}}}
                               .dump());
  EXPECT_EQ(posted["ok"], true);
  ASSERT_TRUE(waitFor(s, "toast"));
  EXPECT_EQ((*s.first("toast"))["text"], "hello");

  auto global = impl.startGlobalEventStream(QStringLiteral("main"));
  QStringList received;
  // The listener is attached before the event is sent, so that it cannot miss it.
  global->listen([&](const QString &t) { received << t; });
  const json count = send(R"({"cmd":"global_event","app_type":"main","event":{"name":"theme","theme":"dark"}})");
  EXPECT_GE(count["count"].get<int>(), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !received.isEmpty(); }));
  EXPECT_EQ(json::parse(received[0].toStdString())["theme"], "dark");
}
