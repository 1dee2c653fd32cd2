// The simulated peer's video settings and display facts: what each session keeps, what the peer
// reports of its features, codecs and resolutions, privacy mode and virtual displays.
#include "sim_fixture.h"

using namespace simtest;

namespace {

class SessionVideoSimTest : public SimTest {
 protected:
  // Searches from the newest event backwards, because the peer can send another peer_info when its
  // displays change. Returns a copy, so it stays valid when further events are appended; with no
  // peer_info yet the result is JSON null, which field() cannot read.
  json lastPeerInfo(Session &s) {
    for (auto it = s.events.rbegin(); it != s.events.rend(); ++it)
      if (it->value("name", "") == "peer_info") return *it;
    return json();
  }
  // Nested values travel inside an event as strings of JSON text, so they are parsed a second time
  // here. An absent key falls back to the text "null" and gives JSON null rather than a parse
  // error.
  static json field(const json &event, const char *key) { return json::parse(event.value(key, std::string("null"))); }
  size_t countOf(Session &s, const std::string &name) {
    return static_cast<size_t>(std::count_if(s.events.begin(), s.events.end(),
                                             [&](const json &e) { return e.value("name", "") == name; }));
  }
};

}  // namespace

TEST_F(SessionVideoSimTest, EachSessionKeepsItsOwnVideoSettings) {
  Session &a = open(QStringLiteral("video-a"));
  Session &b = open(QStringLiteral("video-b"));
  // Starting values: the stand-in's own, or nothing.
  EXPECT_EQ(cvtest::await(impl.sessionGetViewStyle(a.id)), QStringLiteral("original"));
  EXPECT_EQ(cvtest::await(impl.sessionGetImageQuality(a.id)), QStringLiteral("balanced"));
  EXPECT_EQ(cvtest::await(impl.sessionGetScrollStyle(a.id)), std::nullopt);
  EXPECT_EQ(cvtest::await(impl.sessionGetCustomImageQuality(a.id)), std::nullopt);
  EXPECT_EQ(impl.sessionGetDisplaysAsIndividualWindows(a.id), std::nullopt);

  cvtest::await(impl.sessionSetViewStyle(a.id, QStringLiteral("adaptive")));
  cvtest::await(impl.sessionSetScrollStyle(a.id, QStringLiteral("scrolledge")));
  cvtest::await(impl.sessionSetImageQuality(a.id, QStringLiteral("low")));
  cvtest::await(impl.sessionSetCustomImageQuality(a.id, 70));
  cvtest::await(impl.sessionSetCustomFps(a.id, 45));
  cvtest::await(impl.sessionSetEdgeScrollEdgeThickness(a.id, 42));
  cvtest::await(impl.sessionSetDisplaysAsIndividualWindows(a.id, QStringLiteral("Y")));
  cvtest::await(impl.sessionSetUseAllMyDisplaysForTheRemoteSession(a.id, QStringLiteral("Y")));

  EXPECT_EQ(cvtest::await(impl.sessionGetViewStyle(a.id)), QStringLiteral("adaptive"));
  EXPECT_EQ(cvtest::await(impl.sessionGetScrollStyle(a.id)), QStringLiteral("scrolledge"));
  EXPECT_EQ(cvtest::await(impl.sessionGetImageQuality(a.id)), QStringLiteral("low"));
  EXPECT_EQ(cvtest::await(impl.sessionGetCustomImageQuality(a.id)), (QList<int32_t>{70}));
  // The frame rate is read back through the general option getter, where the number 45 has become
  // text.
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(a.id, QStringLiteral("custom-fps"))), QStringLiteral("45"));
  EXPECT_EQ(cvtest::await(impl.sessionGetEdgeScrollEdgeThickness(a.id)), 42);
  EXPECT_EQ(impl.sessionGetDisplaysAsIndividualWindows(a.id), QStringLiteral("Y"));
  EXPECT_EQ(impl.sessionGetUseAllMyDisplaysForTheRemoteSession(a.id), QStringLiteral("Y"));

  // The other session is untouched (the view style used to be one value for every session).
  EXPECT_EQ(cvtest::await(impl.sessionGetViewStyle(b.id)), QStringLiteral("original"));
  EXPECT_EQ(cvtest::await(impl.sessionGetScrollStyle(b.id)), std::nullopt);
  EXPECT_EQ(cvtest::await(impl.sessionGetEdgeScrollEdgeThickness(b.id)), 100);
  EXPECT_EQ(impl.sessionGetDisplaysAsIndividualWindows(b.id), std::nullopt);

  // Defaults for new sessions are where a session without its own value starts.
  cvtest::await(impl.mainSetUserDefaultOption(QStringLiteral("scroll_style"), QStringLiteral("scrollbar")));
  // Session b was open before the default changed and still picks it up, so the default is looked
  // up at reading time, not copied when the session opens.
  EXPECT_EQ(cvtest::await(impl.sessionGetScrollStyle(b.id)), QStringLiteral("scrollbar"));
  cvtest::await(impl.mainSetUserDefaultOption(QStringLiteral("scroll_style"), QString()));
}

