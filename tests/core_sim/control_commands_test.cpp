// The stand-in's control commands beyond the peers: checked scripted answers, frame and texture
// notices sent from outside, the frames a session holds, and the relay marker of an id.
#include <QElapsedTimer>
#include <filesystem>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// The tests drive the simulated core from two sides: `sim` sends a JSON command as an outside
// controller would, and `impl` makes the calls the application makes. A typical test checks the
// command's own reply first and then its effect, seen in a later `impl` answer or in the frames
// and textures a session has recorded. Core state such as scripted answers, build switches and
// peer requests outlives a single command, so the order of steps matters and several tests put a
// setting back or send "reset". `sessionEntry` asks for the session list anew on each call, so two
// calls around an action show its effect.
class ControlCommandsTest : public SimTest {
 protected:
  json sessionEntry(const Session &s) {
    const json listed = sim({{"cmd", "sessions"}});
    for (const json &entry : listed["sessions"])
      if (entry["session_id"] == s.idText()) return entry;
    // A fatal assertion cannot be used in a function that returns a value, so this records the
    // failure and goes on. The null value returned next makes the caller's comparison with an
    // array fail too, instead of throwing.
    ADD_FAILURE() << "no session " << s.idText() << " in " << listed.dump();
    return json();
  }
};

}  // namespace

TEST_F(ControlCommandsTest, AScriptedAnswerIsCheckedWhenItIsScriptedAndARefusedOneKeepsNothing) {
  struct Case {
    // Printed through SCOPED_TRACE, so a failing row can be told from its neighbours.
    const char *name;
    std::string op;
    json answer;
    std::string error;  // "" = accepted
  };
  // Error texts name the place of the bad value by its path. In the raw list of 0 and an object,
  // the object is at index 1, hence "raw[1].$i64". The delay rows sit just outside the allowed
  // range, -1 and 60001 for 0 to 60000. The single accepted row carries "once", so it serves
  // exactly one call, which the checks after the loop rely on.
  const Case cases[] = {
      {"error code as a number", "main_get_option", {{"error", {{"code", 5}, {"message", "m"}}}},
       "error.code must be a text"},
      {"error message as a list", "main_get_option", {{"error", {{"message", json::array()}}}},
       "error.message must be a text"},
      {"error that is a text", "main_get_option", {{"error", "broken"}}, "error must be an object"},
      {"answer that is not an object", "main_get_option", json::array({1}), "an answer is a JSON object"},
      {"once that is not a flag", "main_get_option", {{"value", "v"}, {"once", "yes"}}, "once must be true or false"},
      {"end that is not a flag", "start_global_event_stream", {{"items", json::array()}, {"end", 1}},
       "end must be true or false"},
      {"items that are not a list", "start_global_event_stream", {{"items", "x"}}, "items must be a list"},
      {"raw kind that is not a number", "main_get_option", {{"raw", {{"$kind", "x"}}}},
       "raw.$kind must be a 32-bit integer"},
      {"raw 64-bit value that is a text", "main_get_option", {{"raw", json::array({0, {{"$i64", "1"}}})}},
       "raw[1].$i64 must be a 64-bit integer"},
      {"int list holding a text", "session_get_custom_image_quality", {{"value", json::array({1, "a"})}},
       "value.$i32list must hold 32-bit integers"},
      {"unknown operation", "no_such_operation", {{"value", 1}}, "unknown operation: no_such_operation"},
      {"delay that is a text", "main_get_option", {{"value", "v"}, {"delay_ms", "100"}},
       "delay_ms must be a whole number of milliseconds from 0 to 60000"},
      {"negative delay", "main_get_option", {{"value", "v"}, {"delay_ms", -1}},
       "delay_ms must be a whole number of milliseconds from 0 to 60000"},
      {"delay beyond a minute", "main_get_option", {{"value", "v"}, {"delay_ms", 60001}},
       "delay_ms must be a whole number of milliseconds from 0 to 60000"},
      {"error with text fields", "main_get_option", {{"error", {{"code", "E"}, {"message", "down"}}}, {"once", true}},
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const json answer = sim({{"cmd", "script"}, {"op", c.op}, {"answer", c.answer}});
    // An empty expected error stands for acceptance, so one table covers both outcomes.
    EXPECT_EQ(answer["ok"], c.error.empty());
    if (!c.error.empty()) {
      // Reading with a default makes a reply without an "error" field a failed comparison instead
      // of an exception.
      EXPECT_EQ(answer.value("error", std::string()), c.error);
    }
  }
  // Only the accepted answer was queued: the call fails with it, cleanly, and the next one is the
  // core's own answer again.
  EXPECT_THROW(cvtest::await(impl.mainGetOption(QStringLiteral("theme"))), CoreCallError);
  // Had any refused row for this operation been queued as well, it could surface here in place of
  // the core's own answer.
  EXPECT_NO_THROW(cvtest::await(impl.mainGetOption(QStringLiteral("theme"))));

  // The export that tests use refuses the same way and keeps nothing.
  core().script("main_get_option_sync", {{"error", {{"code", 7}}}});
  // The number 7 as a code breaks the same rule as the first row of the table, this time for a
  // synchronous operation.
  EXPECT_NO_THROW(impl.mainGetOptionSync(QStringLiteral("theme")));
}

// A scripted answer can come late, as from a slow core: an asynchronous one is posted after the
// delay (answers asked later without a delay overtake it), a synchronous call waits it out.
TEST_F(ControlCommandsTest, AScriptedAnswerCanBeDelayed) {
  // "once" limits the scripted answer to the first call, so the second one gets the core's own
  // answer with no delay.
  ASSERT_TRUE(sim({{"cmd", "script"}, {"op", "main_get_option"}, {"answer", {{"value", "slow"}, {"delay_ms", 400}, {"once", true}}}})["ok"]);
  QElapsedTimer clock;
  clock.start();
  // Both calls are made before either is awaited, and the slow one must come first because it is
  // the one that takes the scripted answer.
  QFuture<QString> slow = impl.mainGetOption(QStringLiteral("theme"));
  QFuture<QString> quick = impl.mainGetOption(QStringLiteral("theme"));
  EXPECT_NE(cvtest::await(quick), QStringLiteral("slow"));
  // This has to be checked before `slow` is awaited, since only then does it show that the second
  // answer overtook the first.
  EXPECT_FALSE(slow.isFinished()) << "the delayed answer came before the one asked after it";
  EXPECT_EQ(cvtest::await(slow), QStringLiteral("slow"));
  // The clock was started before the call, so the elapsed time cannot be shorter than the delay if
  // the delay was kept.
  EXPECT_GE(clock.elapsed(), 400);

  ASSERT_TRUE(sim({{"cmd", "script"}, {"op", "main_get_option_sync"}, {"answer", {{"value", "late"}, {"delay_ms", 300}, {"once", true}}}})["ok"]);
  // Without the restart the 400 ms already measured would satisfy the 300 ms check below, whatever
  // the synchronous call did.
  clock.restart();
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("theme")), QStringLiteral("late"));
  EXPECT_GE(clock.elapsed(), 300);
}

