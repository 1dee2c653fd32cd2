// The stand-in's description of the local machine: what the media, display and input-device
// operations answer, the "local" control command that changes it, and what the program stores.
#include "sim_fixture.h"

using namespace simtest;

namespace {

// Adds nothing to SimTest; it only gives these tests a suite name of their own.
class LocalMachineSimTest : public SimTest {};

}  // namespace

TEST_F(LocalMachineSimTest, AnswersFollowTheDescribedMachineUntilReset) {
  // Defaults: one 1920x1080 display, which is the main one, two input sources, no privacy mode.
  EXPECT_EQ(impl.mainGetDisplays(), QStringLiteral(R"([{"h":1080,"w":1920,"x":0,"y":0}])"));
  // The answer is compared as text, so this also fixes the key order ("h" before "w") and the
  // absence of spaces.
  EXPECT_EQ(impl.mainGetMainDisplay(), QStringLiteral(R"({"h":1080,"w":1920})"));
  EXPECT_EQ(impl.mainSupportedPrivacyModeImpls(), QStringLiteral("[]"));
  EXPECT_EQ(impl.mainDefaultPrivacyModeImpl(), QString());
  EXPECT_TRUE(impl.mainSupportedInputSource().contains(QStringLiteral("Input source 2")));
  EXPECT_FALSE(impl.mainHasGpuTextureRender());
  EXPECT_TRUE(impl.mainHasFileClipboard());

  // A display is given as x, y, width, height. The privacy list spells out json::array because a
  // plain brace list of pairs that start with a string would become a JSON object instead of a
  // list of pairs.
  const json answer = sim({{"cmd", "local"},
                           {"displays", {{0, 0, 2560, 1440}, {2560, -200, 1080, 1920}}},
                           {"main", nullptr},
                           {"wayland", true},
                           {"privacy_impls", json::array({json::array({"privacy_mode_impl_mag", "Privacy mode 1"}), json::array({"b", "Two"})})},
                           {"hwdecodings", {{"h264", true}}},
                           {"input_sources", "not json"},
                           {"file_clipboard", false},
                           {"sound_inputs", {"Mic A", "Mic B"}},
                           {"loopback", true}});
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_EQ(answer["wayland"], true);

  // Parsed before comparing, so the key order does not matter here.
  const json displays = json::parse(impl.mainGetDisplays().toStdString());
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[1], (json{{"x", 2560}, {"y", -200}, {"w", 1080}, {"h", 1920}}));
  // A null "main" means there is no main display, which is answered as an empty string and not as
  // an empty object.
  EXPECT_EQ(impl.mainGetMainDisplay(), QString());
  EXPECT_TRUE(impl.mainCurrentIsWayland());
  // The default is the key of the first pair in privacy_impls.
  EXPECT_EQ(impl.mainDefaultPrivacyModeImpl(), QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_EQ(impl.mainSupportedHwdecodings(), QStringLiteral(R"({"h264":true})"));
  // The text comes back unchanged although it is not JSON, so a test can hand the program a
  // malformed answer.
  EXPECT_EQ(impl.mainSupportedInputSource(), QStringLiteral("not json"));
  EXPECT_FALSE(impl.mainHasFileClipboard());
  EXPECT_EQ(cvtest::await(impl.mainGetSoundInputs()), (QStringList{QStringLiteral("Mic A"), QStringLiteral("Mic B")}));
  EXPECT_TRUE(impl.mainAudioSupportLoopback());

  // A later command changes only what it names.
  ASSERT_TRUE(sim({{"cmd", "local"}, {"main", {1280, 720}}}).value("ok", false));
  // "main" is given as width, height: {1280, 720} comes back as w 1280 and h 720. The two displays
  // from the first command must still be there.
  EXPECT_EQ(impl.mainGetMainDisplay(), QStringLiteral(R"({"h":720,"w":1280})"));
  EXPECT_EQ(json::parse(impl.mainGetDisplays().toStdString()).size(), 2u);

  sim({{"cmd", "reset"}});
  EXPECT_EQ(impl.mainGetMainDisplay(), QStringLiteral(R"({"h":1080,"w":1920})"));
  EXPECT_EQ(impl.mainSupportedPrivacyModeImpls(), QStringLiteral("[]"));
  EXPECT_FALSE(impl.mainAudioSupportLoopback());
}

