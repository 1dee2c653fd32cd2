// The remote cursor: bitmaps from the peer (and the ones refused), the peer-control protection
// clock, the mapping of view positions, and the cursor records with their keys and registrations.
#include <QPromise>
#include <QTest>

#include "custom_cursor_registry.h"
#include "input_fixture.h"
#include "log.h"
#include "models/cursor_data.h"
#include "models/cursor_model.h"

using namespace inputtest;

namespace {

// The colour list travels as JSON text inside a string field, and the sizes and hot spot travel as
// decimal texts. The length of the list is a separate argument, so a test can send one that does
// not fit width * height * 4.
json cursorEvent(const std::string &id, int w, int h, int hotx, int hoty, size_t colorCount) {
  json colors = json::array();
  for (size_t i = 0; i < colorCount; ++i) colors.push_back(static_cast<int>(i % 300));  // >255 wraps
  return json{{"name", "cursor_data"},
              {"id", id},
              {"hotx", std::to_string(hotx)},
              {"hoty", std::to_string(hoty)},
              {"width", std::to_string(w)},
              {"height", std::to_string(h)},
              {"colors", colors.dump()}};
}

// Adds cursor helpers to the session that InputTest opens in SetUp. The cursor model belongs to
// ffi, so the reference is good until TearDown resets it.
class CursorTest : public InputTest {
 protected:
  CursorModel &cursor() { return *ffi->cursorModel(); }
  // Runs the update task to its end, so expectations on the model can follow directly.
  void feed(const json &evt) { sessiontest::run(cursor().updateCursorData(evt)); }
  // The main window answers "remote_window_coords" with `text`.
  void answerCoords(const QString &text) {
    // The text is captured by value because the handler is called after this helper has returned.
    // Other methods get an empty QVariant as their answer.
    facility->setMethodHandler(0, [text](const QString &method, const QVariant &, int) {
      return cv::readyReply(method == QLatin1String("remote_window_coords") ? QVariant(text) : QVariant());
    });
  }
  // The position-only mouse messages sent for this session.
  std::vector<std::string> sentMoves() {
    // Collects what the core recorded since its calls were last cleared. Tests that check a later
    // move call clearCalls() first, or earlier moves would appear in the list.
    std::vector<std::string> out;
    for (const auto &c : callsFor("session_send_mouse", ffi->sessionId)) out.push_back(c["msg"]);
    return out;
  }
};

}  // namespace

TEST_F(CursorTest, ABitmapIsDecodedOnceAndReusedById) {
  // The id is set by hand because these tests feed the bitmap event directly, without an event
  // that selects the cursor.
  cursor().id = QStringLiteral("3");
  feed(cursorEvent("3", 16, 16, 4, 2, 16 * 16 * 4));
  ASSERT_TRUE(cursor().image());
  EXPECT_EQ(cursor().image()->size(), QSize(16, 16));
  EXPECT_EQ(cursor().hotx, 4);
  EXPECT_EQ(cursor().hoty, 2);
  ASSERT_TRUE(cursor().cache());
  // Four bytes per pixel at scale 1: 16 * 16 * 4 = 1024, the same as the number of colours sent.
  EXPECT_EQ(cursor().cache()->data.size(), 16 * 16 * 4);
  // Values above 255 wrap: value 299 of the list becomes byte 43.
  EXPECT_EQ(uchar(cursor().cache()->image.constBits()[299]), 43);

  cursor().id = QStringLiteral("1");
  cursor().updateCursorId();  // no bitmap for "1": nothing changes
  EXPECT_EQ(cursor().hotx, 4);
  // Going back to "3" finds the stored bitmap by its id, so the count stays at 1 and no new event
  // is needed.
  cursor().id = QStringLiteral("3");
  cursor().updateCursorId();
  EXPECT_EQ(cursor().cachedImageCount(), 1);
  // A second bitmap of the same id replaces the first.
  feed(cursorEvent("3", 8, 8, 1, 1, 8 * 8 * 4));
  EXPECT_EQ(cursor().cachedImageCount(), 1);
  EXPECT_EQ(cursor().image()->size(), QSize(8, 8));
}

