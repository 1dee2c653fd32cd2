// A session against the simulated peer: what its stream carries and how its frames are handed over.
#include <QThread>
#include <cstring>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// Receives texture frames through a C-style record and remembers the last size and the number of
// writes. The record holds the sink's own address, so the sink must stay where it is and outlive
// its registration.
struct TextureSink {
  // A plain function pointer cannot carry an object, so the record pairs the static `write` with
  // `this`, which comes back as `user`.
  CorvanePixelbufferTexture record{this, &TextureSink::write};
  std::mutex mutex;
  int writes = 0;
  int width = 0, height = 0, stride = 0;
  // Reading the last byte of the last row shows that the buffer is as large as claimed. For 1920
  // by 1080 with a stride of 7680 that is index 1079 * 7680 + 7680 - 1 = 8294399. The casts to
  // size_t keep the product from being computed in 32 bits.
  static void write(void *user, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride) {
    auto *self = static_cast<TextureSink *>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->writes;
    self->width = w;
    self->height = h;
    self->stride = stride;
    (void)rgba[static_cast<size_t>(h - 1) * stride + static_cast<size_t>(w) * 4 - 1];  // the whole frame is there
  }
  // Takes the same mutex as `write`, so a test can poll while frames are being written. It must
  // not be called with the mutex already held, as std::mutex is not recursive.
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return writes;
  }
};

class SessionSimTest : public SimTest {};

}  // namespace

TEST_F(SessionSimTest, ConnectsLikeAPeerAndReportsTwoDisplays) {
  Session &s = open(QStringLiteral("100200300"));
  // No further wait follows before the events are looked up, so the whole connection sequence has
  // to arrive ahead of the first frame.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));

  // Connection messages first, then the peer, the connection, permissions and the cursor.
  const int connecting = s.indexOf("msgbox", "connecting");
  const int peerInfo = s.indexOf("peer_info");
  const int ready = s.indexOf("connection_ready");
  const int permission = s.indexOf("permission");
  // Both message boxes are events of the same name and are told apart by their type.
  const int waiting = s.indexOf("msgbox", "success");
  const int cursor = s.indexOf("cursor_data");
  const int position = s.indexOf("cursor_position");
  // `indexOf` gives -1 for a missing event. With the first position fixed at 0, the chain of
  // comparisons below also proves presence: a missing `peer_info` would make it 0 < -1 and fail.
  EXPECT_EQ(connecting, 0);
  EXPECT_LT(connecting, peerInfo);
  EXPECT_LT(peerInfo, ready);
  EXPECT_LT(ready, permission);
  EXPECT_LT(permission, waiting);
  EXPECT_LT(waiting, cursor);
  EXPECT_LT(cursor, position);
  EXPECT_EQ(s.events[static_cast<size_t>(waiting)]["text"], "Connected, waiting for image...");

  const json &info = s.events[static_cast<size_t>(peerInfo)];
  EXPECT_EQ(info["current_display"], "0");
  // Event fields are strings, even for numbers, and a list travels as JSON text inside one, hence
  // the second parse.
  const json displays = json::parse(info["displays"].get<std::string>());
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]["width"], 1920);
  EXPECT_EQ(displays[0]["height"], 1080);
  // The second display starts where the first, 1920 wide, ends.
  EXPECT_EQ(displays[1]["x"], 1920);
  EXPECT_EQ(displays[1]["width"], 1280);
  EXPECT_EQ(displays[1]["height"], 1024);
  EXPECT_TRUE(json::parse(info["resolutions"].get<std::string>())["resolutions"].is_array());
  EXPECT_EQ(s.events[static_cast<size_t>(ready)]["secure"], "true");
  EXPECT_EQ(s.events[static_cast<size_t>(permission)]["keyboard"], "true");
  const json &data = s.events[static_cast<size_t>(cursor)];
  // Four values for each pixel of a 16 by 16 cursor, 1024 in all.
  EXPECT_EQ(json::parse(data["colors"].get<std::string>()).size(), 16u * 16u * 4u);
  // 960 is half of 1920, the horizontal middle of the first display.
  EXPECT_EQ(s.events[static_cast<size_t>(position)]["x"], "960");

  // The second argument selects which sessions are counted: this one counts under 0 and not under
  // 1.
  EXPECT_EQ(impl.peerGetSessionsCount(QStringLiteral("100200300"), 0), 1u);
  EXPECT_EQ(impl.peerGetSessionsCount(QStringLiteral("100200300"), 1), 0u);
  // The stand-in marks the session connected as its peer's first events go out.
  json listed;
  // Each poll leaves its answer in `listed`, so if the wait runs out, the checks after it report
  // the state last seen.
  EXPECT_TRUE(cvtest::waitUntil([&] {
    listed = sim({{"cmd", "sessions"}});
    return listed["sessions"].size() == 1u && listed["sessions"][0]["state"] == "connected";
  }));
  ASSERT_EQ(listed["sessions"].size(), 1u);
  EXPECT_EQ(listed["sessions"][0]["session_id"], s.idText());
  EXPECT_EQ(listed["sessions"][0]["state"], "connected");

  close(s);
  EXPECT_TRUE(s.done);  // the stream ends with the session
  EXPECT_EQ(impl.peerGetSessionsCount(QStringLiteral("100200300"), 0), 0u);
  EXPECT_TRUE(sim({{"cmd", "sessions"}})["sessions"].empty());
}