TEST_F(LocalMachineSimTest, MalformedCommandsAreRefusedAndChangeNothing) {
  // Each command has one fault: a zero width, three numbers for a display, text in place of a
  // list, a main size with one number or with 99999, and values of the wrong type for the
  // remaining fields.
  const json bad[] = {
      {{"cmd", "local"}, {"displays", {{0, 0, 0, 1080}}}},
      {{"cmd", "local"}, {"displays", {{0, 0, 1920}}}},
      {{"cmd", "local"}, {"displays", "[[0,0,1,1]]"}},
      {{"cmd", "local"}, {"main", {1920}}},
      {{"cmd", "local"}, {"main", {1920, 99999}}},
      {{"cmd", "local"}, {"wayland", "yes"}},
      {{"cmd", "local"}, {"privacy_impls", 3}},
      {{"cmd", "local"}, {"loopback", "on"}},
      {{"cmd", "local"}, {"sound_inputs", {1, 2}}},
      {{"cmd", "local"}, {"file_clipboard", 1}},
  };
  for (const auto &command : bad) {
    SCOPED_TRACE(command.dump());
    const json answer = sim(command);
    // The default of true makes an answer without "ok" fail as well.
    EXPECT_FALSE(answer.value("ok", true));
    EXPECT_TRUE(answer.contains("error"));
  }
  // Checked once after all the commands: one that was refused but still partly applied would show
  // up here as a changed default.
  EXPECT_EQ(impl.mainGetMainDisplay(), QStringLiteral(R"({"h":1080,"w":1920})"));
  EXPECT_EQ(json::parse(impl.mainGetDisplays().toStdString()).size(), 1u);
  EXPECT_TRUE(cvtest::await(impl.mainGetSoundInputs()).isEmpty());
}

TEST_F(LocalMachineSimTest, ChoicesOfTheProgramAreKeptAndTheCursorAlwaysObeys) {
  EXPECT_EQ(impl.getLocalKbLayoutType(), QString());
  cvtest::await(impl.setLocalKbLayoutType(QStringLiteral("Not ISO")));
  EXPECT_EQ(impl.getLocalKbLayoutType(), QStringLiteral("Not ISO"));
  // The layout is also visible among the local options, under the key "kb-layout-type".
  EXPECT_EQ(sim({{"cmd", "options"}})["local"].value("kb-layout-type", ""), "Not ISO");

  cvtest::await(impl.setVoiceCallInputDevice(false, QStringLiteral("Mic B")));
  EXPECT_EQ(cvtest::await(impl.getVoiceCallInputDevice(false)), QStringLiteral("Mic B"));
  // The flag selects one of two separate values: writing the one for false leaves the one for true
  // empty.
  EXPECT_EQ(cvtest::await(impl.getVoiceCallInputDevice(true)), QString());

  Session &s = open(QStringLiteral("123450001"));
  // Set through a session, but read back without one.
  cvtest::await(impl.mainSetInputSource(s.id, QStringLiteral("Input source 1")));
  EXPECT_EQ(impl.mainGetInputSource(), QStringLiteral("Input source 1"));

  // The numbers are the left, top, right and bottom edges, not a position and a size: 300 is the
  // right edge, not the width.
  EXPECT_TRUE(impl.mainClipCursor(10, 20, 300, 400, true));
  EXPECT_TRUE(impl.mainSetCursorPosition(150, 160));
  const json cursor = sim({{"cmd", "os_cursor"}});
  EXPECT_EQ(cursor["clip"], (json{{"left", 10}, {"top", 20}, {"right", 300}, {"bottom", 400}, {"enable", true}}));
  EXPECT_EQ(cursor["position"], (json{{"x", 150}, {"y", 160}}));
  // Both choices are put back to empty because they are stored; this test itself starts by
  // expecting an empty layout.
  cvtest::await(impl.setLocalKbLayoutType(QString()));
  cvtest::await(impl.setVoiceCallInputDevice(false, QString()));
}