TEST_F(SessionVideoSimTest, PeerReportsItsFeaturesCodecsResolutionsAndNativeSizes) {
  // The peer is described before the session opens, so that its first peer_info already carries
  // these values. The codecs text is not JSON and must come back unchanged.
  ASSERT_TRUE(sim({{"cmd", "peer"},
                   {"peer", "video-c"},
                   {"displays", {{1920, 1080}}},
                   {"features", {{"privacy_mode", true}}},
                   {"platform_additions", {{"is_wayland", true}, {"has_file_clipboard", true}}},
                   {"codecs", "not json"},
                   {"resolutions", {{1920, 1080}, {1280, 720}}}})
                  .value("ok", false));
  Session &s = open(QStringLiteral("video-c"));
  ASSERT_TRUE(waitFor(s, "peer_info"));
  const json info = lastPeerInfo(s);
  EXPECT_EQ(field(info, "features"), (json{{"privacy_mode", true}}));
  EXPECT_EQ(field(info, "platform_additions")["is_wayland"], true);
  EXPECT_EQ(field(info, "resolutions")["resolutions"].size(), 2u);
  EXPECT_EQ(cvtest::await(impl.sessionAlternativeCodecs(s.id)), QStringLiteral("not json"));

  // A resolution change keeps the display's native size.
  cvtest::await(impl.sessionChangeResolution(s.id, 0, 1280, 720));
  ASSERT_TRUE(waitFor(s, "switch_display"));
  // Refers into s.events, so it holds only until another event is appended; the checks on it come
  // before anything spins the event loop again. The sizes here are strings, unlike the numbers in
  // a peer_info display.
  const json &sw = *s.first("switch_display");
  EXPECT_EQ(sw["width"], "1280");
  EXPECT_EQ(sw["original_width"], "1920");
  EXPECT_EQ(sw["original_height"], "1080");

  // Each command has a single malformed value: text or a list where an object belongs, a number
  // for the codecs text, a width of zero, and a flat list instead of width and height pairs.
  const json bad[] = {
      {{"cmd", "peer"}, {"peer", "x"}, {"features", "privacy"}},
      {{"cmd", "peer"}, {"peer", "x"}, {"platform_additions", {1, 2}}},
      {{"cmd", "peer"}, {"peer", "x"}, {"codecs", 3}},
      {{"cmd", "peer"}, {"peer", "x"}, {"resolutions", {{0, 720}}}},
      {{"cmd", "peer"}, {"peer", "x"}, {"resolutions", {1280, 720}}},
  };
  // The fallback is true, so an answer lacking "ok" fails here instead of passing for a refusal.
  for (const auto &command : bad) EXPECT_FALSE(sim(command).value("ok", true)) << command.dump();
}

TEST_F(SessionVideoSimTest, PrivacyModeIsKeptReportedAndGreysThePicture) {
  Session &s = open(QStringLiteral("video-privacy"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));
  // Compares the first three bytes of one pixel with each other, so channel order does not matter.
  // Row 540, column 1700 of a 1920-wide picture starts at byte (1920 * 540 + 1700) * 4 = 4154000.
  // A null picture counts as not grey.
  const auto pixelIsGrey = [&] {
    const uint8_t *px = rgba(s, 0);
    if (!px) return false;
    const uint8_t *p = px + (1920 * 540 + 1700) * 4;  // right of the moving bar's first passes
    return p[0] == p[1] && p[1] == p[2];
  };
  EXPECT_FALSE(pixelIsGrey());

  cvtest::await(impl.sessionTogglePrivacyMode(s.id, QStringLiteral("privacy_mode_impl_exclude_from_capture"), true));
  ASSERT_TRUE(waitFor(s, "update_privacy_mode"));
  EXPECT_TRUE(impl.sessionGetToggleOptionSync(s.id, QStringLiteral("privacy-mode")));
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(s.id, QStringLiteral("privacy-mode-impl-key"))),
            QStringLiteral("privacy_mode_impl_exclude_from_capture"));
  // The next frames are grey.
  bool grey = false;
  // A frame drawn before the switch may still arrive first, so up to six are tried. Each is asked
  // for with sessionNextRgba, and n is read before asking so that a quick delivery still counts as
  // growth.
  for (int i = 0; i < 6 && !grey; ++i) {
    const size_t n = s.frames.size();
    impl.sessionNextRgba(s.id, 0);
    ASSERT_TRUE(cvtest::waitUntil([&] { return s.frames.size() > n; }));
    grey = pixelIsGrey();
  }
  EXPECT_TRUE(grey);

  // waitFor searches the whole list, so the update_privacy_mode from switching on would satisfy
  // the next wait at once if it were left there.
  s.events.clear();
  cvtest::await(impl.sessionToggleOption(s.id, QStringLiteral("privacy-mode")));
  ASSERT_TRUE(waitFor(s, "update_privacy_mode"));
  EXPECT_FALSE(impl.sessionGetToggleOptionSync(s.id, QStringLiteral("privacy-mode")));
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(s.id, QStringLiteral("privacy-mode-impl-key"))), std::nullopt);
}