// A valid 16 x 16 bitmap for "1" comes first, so there is a current image to lose. Each bad event
// then arrives for "9", and must leave one log line, no stored record and the old image.
TEST_F(CursorTest, BadCursorEventsAreDroppedAndLoggedTheCurrentCursorStays) {
  cursor().id = QStringLiteral("1");
  feed(cursorEvent("1", 16, 16, 0, 0, 16 * 16 * 4));
  struct Case {
    const char *name;
    json event;
  };
  // Both broken copies start from a valid 2 x 2 event with its 16 colours, so the changed "colors"
  // field is the sole reason for refusal.
  json notText = cursorEvent("9", 2, 2, 0, 0, 16);
  notText["colors"] = "[1, 2, \"x\"]";
  json noColors = cursorEvent("9", 2, 2, 0, 0, 16);
  noColors.erase("colors");
  // The colour count of the 16 x 513 case fits its size, so the height alone has it refused. The
  // count cases miss by one: 1023 instead of 1024, and 17 instead of 16.
  const std::vector<Case> cases{
      {"zero width", cursorEvent("9", 0, 16, 0, 0, 0)},
      {"too high", cursorEvent("9", 16, 513, 0, 0, 16 * 513 * 4)},
      {"too few colours", cursorEvent("9", 16, 16, 0, 0, 16 * 16 * 4 - 1)},
      {"too many colours", cursorEvent("9", 2, 2, 0, 0, 17)},
      {"colours not a list", notText},
      {"no colours", noColors},
      {"size not a number", json{{"id", "9"}, {"width", "x"}, {"height", "2"}}},
  };
  for (const auto &c : cases) {
    QStringList lines;
    // The sink writes into a local list, so it has to be removed before that list goes out of
    // scope at the end of the pass.
    const int sink = cv::addLogSink([&lines](const QString &l) { lines << l; });
    cursor().id = QStringLiteral("9");
    feed(c.event);
    cv::removeLogSink(sink);
    EXPECT_EQ(lines.filter(QStringLiteral("dropped cursor_data id 9 size")).size(), 1) << c.name;
    EXPECT_FALSE(cursor().cachedCursorData().contains(QStringLiteral("9"))) << c.name;
    // The current id is already "9" here, yet the image is still the one decoded for "1".
    EXPECT_EQ(cursor().image()->size(), QSize(16, 16)) << c.name;
  }
}

TEST_F(CursorTest, PeerMovesCountOnlyAfterTheFirstTwoSeconds) {
  auto t = CursorModel::Clock::now();
  // The model reads its time through this hook, so stepping t replaces real waiting.
  cursor().now = [&t] { return t; };
  // Moves the clock first and then delivers the position, so the argument is the gap since the
  // previous step, not a time since the start.
  const auto at = [&](int ms) {
    t += std::chrono::milliseconds(ms);
    sessiontest::run(cursor().updateCursorPosition({{"x", "10"}, {"y", "20"}}, kPeer));
  };
  EXPECT_FALSE(cursor().isPeerControlProtected());
  at(0);     // the first position event starts the two seconds
  at(1500);  // still inside them
  EXPECT_FALSE(cursor().isPeerControlProtected());
  // Inside the first two seconds the position events leave the local side in control.
  EXPECT_TRUE(cursor().localTakeover);
  // 0 + 1500 + 1000 = 2500 ms have passed since the first event, so this one counts: it starts the
  // protection and ends the local takeover.
  at(1000);  // 2.5 s after the first
  EXPECT_TRUE(cursor().isPeerControlProtected());
  EXPECT_FALSE(cursor().localTakeover);
  // Protection runs for one second from the latest counted move: at 999 ms it still holds, and at
  // exactly 1000 ms it is over.
  t += std::chrono::milliseconds(999);
  EXPECT_TRUE(cursor().isPeerControlProtected());
  t += std::chrono::milliseconds(1);
  EXPECT_FALSE(cursor().isPeerControlProtected());
  EXPECT_EQ(cursor().x, 10);
  EXPECT_EQ(cursor().y, 20);
}