TEST_F(SessionSimTest, EachFrameWaitsInPlaceUntilReleased) {
  Session &s = open(QStringLiteral("frames"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));
  // `frames` records the display number of each frame announced, not its pixels.
  ASSERT_EQ(s.frames[0], 0);
  const uint64_t size = impl.sessionGetRgbaSize(s.id, 0);
  // Four bytes per pixel without padding: 1920 * 1080 * 4 = 8294400.
  ASSERT_EQ(size, 1920u * 1080u * 4u);
  EXPECT_EQ(impl.sessionGetRgbaSize(s.id, 1), 0u);  // display 1 is not shown
  EXPECT_EQ(rgba(s, 1), nullptr);
  const uint8_t *first = rgba(s, 0);
  ASSERT_NE(first, nullptr);
  // `first` points into the core's own buffer, so a copy is needed to tell later whether the held
  // frame was altered and whether the next one differs.
  const std::vector<uint8_t> copy(first, first + size);
  EXPECT_EQ(copy[3], 255);  // opaque

  // Nothing more for this display while the frame is held, and the frame stays as it was.
  EXPECT_TRUE(staysFalse([&] { return s.frames.size() > 1; }, 250));
  EXPECT_EQ(rgba(s, 0), first);
  EXPECT_EQ(std::memcmp(first, copy.data(), size), 0);

  // Releasing the frame lets the next one come. From here on `first` must not be read, which is
  // why the second frame is compared with the copy.
  impl.sessionNextRgba(s.id, 0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return s.frames.size() == 2; }));
  EXPECT_EQ(impl.sessionGetRgbaSize(s.id, 0), size);
  const uint8_t *second = rgba(s, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(std::memcmp(second, copy.data(), size), 0);  // the pattern moved

  // Released at once every time, the peer keeps to about 30 frames a second.
  const size_t before = s.frames.size();
  QElapsedTimer t;
  t.start();
  // At 30 frames a second, 500 ms give about 15 frames. The upper limit of 18 leaves a little room
  // for timing, and the low one of 2 allows for a slow machine.
  while (t.elapsed() < 500) {
    // A size of 0 means that no frame is waiting, so only a held frame is released. Processing
    // events is what delivers the announcements to `s.frames`.
    if (impl.sessionGetRgbaSize(s.id, 0)) impl.sessionNextRgba(s.id, 0);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const size_t produced = s.frames.size() - before;
  EXPECT_GE(produced, 2u);
  EXPECT_LE(produced, 18u);
}

TEST_F(SessionSimTest, DisplaysFollowSwitchesAndResolutionChanges) {
  Session &s = open(QStringLiteral("displays"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));
  // The list replaces what the session shows, so display 1 takes the place of display 0.
  impl.sessionSwitchDisplay(true, s.id, {1});
  ASSERT_TRUE(waitFor(s, "switch_display"));
  EXPECT_EQ((*s.first("switch_display"))["display"], "1");
  EXPECT_EQ((*s.first("switch_display"))["width"], "1280");
  // Display 0's first frame has been held since the start and is let go here, before the wait for
  // display 1.
  impl.sessionNextRgba(s.id, 0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return s.framesOf(1) > 0; }));
  // 1280 * 1024 * 4 = 5242880 bytes, so the size follows the display asked for.
  EXPECT_EQ(impl.sessionGetRgbaSize(s.id, 1), 1280u * 1024u * 4u);

  // The peer changes display 1's resolution: the display events say so and the next frame has it.
  ASSERT_TRUE(sim({{"cmd", "resolution"}, {"session_id", s.idText()}, {"display", 1}, {"width", 800}, {"height", 600}})["ok"]);
  ASSERT_TRUE(waitFor(s, "sync_peer_info"));
  const json synced = json::parse((*s.first("sync_peer_info"))["displays"].get<std::string>());
  EXPECT_EQ(synced[1]["width"], 800);
  // The event directly before `sync_peer_info` must already carry the new width, which checks the
  // order of the two as well as the value.
  EXPECT_EQ(s.events[static_cast<size_t>(s.indexOf("sync_peer_info") - 1)]["width"], "800");
  // Counted before the release, so that the wait accepts only a frame made after the change, and
  // not one still in the old 1280 by 1024 size.
  const size_t shown = s.framesOf(1);
  impl.sessionNextRgba(s.id, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return s.framesOf(1) > shown; }));
  EXPECT_EQ(impl.sessionGetRgbaSize(s.id, 1), 800u * 600u * 4u);

  // A third display is plugged in.
  s.events.clear();
  ASSERT_TRUE(sim({{"cmd", "add_display"}, {"session_id", s.idText()}, {"width", 1024}, {"height", 768}})["ok"]);
  // The events were cleared above; otherwise the report of the resolution change would satisfy
  // this wait.
  ASSERT_TRUE(waitFor(s, "sync_peer_info"));
  EXPECT_EQ(json::parse((*s.first("sync_peer_info"))["displays"].get<std::string>()).size(), 3u);
}