TEST_F(SessionVideoSimTest, VirtualDisplaysArePluggedByTheDriverThePeerNames) {
  // One toggle and what the peer_info after it must show: `displays` counts the physical display
  // too, and `addition` is the driver's own entry in platform_additions.
  struct Step {
    int index;
    bool on;
    size_t displays;
    json addition;
  };
  // The first driver reports the list of plugged indices, the second only how many there are. From
  // one physical display, plugging in 2 and then 4 gives three displays and [2, 4]; unplugging 2
  // leaves [4]. For the second, two plugs at index 0 give a count of 2. Index -1 with `on` false
  // unplugs all of them in both.
  const struct {
    const char *peer;
    const char *driver;
    const char *key;
    std::vector<Step> steps;
  } cases[] = {
      {"video-own", "corvane_idd", "corvane_virtual_displays",
       {{2, true, 2, {2}}, {4, true, 3, {2, 4}}, {2, true, 3, {2, 4}}, {2, false, 2, {4}}, {-1, false, 1, json::array()}}},
      {"video-third", "thirdparty_idd", "thirdparty_virtual_displays",
       {{0, true, 2, 1}, {0, true, 3, 2}, {0, false, 2, 1}, {-1, false, 1, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.peer);
    ASSERT_TRUE(sim({{"cmd", "peer"},
                     {"peer", c.peer},
                     {"displays", {{1920, 1080}}},
                     {"platform", "Windows"},
                     {"platform_additions", {{"idd_impl", c.driver}, {"is_installed", true}}}})
                    .value("ok", false));
    Session &s = open(QString::fromLatin1(c.peer));
    ASSERT_TRUE(waitFor(s, "peer_info"));
    for (const auto &step : c.steps) {
      SCOPED_TRACE(step.index);
      const size_t before = countOf(s, "peer_info");
      cvtest::await(impl.sessionToggleVirtualDisplay(s.id, step.index, step.on));
      // Only the third step of the first case matches: its first step also plugs in index 2 but
      // expects two displays.
      if (step.index == 2 && step.on && step.displays == 3) {
        // Plugging in one that is plugged in already changes nothing.
        EXPECT_TRUE(staysFalse([&] { return countOf(s, "peer_info") > before; }, 200));
        continue;
      }
      ASSERT_TRUE(cvtest::waitUntil([&] { return countOf(s, "peer_info") > before; }));
      const json info = lastPeerInfo(s);
      const json displays = field(info, "displays");
      ASSERT_EQ(displays.size(), step.displays);
      // A virtual display comes last in the list and has no native size, reported as 0.
      if (step.displays > 1) {
        EXPECT_EQ(displays.back()["original_width"], 0);
      }
      EXPECT_EQ(field(info, "platform_additions")[c.key], step.addition);
    }
  }
  // The third-party driver stops at four.
  Session &s = *sessions.back();
  // The steps above ended with none plugged in, so five requests leave four virtual displays
  // beside the physical one, five in all. The wait can end on the fourth display's report; the 200
  // ms check after it watches for a late sixth display.
  for (int i = 0; i < 5; ++i) cvtest::await(impl.sessionToggleVirtualDisplay(s.id, 0, true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return field(lastPeerInfo(s), "platform_additions")["thirdparty_virtual_displays"] == 4; }));
  EXPECT_TRUE(staysFalse([&] { return field(lastPeerInfo(s), "displays").size() > 5; }, 200));
}

// A camera session shows the peer's cameras (one 1280 x 720 unless the peer says otherwise), in a
// pattern of its own; its peer records no input; every session has a connection token of its own.
TEST_F(SessionVideoSimTest, ACameraSessionShowsTheCamerasAndTakesNoInput) {
  struct Row {
    const char *name;
    json cameras;  // null: not given
    bool ok;
    std::vector<std::pair<int, int>> shown;
  };
  const std::vector<Row> rows{
      {"default camera", json(), true, {{1280, 720}}},
      {"two cameras", json::array({json::array({640, 480}), json::array({320, 240})}), true, {{640, 480}, {320, 240}}},
      {"zero width refused", json::array({json::array({0, 480})}), false, {}},
      {"not a pair refused", json::array({"x"}), false, {}},
      {"empty list refused", json::array(), false, {}},
      {"not a list refused", json("640x480"), false, {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // The 800 x 600 display matches no expected camera size, so a session that showed displays
    // instead of cameras would fail the size checks.
    json cmd{{"cmd", "peer"}, {"peer", "cam-peer"}, {"displays", json::array({json::array({800, 600})})}};
    if (!r.cameras.is_null()) cmd["cameras"] = r.cameras;
    EXPECT_EQ(sim(cmd)["ok"], r.ok);
    if (!r.ok) continue;
    // Built by hand because open() passes false for the fourth argument of sessionAddSync, which
    // is true here for a camera session.
    auto s = std::make_unique<Session>();
    s->id = QUuid::createUuid();
    s->peer = QStringLiteral("cam-peer");
    ASSERT_EQ(impl.sessionAddSync(s->id, s->peer, false, true, false, false, false, QString(), false, QString(), false,
                                  std::nullopt),
              QString());
    attach(*s, impl.sessionStart(s->id, s->peer));
    sessions.push_back(std::move(s));
    Session &cam = *sessions.back();
    ASSERT_TRUE(waitFor(cam, "peer_info"));
    const json displays = field(lastPeerInfo(cam), "displays");
    ASSERT_EQ(displays.size(), r.shown.size());
    for (size_t i = 0; i < r.shown.size(); ++i) {
      EXPECT_EQ(displays[i]["width"], r.shown[i].first);
      EXPECT_EQ(displays[i]["height"], r.shown[i].second);
    }
    // The first camera's pattern: colour bars, the leftmost grey, the next yellow.
    ASSERT_TRUE(cvtest::waitUntil([&] { return cam.framesOf(0) > 0; }));
    const uint8_t *px = rgba(cam, 0);
    ASSERT_NE(px, nullptr);
    const int w = r.shown[0].first;
    // Column 4 of the row 40 above the middle, inside the leftmost bar. For 1280 x 720 that is row
    // 320, byte (320 * 1280 + 4) * 4 = 1638416; for 640 x 480 it is row 200, byte 512016.
    const uint8_t *grey = px + (static_cast<size_t>(r.shown[0].second) / 2 - 40) * w * 4 + 4 * 4;
    EXPECT_EQ(grey[0], 192);
    EXPECT_EQ(grey[1], 192);
    EXPECT_EQ(grey[2], 192);

    // Input for the camera session is not recorded by its peer.
    cvtest::await(impl.sessionSendMouse(cam.id, QStringLiteral(R"({"buttons":"left","type":"down","x":"0","y":"0"})")));
    cvtest::await(impl.sessionHandleUiKeyEvent(cam.id, QStringLiteral("a"), 4, 0, true));
    const json input = sim({{"cmd", "input"}, {"session_id", cam.idText()}});
    EXPECT_EQ(input.value("mouse_message_count", 0), 0) << input.dump();
    EXPECT_EQ(input.value("key_event_count", 0), 0) << input.dump();
    // Ends this session before the next row redefines the same peer. The object stays in
    // `sessions`, and TearDown skips it once `done` is set.
    close(cam);
  }

  // Tokens: one per session, 32 hex digits, never the same for two sessions.
  Session &a = open(QStringLiteral("token-a"));
  Session &b = open(QStringLiteral("token-b"));
  const std::optional<QString> ta = impl.sessionGetConnToken(a.id), tb = impl.sessionGetConnToken(b.id);
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(ta->size(), 32);
  EXPECT_NE(*ta, *tb);
  // Asking again gives the same token, so it is not made afresh for each call; an id that belongs
  // to no session has none.
  EXPECT_EQ(impl.sessionGetConnToken(a.id), ta);
  EXPECT_EQ(impl.sessionGetConnToken(QUuid::createUuid()), std::nullopt);
}
