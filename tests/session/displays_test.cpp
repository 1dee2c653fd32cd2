// Peer information, display rectangles and display switching.
#include <QTest>

#include "models/session_shell.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/cursor_model.h"
#include "models/file_model.h"
#include "models/terminal_model.h"
#include "models/ffi_model.h"
#include "models/peer_states.h"
#include "session_fixture.h"

using namespace sessiontest;

namespace {

// Feeds peer events to a session's FfiModel and checks the resulting display list, current display
// index and view rectangle, as well as the requests that reach the core. Small builders produce
// the JSON, DisplaysTest passes it to the model, and the tests read back PeerInfo, the
// CurrentDisplayState shared through the window's context, and the recorded core calls. Index -1
// stands for all displays together. Some effects arrive after the handler has returned, so tests
// wait for them with waitUntil, and they clear the call record where an earlier call would spoil a
// count or an index.
const QString kDisplaysPeer = QStringLiteral("quiet-displays");

// Sets position, size and scale; the remaining members of RemoteDisplay keep their defaults. The
// tests build expected geometry from this without going through event parsing.
RemoteDisplay disp(double x, double y, int w, int h, double scale = 1.0) {
  RemoteDisplay d;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  d.scale = scale;
  return d;
}

// The display list travels as JSON text inside the event, so the returned value is a JSON string
// and not an array. The original size is set equal to the current one. {{0, 0, 800, 600}} gives
// the text of a one-element array with width and original_width both 800.
json displaysText(const std::vector<std::array<int, 4>> &list) {
  json out = json::array();
  for (auto [x, y, w, h] : list)
    out.push_back({{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"original_width", w}, {"original_height", h}});
  return out.dump();
}

// Scalars go in as strings and nested values as dumped text, the form the model's handlers are
// given throughout these tests. The platform is Windows while the additions say is_wayland, so a
// true isWayland() can come from the additions alone. Tests that need other values overwrite a key
// of the returned object before handing it over.
json peerInfoEvent(int current, const std::vector<std::array<int, 4>> &displays) {
  return {{"name", "peer_info"},
          {"version", "1.3.0"},
          {"username", "u"},
          {"hostname", "h"},
          {"platform", "Windows"},
          {"sas_enabled", "false"},
          {"current_display", std::to_string(current)},
          {"displays", displaysText(displays)},
          {"features", json{{"privacy_mode", false}}.dump()},
          {"resolutions", json::array({{{"width", 1280}, {"height", 720}}}).dump()},
          {"platform_additions", json{{"is_wayland", true}}.dump()}};
}

// The numbers are strings here too, and y is fixed at 0, so the displays used with this event sit
// in one row.
json switchEvent(int display, int x, int w, int h) {
  return {{"name", "switch_display"}, {"display", std::to_string(display)}, {"x", std::to_string(x)},
          {"y", "0"},                {"width", std::to_string(w)},         {"height", std::to_string(h)},
          {"cursor_embedded", "0"}};
}

// Binds the quiet-peer fixture to kDisplaysPeer, the id that both helpers pass to the model and
// that the tests use to look up CurrentDisplayState.
class DisplaysTest : public QuietPeerTest {
 protected:
  DisplaysTest() : QuietPeerTest(kDisplaysPeer) {}
  void dispatch(FFI &ffi, const json &event) { run(ffi.ffiModel()->dispatch(event, ffi.sessionId, kDisplaysPeer)); }
  // The dispatcher starts the peer-info handling without waiting for it; tests wait for its end.
  void peerInfo(FFI &ffi, const json &event) { run(ffi.ffiModel()->handlePeerInfo(event, kDisplaysPeer, false)); }
  // Returns the recorded session_set_size calls of this session, oldest first. The record grows
  // until core().clearCalls(), so a count covers everything since the last clear.
  std::vector<json> sizes(const FFI &ffi) { return callsFor("session_set_size", ffi.sessionId); }
};

}  // namespace