TEST_F(SessionSimTest, PausedPeerSendsNoFramesUntilResumed) {
  Session &s = open(QStringLiteral("pause"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));
  ASSERT_TRUE(sim({{"cmd", "pause"}, {"session_id", s.idText()}})["ok"]);
  // The pause must be in force before the held frame is released, because that release is what
  // would let the next frame through.
  core().flush();
  QThread::msleep(50);
  impl.sessionNextRgba(s.id, 0);
  // At about 30 frames a second a running peer would have sent several within these 250 ms.
  EXPECT_TRUE(staysFalse([&] { return s.frames.size() > 1; }, 250));
  ASSERT_TRUE(sim({{"cmd", "resume"}, {"session_id", s.idText()}})["ok"]);
  // No second release is made, so the one given during the pause must still count after the peer
  // resumes.
  EXPECT_TRUE(cvtest::waitUntil([&] { return s.frames.size() > 1; }));
  EXPECT_FALSE(sim({{"cmd", "pause"}, {"session_id", "00000000-0000-0000-0000-000000000000"}})["ok"]);
}

TEST_F(SessionSimTest, RegisteredPixelbufferTextureReceivesTheFrames) {
  Session &s = open(QStringLiteral("texture"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));
  TextureSink sink;
  // The record is handed over as an integer address, and 0 in its place ends the registration.
  // `sink` has to stay alive until then.
  impl.sessionRegisterPixelbufferTexture(s.id, 0, reinterpret_cast<uintptr_t>(&sink.record));
  impl.sessionNextRgba(s.id, 0);
  // One release frees the RGBA frame held from before. The three writes then arrive without any
  // further release, so texture frames do not wait as RGBA frames do.
  ASSERT_TRUE(cvtest::waitUntil([&] { return sink.count() >= 3; }));
  {
    // The inner block ends the lock before `sink.count()` is called below, which takes the same
    // mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.width, 1920);
    EXPECT_EQ(sink.height, 1080);
    // 1920 * 4 = 7680 bytes, so the rows follow each other without padding.
    EXPECT_EQ(sink.stride, 1920 * 4);
  }
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.textures.empty(); }));
  EXPECT_EQ(s.textures, (std::vector<std::pair<int64_t, bool>>{{0, false}}));  // announced once
  const size_t rgbaFrames = s.frames.size();

  // Unregistered: the texture is not written again and RGBA frames come back.
  impl.sessionRegisterPixelbufferTexture(s.id, 0, 0);
  // Read right after unregistering and compared again once RGBA frames are back, so no write may
  // happen after that call has returned.
  const int written = sink.count();
  ASSERT_TRUE(cvtest::waitUntil([&] { return s.frames.size() > rgbaFrames; }));
  EXPECT_EQ(sink.count(), written);
}