TEST_F(CursorTest, ViewPositionsMapThroughTheCanvasAndStayOnTheShownDisplays) {
  // The canvas is shifted 500 to the left and drawn at half size, so a view coordinate v maps to
  // (v - offset) / scale.
  cursor().canvasView = [] { return CursorModel::CanvasView{QPointF(-500, 0), 0.5, QSizeF(1000, 700)}; };
  cursor().updateDisplayOrigin(0, 0, false);
  // Left edge (0 + 500) / 0.5 = 1000, right edge (1000 + 500) / 0.5 = 3000, bottom 700 / 0.5 =
  // 1400.
  EXPECT_EQ(cursor().getVisibleRect(), QRectF(QPointF(1000, 0), QPointF(3000, 1400)));
  // (100 + 500) / 0.5 = 1200 across and 100 / 0.5 = 200 down.
  EXPECT_EQ(cursor().viewToRemote(QPointF(100, 100)), QPointF(1200, 200));

  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  core().clearCalls();
  // (950 + 500) / 0.5 = 2900 is visible in the view but beyond the display width of 1920, so
  // move() answers false and sends nothing.
  EXPECT_FALSE(runValue(cursor().move(950, 100)));  // remote (2900, 200): off the display
  EXPECT_TRUE(sentMoves().empty());
  EXPECT_TRUE(runValue(cursor().move(100, 100)));
  EXPECT_EQ(sentMoves(), std::vector<std::string>{R"({"x":"1200","y":"200"})"});
}

// The local position lands one pixel inside the new origin, at (1921, 1), while the message
// carries the origin itself, (1920, 0).
TEST_F(CursorTest, ANewDisplayOriginMovesTheCursorInsideIt) {
  cursor().updateDisplayOrigin(1920, 0);
  EXPECT_EQ(cursor().x, 1921);
  EXPECT_EQ(cursor().y, 1);
  EXPECT_EQ(sentMoves(), std::vector<std::string>{R"({"x":"1920","y":"0"})"});
}

TEST_F(CursorTest, ATouchPanSlidesAlongAnEdgeButNotOutOfACorner) {
  cursor().canvasView = [] { return CursorModel::CanvasView{QPointF(0, 0), 1.0, QSizeF(1920, 1080)}; };
  // With false as the last argument the new origin sends no move. Otherwise the list checked at
  // the end would hold one more entry.
  cursor().updateDisplayOrigin(0, 0, false);
  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  cursor().x = 100;
  cursor().y = 100;
  // From (100, 100) the target is (-200, 150). Just x leaves the display, so it is held at 0 and y
  // still moves.
  sessiontest::run(cursor().updatePan(QPointF(-300, 50), {}, true));  // off the left edge only
  EXPECT_EQ(cursor().offset(), QPointF(0, 150));
  // From (0, 150) the target is (-10, -350). Both axes leave the display, so the whole step is
  // ignored and the earlier pan remains the one message sent.
  sessiontest::run(cursor().updatePan(QPointF(-10, -500), {}, true));  // off on both axes
  EXPECT_EQ(cursor().offset(), QPointF(0, 150));
  EXPECT_EQ(sentMoves(), std::vector<std::string>{R"({"x":"0","y":"150"})"});
}