TEST(PeerInfoTest, GettersFollowTheCurrentDisplay) {
  PeerInfo pi;
  // With no displays listed there is nothing to fall back on, so the getter returns an empty
  // result that must not be dereferenced.
  EXPECT_FALSE(pi.tryGetDisplay());
  EXPECT_TRUE(pi.getCurDisplays().isEmpty());
  // The two x positions tell the displays apart in the table below, and the scale of 0.8 is there
  // to test the lower limit of scaleOfDisplay.
  pi.setDisplays({disp(0, 0, 100, 100, 0.8), disp(100, 0, 200, 100, 2.0)});
  EXPECT_EQ(pi.displaysCount(), 2);
  // The getters treat special indices differently. For -1, tryGetDisplay gives the first display
  // (x 0), getCurDisplays gives both, and there is no single display. For 5, which is outside the
  // list, tryGetDisplay still falls back to the first, but getCurDisplays is empty. For 1 both
  // agree on the display at x 100.
  struct {
    int current;
    double tryGetX;
    int curCount;
    bool single;
  } cases[] = {{-1, 0, 2, false}, {0, 0, 1, true}, {1, 100, 1, true}, {5, 0, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.current);
    pi.currentDisplay = c.current;
    EXPECT_EQ(pi.tryGetDisplay()->x, c.tryGetX);
    EXPECT_EQ(pi.getCurDisplays().size(), c.curCount);
    EXPECT_EQ(pi.tryGetDisplayIfNotAllDisplay().has_value(), c.single);
  }
  // A scale below 1 is raised to 1.0, so 0.8 reads as 1.0 while 2.0 passes unchanged. An index
  // outside the list, such as 9, also gives 1.0.
  EXPECT_EQ(pi.scaleOfDisplay(0), 1.0);
  EXPECT_EQ(pi.scaleOfDisplay(1), 2.0);
  EXPECT_EQ(pi.scaleOfDisplay(9), 1.0);
  EXPECT_EQ(Resolution({1920, 1080}).toString(), QStringLiteral("Resolution(1920,1080)"));
  EXPECT_EQ(disp(0, 0, 1, 1, 3.0), disp(0, 0, 1, 1, 1.0));  // the scale takes no part
}

TEST(PeerInfoTest, DisplayEntriesFromEvents) {
  // Missing sizes default to 1080 by 720 and a missing original width to -1, which stays distinct
  // from an explicit 0. The scale is width divided by scaled_width: 2560 / 1280 = 2.0. A quotient
  // below 1 (2560 / 3000 is about 0.85) or a scaled_width that is not a number gives 1.0.
  struct {
    json evt;
    int width, height, originalWidth;
    double scale;
  } cases[] = {
      {json::object(), 1080, 720, -1, 1.0},
      {{{"width", 2560}, {"height", 1440}, {"scaled_width", 1280}}, 2560, 1440, -1, 2.0},
      {{{"width", 2560}, {"height", 1440}, {"scaled_width", 3000}}, 2560, 1440, -1, 1.0},
      {{{"width", 2560}, {"height", 1440}, {"scaled_width", "abc"}}, 2560, 1440, -1, 1.0},
      {{{"width", 1920}, {"height", 1080}, {"original_width", 0}, {"original_height", 0}}, 1920, 1080, 0, 1.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.evt.dump());
    const auto d = FfiModel::evtToDisplay(c.evt);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.originalWidth, c.originalWidth);
    EXPECT_EQ(d.scale, c.scale);
  }
  EXPECT_TRUE(FfiModel::evtToDisplay({{"cursor_embedded", 1}}).cursorEmbedded);
  // The flag is true for exactly 1; another non-zero number such as 2 does not count.
  EXPECT_FALSE(FfiModel::evtToDisplay({{"cursor_embedded", 2}}).cursorEmbedded);
}