TEST_F(SessionSimTest, ScriptedPeerRefusesAsksForPasswordOrDrops) {
  struct Case {
    const char *name;
    json peer;
    QString addPassword;
    // A null pointer marks the case in which the peer lets the session in.
    const char *expectedType;  // msgbox before any peer information
  };
  const Case cases[] = {
      {"refuse", {{"refuse", "Remote side refused"}}, QString(), "error"},
      {"password asked", {{"password", "s3cret-from-test"}}, QString(), "input-password"},
      {"password given", {{"password", "s3cret-from-test"}}, QStringLiteral("s3cret-from-test"), nullptr},
      {"wrong password given", {{"password", "s3cret-from-test"}}, QStringLiteral("nope"), "input-password"},
  };
  // The sessions stay open after the loop and are kept in the order of the cases. The code below
  // uses `sessions[1]` as the one that was asked for its password, so a case inserted earlier
  // would shift it.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json peer = c.peer;
    peer["cmd"] = "peer";
    // Every case gets a peer id of its own, such as "scripted-refuse", and its script is set
    // before the session opens.
    peer["peer"] = std::string("scripted-") + c.name;
    ASSERT_TRUE(sim(peer)["ok"]);
    Session &s = open(QString::fromStdString(peer["peer"].get<std::string>()), c.addPassword);
    if (!c.expectedType) {
      EXPECT_TRUE(waitFor(s, "peer_info"));
      continue;
    }
    ASSERT_TRUE(waitFor(s, "msgbox", c.expectedType));
    // A refusal or a password request must also hold back the peer's information and its frames.
    EXPECT_TRUE(staysFalse([&] { return s.indexOf("peer_info") >= 0 || !s.frames.empty(); }, 150));
    // Converted to std::string because `==` on two char pointers would compare addresses.
    if (std::string(c.expectedType) == "error") {
      EXPECT_EQ((*s.first("msgbox", "error"))["title"], "Connection Error");
      EXPECT_EQ((*s.first("msgbox", "error"))["text"], "Remote side refused");
    }
  }

  // Login answers the password request: a wrong one is asked again, the right one connects.
  Session &asked = *sessions[1];
  impl.sessionLogin(asked.id, QString(), QString(), QStringLiteral("wrong"), false);
  // A wrong answer to the request gets a type of its own, whereas a wrong password given at
  // opening gets the plain "input-password" of the last case.
  ASSERT_TRUE(waitFor(asked, "msgbox", "re-input-password"));
  EXPECT_EQ(asked.indexOf("peer_info"), -1);
  impl.sessionLogin(asked.id, QString(), QString(), QStringLiteral("s3cret-from-test"), false);
  ASSERT_TRUE(waitFor(asked, "peer_info"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !asked.frames.empty(); }));

  // A dropped connection says so with a retry, stops its frames and comes back on reconnect.
  ASSERT_TRUE(sim({{"cmd", "drop"}, {"session_id", asked.idText()}})["ok"]);
  ASSERT_TRUE(waitFor(asked, "msgbox", "error"));
  // Refers to an entry inside `asked.events`, so it must not be used after the list is cleared
  // below.
  const json &dropped = *asked.first("msgbox", "error");
  EXPECT_EQ(dropped["title"], "Connection Error");
  EXPECT_EQ(dropped["hasRetry"], "true");
  const size_t frames = asked.frames.size();
  // While a frame is held none would follow anyway. Only after this release does the silence show
  // that the dropped connection has stopped its frames.
  impl.sessionNextRgba(asked.id, 0);
  EXPECT_TRUE(staysFalse([&] { return asked.frames.size() > frames; }, 200));
  asked.events.clear();
  impl.sessionReconnect(asked.id, true);
  // The first connection also left a `connection_ready`, and clearing the events beforehand makes
  // this wait see the new one.
  ASSERT_TRUE(waitFor(asked, "connection_ready"));
  EXPECT_EQ((*asked.first("connection_ready"))["direct"], "false");  // through the relay
  EXPECT_TRUE(cvtest::waitUntil([&] { return asked.frames.size() > frames; }));
  // A quiet peer leaves the stream to what the test posts itself.
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "quiet-peer"}, {"quiet", true}})["ok"]);
  Session &quiet = open(QStringLiteral("quiet-peer"));
  EXPECT_TRUE(staysFalse([&] { return !quiet.events.empty() || !quiet.frames.empty(); }, 150));
  EXPECT_EQ(core().postSessionEvent(quiet.idText(), {{"name", "toast"}}), 1);
  EXPECT_TRUE(waitFor(quiet, "toast"));

  // The password is never written to the core's log of calls.
  EXPECT_EQ(core().calls().dump().find("s3cret-from-test"), std::string::npos);
}