TEST_F(ControlCommandsTest, FrameAndTextureNoticesFromOutsideAndTheFramesASessionHolds) {
  Session &s = open(QStringLiteral("notices"));
  // A frame must have arrived before the pause, or there would be nothing held to look at.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.frames.empty(); }));
  ASSERT_TRUE(sim({{"cmd", "pause"}, {"session_id", s.idText()}})["ok"]);
  // The first frame waits for the release; nothing else is held.
  EXPECT_EQ(sessionEntry(s)["held_frames"], json::array({0}));
  // Releases display 0, the only entry in the held list, which is why the list is empty on the
  // next look.
  impl.sessionNextRgba(s.id, 0);
  EXPECT_EQ(sessionEntry(s)["held_frames"], json::array());

  // Counted while the session is paused, so the wait below can ask for exactly one frame more, the
  // one from the notice.
  const size_t frames = s.frames.size();
  ASSERT_TRUE(sim({{"cmd", "frame_notice"}, {"session_id", s.idText()}, {"display", 1}})["ok"]);
  ASSERT_TRUE(sim({{"cmd", "texture_notice"}, {"session_id", s.idText()}, {"display", 0}})["ok"]);
  ASSERT_TRUE(sim({{"cmd", "texture_notice"}, {"session_id", s.idText()}, {"display", 1}, {"gpu", true}})["ok"]);
  // The replies only say that the notices were accepted; their arrival at the session is waited
  // for separately.
  ASSERT_TRUE(cvtest::waitUntil([&] { return s.frames.size() == frames + 1 && s.textures.size() == 2; }));
  EXPECT_EQ(s.frames.back(), 1);
  // Each pair is the display index and the GPU flag. The first command left "gpu" out, and that
  // reads as false.
  EXPECT_EQ(s.textures, (std::vector<std::pair<int64_t, bool>>{{0, false}, {1, true}}));

  struct Case {
    json command;
    std::string error;
  };
  // A missing index, a negative one and a number given as text all get the same message. The first
  // row has a valid display, so its refusal can only come from the unknown session.
  const Case bad[] = {
      {{{"cmd", "frame_notice"}, {"session_id", "nobody"}, {"display", 0}}, "no session stream nobody"},
      {{{"cmd", "frame_notice"}, {"session_id", s.idText()}}, "display must be a display index"},
      {{{"cmd", "texture_notice"}, {"session_id", s.idText()}, {"display", -1}}, "display must be a display index"},
      {{{"cmd", "texture_notice"}, {"session_id", s.idText()}, {"display", "0"}}, "display must be a display index"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.command.dump());
    const json answer = sim(c.command);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer.value("error", std::string()), c.error);
  }
}