// The main window's answer tells this window where the others lie. A pan whose position falls over
// one of them is sent in that window's remote coordinates; otherwise the delta moves the local
// cursor.
TEST_F(CursorTest, ATouchPanOverAnotherWindowMovesThatWindowsPointer) {
  cursor().canvasView = [] { return CursorModel::CanvasView{QPointF(0, 0), 1.0, QSizeF(1920, 1080)}; };
  cursor().updateDisplayOrigin(0, 0, false);
  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  // This window 1920 x 1120 at (0, 0); the main window answers one other window to its right,
  // shown at half scale with its cursor record at (100, 50).
  facility->frames[1] = QRectF(0, 0, 1920, 1120);
  RemoteWindowCoords other;
  other.windowRect = QRectF(2000, 0, 800, 600);
  other.canvas.scale = 0.5;
  other.cursor.offset = QPointF(100, 50);
  other.remoteRect = QRectF(0, 0, 1280, 1024);
  // The answer is encoded twice: a JSON list whose entries are themselves JSON texts, one per
  // window.
  const json answer = json::array({other.toJson().dump()});
  answerCoords(QString::fromStdString(answer.dump()));
  cursor().trySetRemoteWindowCoords();
  EXPECT_FALSE(cursor().currentWindowFrame);  // collected on the next turn of the event loop
  // The frame and the records arrive asynchronously, so the pans below have to wait for them. A
  // pan before that would be handled as if no other window were known.
  ASSERT_TRUE(cvtest::waitUntil([&] { return cursor().currentWindowFrame.has_value(); }));
  ASSERT_EQ(cursor().remoteWindowCoords.size(), 1);
  // The other window's origin less this window's origin: (2000, 0) - (0, 0).
  EXPECT_EQ(cursor().remoteWindowCoords[0].relativeOffset, QPointF(2000, 0));

  struct Case {
    const char *name;
    QPointF position;
    std::string sent;
    QPointF cursorAfter;
  };
  // Every pan has the delta (10, 0) from the local cursor at (100, 100).
  const std::vector<Case> cases{
      // ((2300 - 2000) / 0.5 + 100, 200 / 0.5 + 50); the local cursor stays.
      {"over the other window", {2300, 200}, R"({"x":"700","y":"450"})", {100, 100}},
      {"on its right border", {2800, 600}, R"({"x":"1700","y":"1250"})", {100, 100}},
      {"on this window's right border", {1920, 200}, R"({"x":"110","y":"100"})", {110, 100}},
      {"outside every window", {2900, 200}, R"({"x":"110","y":"100"})", {110, 100}},
  };
  for (const auto &c : cases) {
    // A pan handled in this window moves the local cursor, so both coordinates are reset before
    // each case.
    cursor().x = 100;
    cursor().y = 100;
    core().clearCalls();
    sessiontest::run(cursor().updatePan(QPointF(10, 0), c.position, true));
    EXPECT_EQ(sentMoves(), std::vector<std::string>{c.sent}) << c.name;
    EXPECT_EQ(cursor().offset(), c.cursorAfter) << c.name;
  }

  // The pan ended: the next one stays in this window.
  cursor().clearRemoteWindowCoords();
  EXPECT_FALSE(cursor().currentWindowFrame);
  EXPECT_TRUE(cursor().remoteWindowCoords.isEmpty());
  cursor().x = 100;
  core().clearCalls();
  // The same position mapped into the other window above. With the records cleared, the delta is
  // applied here and gives (110, 100).
  sessiontest::run(cursor().updatePan(QPointF(10, 0), QPointF(2300, 200), true));
  EXPECT_EQ(sentMoves(), std::vector<std::string>{R"({"x":"110","y":"100"})"});
}