TEST(CachedPeerDataTest, RoundTripAndRejection) {
  CachedPeerData d;
  d.peerInfo = {{"version", "1"}};
  d.addCursorData({{"name", "cursor_data"}, {"id", "1"}});
  d.lastCursorId = {{"id", "1"}};
  d.permissions->insert(QStringLiteral("keyboard"), false);
  d.secure = true;
  d.streamType = QStringLiteral("TCP");
  const QString text = d.toString();
  // The order of the keys is part of what is checked: updatePrivacyMode comes first, then
  // peerInfo.
  EXPECT_TRUE(text.startsWith(QStringLiteral("{\"updatePrivacyMode\":{},\"peerInfo\":")));
  auto back = CachedPeerData::fromString(text);
  ASSERT_TRUE(back);
  // Comparing the two texts covers all the serialized fields at once, including those not read
  // back one by one.
  EXPECT_EQ(back->toString(), text);
  EXPECT_FALSE(back->permissions->value(QStringLiteral("keyboard")));

  // Two of the bad inputs start from the valid text and carry one defect each, so a rejection can
  // be traced to that defect: a missing key, and a permission given as the string "false" instead
  // of a boolean. fromString answers bad input with an empty result and does not throw.
  json j = json::parse(text.toStdString());
  json noPrivacy = j;
  noPrivacy.erase("updatePrivacyMode");
  json badPermission = j;
  badPermission["permissions"]["keyboard"] = "false";
  for (const auto &bad : {noPrivacy.dump(), badPermission.dump(), std::string("not json")})
    EXPECT_FALSE(CachedPeerData::fromString(QString::fromStdString(bad))) << bad;
}

TEST_F(DisplaysTest, RectanglesOfShownDisplays) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  FfiModel *m = ffi->ffiModel();
  // The expected rectangle is the union of the shown displays. Side by side: 1920 + 1280 = 3200
  // wide, and the taller display gives 1080. On the Linux peer the first display shrinks by its
  // scale to 1280 by 720, so the second sets the height of 1024, and its right edge keeps the
  // width at 3200 because positions are not divided. With a display at -1280 the rectangle starts
  // there and runs to 1920, again 3200 wide.
  struct {
    const char *name;
    QString platform;
    QList<RemoteDisplay> displays;
    int current;
    QRectF displaysRect;
  } cases[] = {
      {"two side by side", QStringLiteral("Windows"), {disp(0, 0, 1920, 1080), disp(1920, 0, 1280, 1024)}, -1,
       QRectF(0, 0, 3200, 1080)},
      {"scaled on a Linux peer", QStringLiteral("Linux"), {disp(0, 0, 1920, 1080, 1.5), disp(1920, 0, 1280, 1024)}, -1,
       QRectF(0, 0, 3200, 1024)},
      {"negative coordinates", QStringLiteral("Windows"), {disp(-1280, 0, 1280, 1024), disp(0, 0, 1920, 1080)}, -1,
       QRectF(-1280, 0, 3200, 1080)},
      {"one shown", QStringLiteral("Windows"), {disp(0, 0, 1920, 1080), disp(1920, 0, 1280, 1024)}, 1,
       QRectF(1920, 0, 1280, 1024)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The peer info is edited in place, and displaysRect() works from its present values, so no
    // event is needed between rows.
    m->peerInfo()->platform = c.platform;
    m->peerInfo()->setDisplays(c.displays);
    m->peerInfo()->currentDisplay = c.current;
    EXPECT_EQ(*m->displaysRect(), c.displaysRect);
  }
  m->peerInfo()->platform = QStringLiteral("Windows");
  m->peerInfo()->setDisplays({disp(0, 0, 2560, 1440, 1.5)});
  // The current display is still 1 from the last row, which is outside this one-entry list, yet
  // the global rectangle is found. Its width is divided by the scale and cut to a whole number:
  // 2560 / 1.5 = 1706.67 becomes 1706.
  EXPECT_EQ(m->globalDisplaysRect()->width(), 1706);
  m->peerInfo()->currentDisplay = 4;
  // An index outside the list gives no rectangle at all, not an empty one, so callers must test
  // the result before using it.
  EXPECT_FALSE(m->displaysRect());
  run(ffi->close());
}