TEST_F(ControlCommandsTest, ATrailingRelayMarkerIsStrippedSoTheAnswerForcesTheRelay) {
  // Only a "/r" at the very end, with an id before it, is removed: "123456789/r" becomes
  // "123456789". In "abc/r@host" the marker is not at the end, and a bare "/r" has no id before
  // it, so both come back unchanged.
  const std::pair<const char *, const char *> cases[] = {
      {"123456789/r", "123456789"}, {"123456789", "123456789"}, {"abc/r@host", "abc/r@host"}, {"/r", "/r"}, {"", ""}};
  for (const auto &[sent, answered] : cases) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(cvtest::await(impl.mainHandleRelayId(QString::fromUtf8(sent))), QString::fromUtf8(answered));
  }
}

TEST_F(ControlCommandsTest, AnOptionThatCannotBeWrittenIsAnsweredAsAFailure) {
  // A store file that cannot be read (a folder in its place) refuses every write to it.
  const std::string file = Paths::get().config + "/options/local_ui.json";
  // Creates a folder under the file's own name, along with any missing parent folders.
  std::filesystem::create_directories(file);
  // Both commands must run while the folder is in place. Their replies are kept and checked only
  // after it has been removed.
  const json answers[] = {
      sim({{"cmd", "set_option"}, {"store", "local_ui"}, {"key", "k"}, {"value", "v"}}),
      sim({{"cmd", "option"}, {"store", "local_ui"}, {"key", "k"}, {"value", nullptr}}),
  };
  // Clears the way for the write at the end, which has to succeed.
  std::filesystem::remove_all(file);
  for (const json &a : answers) {
    // The default is true, so a reply lacking "ok" counts as a failure of the test and not as a
    // refusal.
    EXPECT_EQ(a.value("ok", true), false) << a.dump();
    EXPECT_FALSE(a.value("error", std::string()).empty()) << a.dump();
  }
  // The control still answers afterwards.
  EXPECT_EQ(sim({{"cmd", "set_option"}, {"store", "local_ui"}, {"key", "k"}, {"value", "v"}})["ok"], true);
}