// Whether the answer cannot be read or the call fails, no record is kept and a pan goes on in its
// own window.
TEST_F(CursorTest, AnUnreadableAnswerOfTheMainWindowLeavesATouchPanInItsWindow) {
  facility->frames[1] = QRectF(0, 0, 1920, 1120);
  struct Case {
    const char *name;
    std::function<void()> script;
  };
  const std::vector<Case> cases{
      {"a record without its keys", [&] { answerCoords(QStringLiteral(R"(["{\"canvas\": 1}"])")); }},
      {"the call fails",
       [&] {
         facility->setMethodHandler(0, [](const QString &, const QVariant &, int) {
           // The exception is stored before finish(), because a promise destroyed unfinished would
           // cancel its future instead of delivering the error.
           QPromise<QVariant> p;
           p.start();
           p.setException(cv::MultiWindowError(QStringLiteral("no main window")));
           p.finish();
           return p.future();
         });
       }},
  };
  cursor().canvasView = [] { return CursorModel::CanvasView{QPointF(0, 0), 1.0, QSizeF(1920, 1080)}; };
  cursor().updateDisplayOrigin(0, 0, false);
  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  for (const auto &c : cases) {
    // Drops whatever the previous case collected, so the checks see the result of this answer
    // alone.
    cursor().clearRemoteWindowCoords();
    c.script();
    cursor().trySetRemoteWindowCoords();
    // The expected result is that nothing appears, which gives no condition to wait for. The
    // pending tasks get a fixed time to run instead.
    cvtest::drainPendingTasks(50);
    EXPECT_TRUE(cursor().remoteWindowCoords.isEmpty()) << c.name;
    cursor().x = 100;
    cursor().y = 100;
    core().clearCalls();
    sessiontest::run(cursor().updatePan(QPointF(10, 0), QPointF(2300, 200), true));
    EXPECT_EQ(sentMoves(), std::vector<std::string>{R"({"x":"110","y":"100"})"}) << c.name;
  }
}

TEST(CursorData, ScaledCursorsKeepTwelvePixelsAndRebuildOnlyOnANewScale) {
  struct Case {
    const char *name;
    int w, h;
    double scale;
    double effective;
    QSize size;
  };
  const std::vector<Case> cases{
      {"8x8 at 0.5 is raised", 8, 8, 0.5, 1.5, {12, 12}},
      {"8x8 at 1 keeps its size", 8, 8, 1.0, 1.0, {8, 8}},
      {"40x6 at 0.25: the height decides", 40, 6, 0.25, 2.0, {80, 12}},
      {"32x32 at 0.5 is wide enough", 32, 32, 0.5, 0.5, {16, 16}},
  };
  for (const auto &c : cases) {
    QImage img(c.w, c.h, QImage::Format_RGBA8888);
    img.fill(Qt::red);
    CursorData d = CursorData::fromRgba(QStringLiteral("p"), QStringLiteral("1"), img, 2, 4);
    EXPECT_DOUBLE_EQ(d.checkUpdateScale(c.scale), c.effective) << c.name;
    EXPECT_EQ(QSize(d.scaledWidth(), d.scaledHeight()), c.size) << c.name;
    EXPECT_EQ(d.data.size(), c.size.width() * c.size.height() * 4) << c.name;
    // The hot spot follows the effective scale, not the requested one: in the first case (2, 4)
    // becomes (3, 6), though 0.5 was asked for.
    EXPECT_DOUBLE_EQ(d.hotx, 2 * c.effective) << c.name;
    EXPECT_DOUBLE_EQ(d.hoty, 4 * c.effective) << c.name;
    // The buffer address shows whether the pixels were built again: an unchanged address means the
    // stored data was kept.
    const char *before = d.data.constData();
    d.checkUpdateScale(c.scale);
    EXPECT_EQ(d.data.constData(), before) << c.name;
    if (c.scale != 1.0) {
      // Here the effective scale itself is requested, off by a tiny amount. It must match the
      // stored one, or rounding noise would rebuild the cursor.
      d.checkUpdateScale(c.effective + 1e-9);  // the same scale to seven places
      EXPECT_EQ(d.data.constData(), before) << c.name;
    }
  }
}

TEST(CursorData, KeysNameThePeerTheIdAndTheScaledSize) {
  // The size parts are side * scale * 10^7 as whole numbers: 32 * 1.0 gives 320000000.
  EXPECT_EQ(cursorCacheKey(QStringLiteral("123456789"), QStringLiteral("7"), 32, 32, 1.0),
            QStringLiteral("123456789_7_320000000_320000000"));
  EXPECT_EQ(cursorCacheKey(QString(), QStringLiteral("-1"), 32, 32, 1.0), QStringLiteral("_-1_320000000_320000000"));
  // The product is taken before it is cut to a whole number: 3 * (1 / 3) gives 10000000, while
  // rounding the scale first would give 9999999.
  EXPECT_EQ(cursorCacheKey(QStringLiteral("p"), QStringLiteral("2"), 3, 3, 1.0 / 3), QStringLiteral("p_2_10000000_10000000"));
}

TEST_F(CursorTest, BuiltInCursorsAndOneRegistrationPerKey) {
  auto &def = PredefinedCursor::of(*ctx, PredefinedCursor::Kind::defaultCursor);
  auto &forbidden = PredefinedCursor::of(*ctx, PredefinedCursor::Kind::forbidden);
  ASSERT_TRUE(def.cache() && forbidden.cache() && def.drawableImage() && forbidden.drawableImage());
  // The same context and kind give the same object, so its cached data is shared between callers.
  EXPECT_EQ(&def, &PredefinedCursor::of(*ctx, PredefinedCursor::Kind::defaultCursor));
  EXPECT_EQ(QSize(def.cache()->width, def.cache()->height), QSize(32, 32));
  // The dot points with its centre, 16 of 32, while the forbidden cursor points with its left
  // edge.
  EXPECT_EQ(def.cache()->hotx, 16);
  EXPECT_EQ(forbidden.cache()->hotx, 0);
  EXPECT_EQ(forbidden.cache()->id, QStringLiteral("-2"));
  // The dot's centre is blue and translucent, its corner clear.
  const QColor centre = def.cache()->image.pixelColor(16, 16);
  EXPECT_EQ(centre.blue(), 255);
  // Alpha is stored in coarse steps, so 0.4 comes back approximately and needs a tolerance.
  EXPECT_NEAR(centre.alphaF(), 0.4, 0.02);
  EXPECT_EQ(def.cache()->image.pixelColor(0, 0).alpha(), 0);

  EXPECT_FALSE(buildCursorOfCache(*ctx, cursor(), nullptr, 1.0));
  auto &registry = cv::CustomCursorRegistry::of(*ctx);
  QStringList lines;
  const int sink = cv::addLogSink([&lines](const QString &l) { lines << l; });
  // The first call registers the key and the second finds it registered. Scale 0.5 halves the size
  // and the hot spot, giving 16 * 10^7 = 160000000 and (8,8), so it is a second registration.
  EXPECT_TRUE(buildCursorOfCache(*ctx, cursor(), def.cache(), 1.0));
  EXPECT_TRUE(buildCursorOfCache(*ctx, cursor(), def.cache(), 1.0));
  EXPECT_TRUE(buildCursorOfCache(*ctx, cursor(), def.cache(), 0.5));  // another key
  cv::removeLogSink(sink);
  EXPECT_EQ(lines.filter(QStringLiteral("Register custom cursor with key _-1_320000000_320000000 (16,16)")).size(), 1);
  EXPECT_EQ(lines.filter(QStringLiteral("Register custom cursor with key _-1_160000000_160000000 (8,8)")).size(), 1);
  EXPECT_EQ(registry.registrations(), 2);
  // The cursor model remembers the keys registered for it, and clear() uses up that record: the
  // registry is empty afterwards.
  EXPECT_EQ(cursor().registeredKeys().size(), 2);
  // Closing the session deletes its registrations.
  cursor().clear();
  EXPECT_EQ(registry.size(), 0);
  EXPECT_EQ(cursor().x, -10000);
}

// The stand-in's controls: a generated cursor reaches the session's cursor model as its current
// cursor, and the peer's own pointer moves it.
TEST_F(CursorTest, PeerCursorAndPeerMouseControlsReachTheCursorModel) {
  EXPECT_FALSE(sim({{"cmd", "peer_cursor"}, {"session_id", sid()}, {"id", 7}, {"width", 0}, {"height", 32}})["ok"]);
  ASSERT_TRUE(sim({{"cmd", "peer_cursor"}, {"session_id", sid()}, {"id", 7}, {"width", 32}, {"height", 32}, {"hotx", 3}})["ok"]);
  // The command returns before the event has reached the model, so the test waits for both the
  // bitmap and the id.
  ASSERT_TRUE(cvtest::waitUntil([&] { return cursor().cache() && cursor().id == QStringLiteral("7"); }));
  EXPECT_EQ(cursor().cache()->keyAt(1.0), kPeer + QStringLiteral("_7_320000000_320000000"));
  EXPECT_EQ(cursor().hotx, 3);
  ASSERT_TRUE(sim({{"cmd", "peer_mouse"}, {"session_id", sid()}, {"x", 300}, {"y", 40}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return cursor().x == 300 && cursor().y == 40; }));
  // A move by the peer also sets the moved flag kept for that peer in the window's context.
  EXPECT_TRUE(findPeerState<RemoteCursorMovedState>(*ctx, kPeer)->value());
  const json input = sim({{"cmd", "input"}, {"session_id", sid()}});
  EXPECT_EQ(input["x"], 300);
  EXPECT_FALSE(sim({{"cmd", "input"}, {"session_id", "no-such-session"}})["ok"]);
}