TEST_F(SessionSimTest, DisplayWindowJoinsARunningConnection) {
  const QUuid lone = QUuid::createUuid();
  // The answer is an error text. Without a running connection to the peer it is not empty, while
  // the same call below, with one open, returns an empty one.
  EXPECT_NE(impl.sessionAddExistedSync(QStringLiteral("joined"), lone, {1}, false), QString());

  Session &main = open(QStringLiteral("joined"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !main.frames.empty(); }));
  // Built by hand instead of with `open`, because a joining window is added to the existing
  // connection and started with its own list of displays.
  auto extra = std::make_unique<Session>();
  extra->id = QUuid::createUuid();
  ASSERT_EQ(impl.sessionAddExistedSync(QStringLiteral("joined"), extra->id, {1}, false), QString());
  attach(*extra, impl.sessionStartWithDisplays(extra->id, QStringLiteral("joined"), {1}));
  // Moving the unique_ptr leaves the Session where it is, so the attached stream and the reference
  // `main` stay valid even if the vector grows. `extra` is null afterwards, hence the new
  // reference.
  sessions.push_back(std::move(extra));
  Session &window = *sessions.back();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !window.frames.empty(); }));
  // The window asked for display 1 alone, so its first frame and its `current_display` name that
  // one, although the connection began with display 0.
  EXPECT_EQ(window.frames[0], 1);
  EXPECT_EQ((*window.first("peer_info"))["current_display"], "1");
  EXPECT_EQ(impl.peerGetSessionsCount(QStringLiteral("joined"), 0), 2u);
}

TEST_F(SessionSimTest, ClosedSessionKeepsAHeldFrameUntilReleased) {
  Session &s = open(QStringLiteral("held"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));
  // Taken while the session is open and used after the close to find the frame's last byte.
  const uint64_t size = impl.sessionGetRgbaSize(s.id, 0);
  const uint8_t *frame = rgba(s, 0);
  ASSERT_NE(frame, nullptr);
  close(s);
  // Still readable (the application may be decoding it) until it is released.
  EXPECT_EQ(rgba(s, 0), frame);
  // The last byte is the alpha of the last pixel, so the frame is readable to its very end.
  EXPECT_EQ(frame[size - 1], 255);
  // The release works on a closed session too and gives the buffer up: the pointer becomes null
  // and the size 0, and `frame` must not be read any more.
  impl.sessionNextRgba(s.id, 0);
  EXPECT_EQ(rgba(s, 0), nullptr);
  EXPECT_EQ(impl.sessionGetRgbaSize(s.id, 0), 0u);
}