TEST_F(DisplaysTest, PeerInfoSetsDisplaysResolutionsAndAdditions) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  FfiModel *m = ffi->ffiModel();
  json e = peerInfoEvent(1, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
  // The order is mixed and one entry has a width of 0. The model is expected to drop that entry
  // and list the rest from largest to smallest, with 1920 by 1200 ahead of 1920 by 1080.
  e["resolutions"] = json::array({{{"width", 1280}, {"height", 720}},
                                  {{"width", 1920}, {"height", 1080}},
                                  {{"width", 1920}, {"height", 1200}},
                                  {{"width", 0}, {"height", 600}}})
                         .dump();
  peerInfo(*ffi, e);
  // The pointer is used again after the second peer info, so the test relies on the model updating
  // the same PeerInfo object and not replacing it.
  const PeerInfo *pi = m->peerInfo();
  EXPECT_TRUE(pi->isSet());
  // The first peer info makes its current display the primary one; here that is 1, although
  // display 0 comes first in the list.
  EXPECT_EQ(pi->primaryDisplay, 1);
  EXPECT_EQ(pi->currentDisplay, 1);
  EXPECT_EQ(findPeerState<CurrentDisplayState>(w.ctx, kDisplaysPeer)->value(), 1);
  EXPECT_EQ(pi->resolutions, (QList<Resolution>{{1920, 1200}, {1920, 1080}, {1280, 720}}));
  EXPECT_TRUE(pi->isWayland());
  EXPECT_FALSE(pi->isInstalled());
  // The cached copy of the peer info leaves the resolutions out.
  EXPECT_FALSE(m->cachedPeerData.peerInfo.contains("resolutions"));
  // The rectangle can still be unset when handlePeerInfo ends. The assertion stops the test before
  // the next line would dereference an empty optional.
  ASSERT_TRUE(cvtest::waitUntil([&] { return m->rect.has_value(); }));
  EXPECT_EQ(*m->rect, QRectF(1920, 0, 1280, 1024));
  // A later peer info keeps the first primary display.
  peerInfo(*ffi, peerInfoEvent(0, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
  EXPECT_EQ(pi->primaryDisplay, 1);
  EXPECT_EQ(pi->currentDisplay, 0);

  // Platform additions merge; an empty text drops the virtual display lists only.
  dispatch(*ffi, {{"name", "sync_platform_additions"},
                  {"platform_additions", json{{"corvane_virtual_displays", {1, 2}}, {"idd_impl", "corvane_idd"}}.dump()}});
  EXPECT_EQ(pi->CorvaneVirtualDisplays(), (QList<int>{1, 2}));
  EXPECT_TRUE(pi->isCorvaneIdd());
  // This event did not mention is_wayland, so a true value shows that the earlier additions were
  // kept.
  EXPECT_TRUE(pi->isWayland());
  dispatch(*ffi, {{"name", "sync_platform_additions"}, {"platform_additions", ""}});
  EXPECT_TRUE(pi->CorvaneVirtualDisplays().isEmpty());
  EXPECT_TRUE(pi->isWayland());
  run(ffi->close());
}

TEST_F(DisplaysTest, SwitchDisplayUpdatesOnceAndRejectsIndicesOutsideTheList) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  FfiModel *m = ffi->ffiModel();
  // Has to be scripted before the peer info that depends on it. With false, a switch event for
  // another display moves this session to that display; the case of several UI sessions comes
  // further down.
  core().script("is_support_multi_ui_session", {{"value", false}});
  peerInfo(*ffi, peerInfoEvent(0, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
  // Waits for the size sent by the peer info itself, so the count of 2 below is reached by the
  // switch and not by a late first call.
  ASSERT_TRUE(cvtest::waitUntil([&] { return sizes(*ffi).size() == 1; }));

  // The peer now shows display 1 at a new size: entry replaced, rectangle and size sent once.
  dispatch(*ffi, switchEvent(1, 1920, 1600, 900));
  ASSERT_TRUE(cvtest::waitUntil([&] { return sizes(*ffi).size() == 2; }));
  EXPECT_EQ(m->peerInfo()->currentDisplay, 1);
  EXPECT_EQ(*m->rect, QRectF(1920, 0, 1600, 900));
  EXPECT_EQ(sizes(*ffi).back()["display"], 1);
  EXPECT_EQ(ffi->cursorModel()->displayOriginX, 1920);
  EXPECT_EQ(findPeerState<CurrentDisplayState>(w.ctx, kDisplaysPeer)->value(), 1);
  ffi->cursorModel()->displayOriginX = -5;  // a second identical event must not move it again
  dispatch(*ffi, switchEvent(1, 1920, 1600, 900));
  // A call that should not happen cannot be waited for, so outstanding work gets time to run
  // before the count is checked again.
  cvtest::settle();
  EXPECT_EQ(sizes(*ffi).size(), 2u);
  EXPECT_EQ(ffi->cursorModel()->displayOriginX, -5);

  // Out of range, or not a number: nothing changes, and the index is logged.
  QStringList lines;
  // The sink writes to a local list by reference, so it has to be removed before that list goes
  // out of scope.
  const int sink = cv::addLogSink([&](const QString &l) { lines << l; });
  // With two displays the valid indices are 0 and 1, so 2 tests the upper edge; -3 is negative
  // without being the -1 that means all displays.
  for (int bad : {2, -3, 99}) dispatch(*ffi, switchEvent(bad, 0, 800, 600));
  json notANumber = switchEvent(0, 0, 800, 600);
  notANumber["display"] = "one";
  // A text that is not a number leaves the dispatcher as an exception, unlike an index out of
  // range, which is logged and skipped.
  EXPECT_ANY_THROW(dispatch(*ffi, notANumber));
  dispatch(*ffi, {{"name", "follow_current_display"}, {"display_idx", "7"}});
  cv::removeLogSink(sink);
  EXPECT_EQ(m->peerInfo()->currentDisplay, 1);
  EXPECT_EQ(m->peerInfo()->displays.size(), 2);
  // Still the width from the accepted switch; the 800 by 600 of the refused events reached no
  // entry.
  EXPECT_EQ(m->peerInfo()->displays[1].width, 1600);
  EXPECT_EQ(findPeerState<CurrentDisplayState>(w.ctx, kDisplaysPeer)->value(), 1);
  EXPECT_TRUE(lines.contains(QStringLiteral("switch_display: display 2 is not one of the 2 displays")));
  EXPECT_TRUE(lines.contains(QStringLiteral("follow_current_display: display 7 is not one of the 2 displays")));
  EXPECT_EQ(sizes(*ffi).size(), 2u);

  // A peer that serves several UI sessions only updates the entry of a display this session does
  // not show.
  m->peerInfo()->isSupportMultiUiSession = true;
  dispatch(*ffi, switchEvent(0, 0, 1440, 900));
  EXPECT_EQ(m->peerInfo()->displays[0].width, 1440);
  EXPECT_EQ(m->peerInfo()->currentDisplay, 1);
  EXPECT_EQ(*m->rect, QRectF(1920, 0, 1600, 900));
  EXPECT_EQ(findPeerState<CurrentDisplayState>(w.ctx, kDisplaysPeer)->value(), 1);
  m->peerInfo()->isSupportMultiUiSession = false;

  // Following the peer's display switches the core to it.
  dispatch(*ffi, {{"name", "follow_current_display"}, {"display_idx", "0"}});
  EXPECT_EQ(m->peerInfo()->currentDisplay, 0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_switch_display", ffi->sessionId).empty(); }));
  // The core takes a list of indices, even for one display.
  EXPECT_EQ(callsFor("session_switch_display", ffi->sessionId).back()["value"], json::array({0}));
  run(ffi->close());
}

TEST_F(DisplaysTest, AllDisplaysSendEverySizeAndOneDisplayItsOwn) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  FfiModel *m = ffi->ffiModel();
  peerInfo(*ffi, peerInfoEvent(0, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {3200, 0, 800, 600}}));
  // The first size must have arrived before the record is cleared; otherwise it could land later
  // and count as one of the three expected below.
  ASSERT_TRUE(cvtest::waitUntil([&] { return sizes(*ffi).size() == 1; }));
  core().clearCalls();
  openMonitorInTheSameTab(-1, *ffi, *m->peerInfo());
  ASSERT_TRUE(cvtest::waitUntil([&] { return sizes(*ffi).size() == 3; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sizes(*ffi)[static_cast<size_t>(i)]["display"], i);
  EXPECT_EQ(m->lastSelectedMonitor, -1);
  // The three displays adjoin, so the width is 3200 + 800 = 4000, and the tallest gives 1080.
  EXPECT_EQ(*m->rect, QRectF(0, 0, 4000, 1080));
  // The core is sent the indices themselves; -1 is used on the model's side.
  EXPECT_EQ(callsFor("session_switch_display", ffi->sessionId).back()["value"], json::array({0, 1, 2}));
  core().clearCalls();
  openMonitorInTheSameTab(2, *ffi, *m->peerInfo());
  ASSERT_TRUE(cvtest::waitUntil([&] { return sizes(*ffi).size() == 1; }));
  EXPECT_EQ(sizes(*ffi)[0]["display"], 2);
  EXPECT_EQ(sizes(*ffi)[0]["width"], 800);
  run(ffi->close());
}

TEST_F(DisplaysTest, ChosenDisplayIsRestoredAfterAReconnect) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  FfiModel *m = ffi->ffiModel();
  // Long enough that the timer cannot fire while a busy machine runs the table below.
  m->pendingMonitorRestoreDelayMs = 60'000;
  const std::vector<std::array<int, 4>> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // The peer reports display 0 of two in each row. An earlier choice of 1 or of -1 (all) is
  // scheduled for restoring. Nothing is scheduled when the choice is already shown (0), lies
  // outside the list (2 or -2) or was not made.
  struct {
    std::optional<int> lastSelected;
    int reported;
    std::optional<int> pending;
  } cases[] = {{1, 0, 1}, {-1, 0, -1}, {0, 0, std::nullopt}, {2, 0, std::nullopt}, {-2, 0, std::nullopt},
               {std::nullopt, 0, std::nullopt}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lastSelected.value_or(-100));
    // Has to be set before the peer info, whose handling compares it with the reported display.
    m->lastSelectedMonitor = c.lastSelected;
    peerInfo(*ffi, peerInfoEvent(c.reported, two));
    EXPECT_EQ(m->pendingMonitorRestore, c.pending);
    EXPECT_EQ(bool(m->pendingMonitorRestoreTimer), c.pending.has_value());
    // Drops the timer and the pending value so that neither carries over into the next row.
    m->_cancelPendingMonitorRestore();
  }
  // The timer applies it through the same-tab switch without recording the choice again.
  m->lastSelectedMonitor = 1;
  m->pendingMonitorRestoreDelayMs = 50;
  // Cleared so that the first switch call found below is the one made by the timer.
  core().clearCalls();
  peerInfo(*ffi, peerInfoEvent(0, two));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_switch_display", ffi->sessionId).empty(); }));
  EXPECT_EQ(callsFor("session_switch_display", ffi->sessionId)[0]["value"], json::array({1}));
  EXPECT_EQ(m->peerInfo()->currentDisplay, 1);
  // Applying the choice also clears it, so it is not restored twice.
  EXPECT_FALSE(m->pendingMonitorRestore);
  run(ffi->close());
}

TEST_F(DisplaysTest, SwitchingAgainstTheSimulatedPeer) {
  Window &w = window(1);
  // This test uses a peer id of its own and does not go through startQuiet, so it sets up the
  // shared states itself before the session starts.
  initSharedStates(w.ctx, QStringLiteral("sim-peer"));
  auto ffi = FFI::create(w.ctx);
  ffi->start(QStringLiteral("sim-peer"));
  FfiModel *m = ffi->ffiModel();
  // No event is injected here: the display data comes from the simulated peer, and a set rectangle
  // shows that it has been handled.
  ASSERT_TRUE(cvtest::waitUntil([&] { return m->rect.has_value(); }));
  openMonitorInTheSameTab(1, *ffi, *m->peerInfo());
  // An empty optional compares unequal to a rectangle, so polling needs no separate check for a
  // value.
  ASSERT_TRUE(cvtest::waitUntil([&] { return m->rect == QRectF(1920, 0, 1280, 1024); }));
  EXPECT_EQ(findPeerState<CurrentDisplayState>(w.ctx, QStringLiteral("sim-peer"))->value(), 1);
  // The peer changes the resolution of the shown display.
  sim({{"cmd", "resolution"},
       {"session_id", ffi->sessionId.toString(QUuid::WithoutBraces).toStdString()},
       {"display", 1},
       {"width", 1024},
       {"height", 768}});
  // The size changes while the position of 1920 stays.
  ASSERT_TRUE(cvtest::waitUntil([&] { return m->rect == QRectF(1920, 0, 1024, 768); }));
  openMonitorInTheSameTab(-1, *ffi, *m->peerInfo());
  // The union uses the changed size of display 1: 1920 + 1024 = 2944.
  ASSERT_TRUE(cvtest::waitUntil([&] { return m->rect == QRectF(0, 0, 2944, 1080); }));
  run(ffi->close());
}

TEST_F(DisplaysTest, UnpluggedShownDisplayFallsBackToThePrimaryOrFirst) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  FfiModel *m = ffi->ffiModel();
  core().script("is_support_multi_ui_session", {{"value", true}});
  peerInfo(*ffi, peerInfoEvent(3, {{0, 0, 800, 600}, {800, 0, 800, 600}, {1600, 0, 800, 600}, {2400, 0, 800, 600}}));
  // The display shown at the first peer info became the primary one, so dropping index 3 removes
  // both the shown display and the first choice to fall back to.
  EXPECT_EQ(m->peerInfo()->primaryDisplay, 3);
  core().clearCalls();
  // Only two displays remain: the primary (3) is gone too, so display 0 is asked for.
  dispatch(*ffi, {{"name", "sync_peer_info"}, {"displays", displaysText({{0, 0, 800, 600}, {800, 0, 800, 600}})}});
  EXPECT_EQ(m->peerInfo()->displays.size(), 2);
  // The cached peer info has to follow the new list, and it holds the list as text, just as the
  // event does.
  EXPECT_EQ(m->cachedPeerData.peerInfo["displays"], displaysText({{0, 0, 800, 600}, {800, 0, 800, 600}}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_switch_display", ffi->sessionId).empty(); }));
  EXPECT_EQ(callsFor("session_switch_display", ffi->sessionId)[0]["value"], json::array({0}));
  EXPECT_EQ(m->peerInfo()->currentDisplay, 0);  // a peer with several UI sessions switches here at once
  // The user is also told through a dialog of this session.
  EXPECT_FALSE(sessionDialogs(*ffi).tags().isEmpty());
  // A list that is not a list ends the handling before the displays change.
  EXPECT_ANY_THROW(run(m->handleSyncPeerInfo({{"name", "sync_peer_info"}, {"displays", "{}"}}, ffi->sessionId, kDisplaysPeer)));
  // The text "{}" parses, but as an object and not an array; the handler throws and the two
  // displays from the valid event remain.
  EXPECT_EQ(m->peerInfo()->displays.size(), 2);
  run(ffi->close());
}

TEST_F(DisplaysTest, TouchModeFromPlatformAndOptions) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  // The rows show the precedence. Android gives touch mode even with a local "N". Elsewhere a
  // local option that is not empty decides, so "N" wins over the session's "Y". An empty local
  // option leaves the decision to the session option, and without that touch mode is off.
  struct {
    const char *platform;
    std::string local;
    json sessionOption;
    bool touch;
  } cases[] = {{"Android", "N", nullptr, true},
               {"Windows", "N", "Y", false},
               {"Windows", "", "Y", true},
               {"Windows", "", nullptr, false},
               {"Windows", "Y", nullptr, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.platform) + "/" + c.local);
    core().clearScripts();  // scripted answers queue up: each case starts afresh
    core().script("main_get_local_option", {{"value", c.local}});
    core().script("session_get_option", {{"value", c.sessionOption}});
    json e = peerInfoEvent(0, {{0, 0, 800, 600}});
    // Replaces the Windows default of the builder, so the platform under test arrives with the
    // event like other peer data.
    e["platform"] = c.platform;
    peerInfo(*ffi, e);
    EXPECT_EQ(ffi->ffiModel()->touchMode, c.touch);
  }
  core().clearScripts();
  run(ffi->close());
}

TEST_F(DisplaysTest, UseAllMyDisplaysOpensTheOtherDisplaysOnTheOtherScreens) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  // These answers are read while the peer info is handled, so they must be in place before it.
  // They describe a user who wants all local displays used, a peer that serves several UI
  // sessions, and two local screens side by side.
  core().script("session_get_use_all_my_displays_for_the_remote_session", {{"value", "Y"}});
  core().script("is_support_multi_ui_session", {{"value", true}});
  core().script("main_current_is_wayland", {{"value", false}});
  core().script("main_get_displays",
                {{"value", json::array({{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}},
                                        {{"x", 1920}, {"y", 0}, {"w", 1920}, {"h", 1080}}})
                               .dump()}});
  peerInfo(*ffi, peerInfoEvent(1, {{0, 0, 800, 600}, {800, 0, 800, 600}, {1600, 0, 800, 600}}));
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (const auto &c : facility->calls)
      if (c.method == QStringLiteral("open_monitor_session")) return true;
    return false;
  }));
  // The wait above ends at the first request; this gives an unwanted second one time to appear
  // before the requests are counted.
  cvtest::settle();
  QList<json> opened;
  for (const auto &c : facility->calls)
    if (c.method == QStringLiteral("open_monitor_session")) opened << json::parse(c.argument.toString().toStdString());
  ASSERT_EQ(opened.size(), 1);  // 3 peer displays, 2 screens: display 2 is not opened
  EXPECT_EQ(opened[0]["display"], 1);
  // The display goes to the second local screen, whose left edge is at 1920.
  EXPECT_EQ(opened[0]["screen_rect"]["l"], 1920);
  // The peer reported display 1, but this window takes display 0, since display 1 has a window of
  // its own.
  EXPECT_EQ(ffi->ffiModel()->peerInfo()->currentDisplay, 0);
  EXPECT_EQ(callsFor("session_switch_display", ffi->sessionId).back()["value"], json::array({0}));
  // No restore of an earlier choice while all local displays are used.
  EXPECT_FALSE(ffi->ffiModel()->pendingMonitorRestore);
  core().clearScripts();
  run(ffi->close());
}