TEST_F(ControlCommandsTest, BuildAndWaylandTokenCommandsChangeWhatTheCoreAnswers) {
  ASSERT_EQ(sim({{"cmd", "build"}, {"switch", "is_incoming_only"}, {"on", true}})["ok"], true);
  EXPECT_TRUE(impl.isIncomingOnly());
  // Switched off again so that the check after the refused commands starts from a known false.
  ASSERT_EQ(sim({{"cmd", "build"}, {"switch", "is_incoming_only"}, {"on", false}})["ok"], true);
  EXPECT_FALSE(impl.isIncomingOnly());
  ASSERT_EQ(sim({{"cmd", "build"}, {"buildin", "hide-general-settings"}, {"value", "Y"}})["ok"], true);
  EXPECT_EQ(impl.mainGetBuildinOption(QStringLiteral("hide-general-settings")), QStringLiteral("Y"));
  ASSERT_EQ(sim({{"cmd", "build"}, {"buildin", "hide-general-settings"}, {"value", ""}})["ok"], true);
  ASSERT_EQ(sim({{"cmd", "build"}, {"fixed", "theme"}, {"on", true}})["ok"], true);
  EXPECT_TRUE(impl.mainIsOptionFixed(QStringLiteral("theme")));
  ASSERT_EQ(sim({{"cmd", "build"}, {"fixed", "theme"}, {"on", false}})["ok"], true);
  EXPECT_FALSE(impl.mainIsOptionFixed(QStringLiteral("theme")));
  ASSERT_EQ(sim({{"cmd", "build"}, {"installed", true}})["ok"], true);
  EXPECT_TRUE(impl.mainIsInstalled());
  ASSERT_EQ(sim({{"cmd", "build"}, {"installed", false}})["ok"], true);
  EXPECT_FALSE(impl.mainIsInstalled());

  // The rows cover an unknown switch name, values of the wrong type, a target without its value,
  // and a build command that names no target at all.
  const json refused[] = {
      {{"cmd", "build"}, {"switch", "is_everything"}, {"on", true}},
      {{"cmd", "build"}, {"switch", "is_incoming_only"}, {"on", "yes"}},
      {{"cmd", "build"}, {"buildin", "hide-general-settings"}},
      {{"cmd", "build"}, {"fixed", "theme"}},
      {{"cmd", "build"}, {"installed", "Y"}},
      {{"cmd", "build"}},
      {{"cmd", "wayland_token"}, {"value", 5}},
      {{"cmd", "local"}, {"remove_wallpaper", "Y"}},
  };
  for (const json &c : refused) {
    const json a = sim(c);
    EXPECT_EQ(a.value("ok", true), false) << c.dump() << " -> " << a.dump();
  }
  // One refused row tried to set this switch to "yes"; it must still be off, so a refusal changes
  // nothing.
  EXPECT_FALSE(impl.isIncomingOnly());

  // The answer says whether a token is stored, never the token.
  const json stored = sim({{"cmd", "wayland_token"}, {"value", "restore-secret"}});
  // Comparing the whole object also catches an unexpected extra field, not just wrong values in
  // these two.
  EXPECT_EQ(stored, (json{{"ok", true}, {"stored", true}}));
  EXPECT_EQ(stored.dump().find("restore-secret"), std::string::npos);
  // Reading the token back through the core shows that it was really stored, although the reply
  // leaves it out.
  EXPECT_EQ(cvtest::await(impl.mainHandleWaylandScreencastRestoreToken(QStringLiteral("wayland-restore-token"),
                                                                     QStringLiteral("get"))),
            QStringLiteral("restore-secret"));
  EXPECT_EQ(sim({{"cmd", "wayland_token"}, {"value", ""}}), (json{{"ok", true}, {"stored", false}}));

  // Wallpaper removal is supported only when the machine says so.
  EXPECT_FALSE(cvtest::await(impl.mainSupportRemoveWallpaper()));
  ASSERT_EQ(sim({{"cmd", "local"}, {"remove_wallpaper", true}})["ok"], true);
  EXPECT_TRUE(cvtest::await(impl.mainSupportRemoveWallpaper()));
  // The reset must undo the wallpaper setting made just above, as the next call shows.
  ASSERT_EQ(sim({{"cmd", "reset"}})["ok"], true);
  EXPECT_FALSE(cvtest::await(impl.mainSupportRemoveWallpaper()));
}

TEST_F(ControlCommandsTest, AcceptedRemoteClientsCountAsIncomingVideoInTheConnectionStatus) {
  auto videoCount = [&] {
    const json status = json::parse(cvtest::await(impl.mainGetConnectStatus()).toStdString());
    // The default of -1 keeps a missing counter from passing as zero.
    return status.value("video_conn_count", -1);
  };
  EXPECT_EQ(videoCount(), 0);
  // The reply is kept because its "conn_id" is needed to disconnect this client later.
  const json remote = sim({{"cmd", "client_connect"}, {"peer", "111222333"}});
  sim({{"cmd", "client_connect"}, {"peer", "444555666"}, {"kind", "file"}});
  sim({{"cmd", "client_connect"}, {"peer", "777888999"}, {"authorized", false}});
  EXPECT_EQ(videoCount(), 1);  // files and a client still waiting are no video
  // Removes the one client that counted, so the number falls from 1 to 0 while the other two have
  // not been disconnected.
  sim({{"cmd", "client_disconnect"}, {"conn_id", remote["conn_id"]}});
  EXPECT_EQ(videoCount(), 0);
  sim({{"cmd", "reset"}});
}

TEST_F(ControlCommandsTest, PeerActionsListTheShortcutAndWakeRequestsUntilAReset) {
  // Starts from an empty list whatever was requested earlier, since the full list is compared
  // below.
  sim({{"cmd", "reset"}});
  EXPECT_EQ(sim({{"cmd", "peer_actions"}})["requests"], json::array());
  cvtest::await(impl.mainCreateShortcut(QStringLiteral("123456789")));
  cvtest::await(impl.mainWol(QStringLiteral("987")));
  cvtest::await(impl.mainCreateShortcut(QStringLiteral("a b")));
  const json listed = sim({{"cmd", "peer_actions"}});
  EXPECT_EQ(listed["ok"], true);
  // Array order counts in this comparison, so the requests must be listed as they were made, with
  // the two kinds mixed. The id with a space must come back unchanged.
  EXPECT_EQ(listed["requests"], json::parse(R"([{"op":"main_create_shortcut","id":"123456789"},
                                                {"op":"main_wol","id":"987"},
                                                {"op":"main_create_shortcut","id":"a b"}])"));
  sim({{"cmd", "reset"}});
  EXPECT_EQ(sim({{"cmd", "peer_actions"}})["requests"], json::array());
}
