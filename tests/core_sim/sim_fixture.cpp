/*
 * Gives the tests a temporary folder and control socket path, and runs sessions whose stream items
 * are recorded for later checks. A static initialiser puts the paths into the environment before
 * the core first reads it. open() adds a session, attaches its stream and then stores it; the
 * callbacks sort items into events, frames or textures, and waits poll what they recorded. The
 * simulated peer is reset before and after each test.
 */
#include "sim_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace simtest {

const Paths &Paths::get() {
  static const Paths &paths = *[] {
    auto *heap = new Paths();  // still there when the exit handler below runs
    Paths &p = *heap;
    // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/cv-core-sim-XXXXXX";
    p.root = ::mkdtemp(tmpl);
    p.config = p.root + "/config";
    p.control = p.root + "/control.sock";
    ::setenv("CORVANE_CONFIG_DIR", p.config.c_str(), 1);
    ::setenv("CORVANE_CORE_CONTROL", p.control.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Paths::get().root, ignored);
    });
    return heap;
  }();
  return paths;
}

// The core reads its environment when it is first used, which is after main starts.
static const Paths &kPaths = Paths::get();

int Session::indexOf(const std::string &name, const std::string &type) const {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].value("name", "") == name && (type.empty() || events[i].value("type", "") == type))
      return static_cast<int>(i);
  return -1;
}

// The pointer goes into `events`, so appending to or clearing that list makes it invalid.
const json *Session::first(const std::string &name, const std::string &type) const {
  const int i = indexOf(name, type);
  return i < 0 ? nullptr : &events[static_cast<size_t>(i)];
}

size_t Session::framesOf(int64_t display) const {
  size_t n = 0;
  for (auto d : frames) n += d == display;
  return n;
}

void SimTest::SetUp() {
  (void)kPaths;
  CoreTest::SetUp();
  sim({{"cmd", "reset"}});
}

void SimTest::TearDown() {
  // Sessions close before the reset and while their objects still exist, since the stream
  // callbacks write into those objects.
  for (auto &s : sessions) close(*s);
  sim({{"cmd", "reset"}});
  CoreTest::TearDown();
}

void SimTest::attach(Session &s, std::unique_ptr<CoreStream<EventToUI>> stream) {
  s.stream = std::move(stream);
  // The callbacks keep this plain pointer, so a Session must stay at one address until its stream
  // ends. Moving the unique_ptr that owns it, as open() does afterwards, does not move the object.
  Session *sp = &s;
  s.stream->listen(
      [sp](const EventToUI &item) {
        if (auto *e = std::get_if<EventToUI_Event>(&item)) {
          sp->events.push_back(json::parse(e->field0.toStdString()));
        } else if (auto *r = std::get_if<EventToUI_Rgba>(&item)) {
          sp->frames.push_back(r->field0);
        } else if (auto *t = std::get_if<EventToUI_Texture>(&item)) {
          sp->textures.emplace_back(t->field0, t->field1);
        }
      },
      {}, [sp] { sp->done = true; });
}

Session &SimTest::open(const QString &peer, const QString &password, bool fileTransfer) {
  auto s = std::make_unique<Session>();
  s->id = QUuid::createUuid();
  s->peer = peer;
  EXPECT_EQ(impl.sessionAddSync(s->id, peer, fileTransfer, false, false, false, false, QString(), false, password,
                                false, std::nullopt),
            QString());
  attach(*s, impl.sessionStart(s->id, peer));
  sessions.push_back(std::move(s));
  return *sessions.back();
}

bool SimTest::waitFor(Session &s, const std::string &name, const std::string &type, int ms) {
  return cvtest::waitUntil([&] { return s.indexOf(name, type) >= 0; }, ms);
}

bool SimTest::staysFalse(const std::function<bool()> &what, int ms) { return !cvtest::waitUntil(what, ms); }

void SimTest::close(Session &s) {
  // A session that a test closed itself is met again in TearDown and skipped here.
  if (s.done) return;
  cvtest::await(impl.sessionClose(s.id));
  cvtest::waitUntil([&] { return s.done; }, 30000);
}

const uint8_t *SimTest::rgba(const Session &s, int32_t display) {
  using Fn = const uint8_t *(*)(const char *, int32_t);
  return reinterpret_cast<Fn>(core().resolve("session_get_rgba"))(s.idText().c_str(), display);
}

}  // namespace simtest