TEST_F(DisplaysTest, PeerInfoOfFileTransferAndTerminalSessions) {
  Window &w = window(1, DesktopType::fileTransfer);
  initSharedStates(w.ctx, kDisplaysPeer);
  auto files = FFI::create(w.ctx);
  FfiStartOptions o;
  o.isFileTransfer = true;
  files->start(kDisplaysPeer, o);
  EXPECT_EQ(files->connType, ConnType::fileTransfer);
  EXPECT_EQ(callsFor("session_add_sync", files->sessionId)[0]["isFileTransfer"], true);
  QStringList handled;
  // Connected before the peer info is handled, because a signal emitted earlier would be missed.
  QObject::connect(files->fileModel(), &FileModel::handled, [&](const QString &e) { handled << e; });
  run(files->ffiModel()->handlePeerInfo(peerInfoEvent(0, {{0, 0, 800, 600}}), kDisplaysPeer, false));
  EXPECT_TRUE(handled.contains(QStringLiteral("on_ready")));
  EXPECT_TRUE(files->ffiModel()->peerInfo()->displays.isEmpty());  // displays belong to desktop sessions
  EXPECT_TRUE(files->ffiModel()->peerInfo()->isSet());
  run(files->close());

  Window &t = window(2, DesktopType::terminal);
  auto terminal = FFI::create(t.ctx);
  // Resets the options, so isFileTransfer does not carry over into the terminal session.
  o = {};
  o.isTerminal = true;
  terminal->start(kDisplaysPeer, o);
  auto open = std::make_shared<TerminalModel>(terminal, 1);
  auto closed = std::make_shared<TerminalModel>(terminal, 2);
  terminal->registerTerminalModel(1, open);
  terminal->registerTerminalModel(2, closed);
  // A made-up answer marks the first terminal as open without involving the peer; the second stays
  // unopened, which gives the handler one of each kind.
  open->handleTerminalResponse({{"terminal_id", 1}, {"type", "opened"}, {"success", true}});
  ASSERT_TRUE(open->opened());
  // Drops earlier calls, so the open requests collected below come from handling the peer info.
  core().clearCalls();
  run(terminal->ffiModel()->handlePeerInfo(peerInfoEvent(0, {{0, 0, 800, 600}}), kDisplaysPeer, false));
  // Both terminals are opened at the peer: the open one again (a reconnection), the other for the first time.
  std::vector<int> opened;
  for (const auto &c : callsFor("session_open_terminal", terminal->sessionId)) opened.push_back(c["terminalId"]);
  EXPECT_EQ(opened, (std::vector<int>{1, 2}));
  run(terminal->close());
}
