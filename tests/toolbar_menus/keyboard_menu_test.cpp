// The keyboard menu's logic: the keyboard modes offered, the input sources, the toggles and the
// view-mode switches.
#include "common/widgets/toolbar_keyboard.h"
#include "models/input_model.h"
#include "common/state_model.h"
#include "toolbar_fixture.h"

using namespace toolbartest;

namespace {

// Checks the functions that build the keyboard menu from the session's state: peer platform and
// version, permissions, view mode and the core's answers. The rows are snapshots with a value and
// a callback, so tests rebuild them after each change of state. An empty callback stands for a
// disabled row. Pressing a row means calling its callback, then waiting for the core call or model
// change it causes.
const QString kKeyboardPeer = QStringLiteral("keyboard-peer");

class KeyboardMenuTest : public ToolbarSessionTest {
 protected:
  KeyboardMenuTest() : ToolbarSessionTest(kKeyboardPeer) {}
  // Builds the toggles anew and keeps their labels in order, so a comparison covers both which
  // rows exist and how they are arranged.
  QStringList toggleKeys() {
    QStringList out;
    for (const auto &t : toolbarKeyboardToggles(ffi)) out << t.child;
    return out;
  }
};

// The offered list is compared with its order, not as a set.
struct ModesCase {
  const char *name;
  const char *source;
  bool wayland;
  QStringList supported;
  QStringList offered;
};

}  // namespace

TEST(KeyboardModesOffered, InputSourceWaylandAndSupportDecide) {
  const QStringList all{QStringLiteral("legacy"), QStringLiteral("map"), QStringLiteral("translate")};
  const QStringList mapOnly{QStringLiteral("map")};
  const QStringList legacyOnly{QStringLiteral("legacy")};
  const QStringList translateOnly{QStringLiteral("translate")};
  const std::vector<ModesCase> cases{
      {"source 2 with map", "Input source 2", false, all, mapOnly},
      {"source 2 without map", "Input source 2", false, {QStringLiteral("legacy"), QStringLiteral("translate")}, legacyOnly},
      {"source 2 with neither", "Input source 2", false, translateOnly, translateOnly},
      {"source 1 offers every supported", "Input source 1", false, all, all},
      {"unsupported modes are left out", "Input source 1", false, {QStringLiteral("map"), QStringLiteral("translate")},
       {QStringLiteral("map"), QStringLiteral("translate")}},
      {"wayland gets map only", "Input source 1", true, all, mapOnly},
      {"wayland without map gets nothing", "Input source 1", true, {QStringLiteral("legacy")}, {}},
  };
  // Source 2 offers one mode, map if supported and otherwise legacy, but with neither it falls
  // back to the supported list, here translate. Wayland has no such fallback: without map the
  // result is empty.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyboardModesOffered(QString::fromLatin1(c.source), c.wayland,
                                   [&](const QString &m) { return c.supported.contains(m); }),
              c.offered);
  }
}

TEST_F(KeyboardMenuTest, ModeRadiosComeFromTheCoreAndAChoiceSetsTheMode) {
  // The simulated peer supports legacy and translate but not map, which is why two radios are
  // expected below.
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kKeyboardPeer.toStdString()}, {"quiet", true},
                   {"keyboard_modes", {"legacy", "translate"}}})["ok"]);
  core().script("main_get_input_source", {{"value", "Input source 1"}});
  // Makes the state take up the input source just scripted, before the radios are built from it.
  StateGlobal::instance(w->ctx).getInputSource(true);
  std::vector<TRadioMenu> radios;
  // The result is written through a pointer argument because the coroutine returns nothing; run()
  // has to finish before the vector is read.
  run([](std::shared_ptr<FFI> f, std::vector<TRadioMenu> *out) -> QCoro::Task<> {
    *out = co_await keyboardModeRadios(f);
  }(ffi, &radios));
  ASSERT_EQ(radios.size(), 2u);
  EXPECT_EQ(radios[0].value, QStringLiteral("legacy"));
  EXPECT_EQ(radios[0].groupValue, QStringLiteral("legacy"));  // no mode set yet
  EXPECT_TRUE(radios[1].child.endsWith(QStringLiteral(" beta")));
  radios[1].onChanged(radios[1].value);
  // The model's own mode must follow the choice, and not just the core be told.
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->inputModel()->keyboardMode == QLatin1String("translate"); }));
  const auto set = callsFor("session_set_keyboard_mode", ffi->sessionId);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["value"], "translate");

  // A view-only session shows the radios disabled.
  ffi->ffiModel()->viewOnly = true;
  // The radios built earlier keep their callbacks, so they are built again to pick up the
  // view-only state.
  run([](std::shared_ptr<FFI> f, std::vector<TRadioMenu> *out) -> QCoro::Task<> {
    *out = co_await keyboardModeRadios(f);
  }(ffi, &radios));
  for (const auto &r : radios) EXPECT_FALSE(r.onChanged);
}

TEST_F(KeyboardMenuTest, InputSourcesNeedTwoPairsAndABadTextOnlyLogs) {
  struct Case {
    const char *text;
    int radios;  // -1: the section is left out
  };
  // The text must be a JSON array of pairs of strings. One pair gives no choice to make, and pairs
  // of numbers have the right shape but the wrong type, so both leave the section out.
  const std::vector<Case> cases{{"", -1},
                                {"not json", -1},
                                {"{\"a\":1}", -1},
                                {"[[\"Input source 1\",\"Input source 1\"]]", -1},
                                {"[[\"Input source 1\",\"A\"],[\"Input source 2\",\"B\"]]", 2},
                                {"[[1,2],[3,4]]", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    core().clearScripts();
    core().script("main_supported_input_source", {{"value", c.text}});
    const auto radios = inputSourceRadios(ffi);
    // An absent list maps to -1, which keeps it apart from a list with no entries.
    EXPECT_EQ(radios ? int(radios->size()) : -1, c.radios);
  }
}

TEST_F(KeyboardMenuTest, TogglesFollowPlatformPermissionAndViewMode) {
  struct Case {
    const char *name;
    const char *platform;
    const char *version;
    bool keyboard;
    bool viewOnly;
    QStringList expected;
  };
  const QString swap = QStringLiteral("Swap control-command key"), rel = QStringLiteral("Relative mouse mode"),
                wheel = QStringLiteral("Reverse mouse wheel"), buttons = QStringLiteral("Swap left and right mouse buttons");
  // The Mac OS rows differ by version alone: 1.4.4 lacks the relative mouse row that 1.4.5 has.
  // Denying the keyboard removes every row, whereas view-only keeps the rows and disables them.
  const std::vector<Case> cases{
      {"mac", "Mac OS", "1.4.5", true, false, {swap, rel, wheel, buttons}},
      {"mac before relative mouse", "Mac OS", "1.4.4", true, false, {swap, wheel, buttons}},
      {"linux never swaps or goes relative", "Linux", "1.4.5", true, false, {wheel, buttons}},
      {"windows view only", "Windows", "1.4.5", true, true, {wheel, buttons}},
      {"keyboard denied", "Mac OS", "1.4.5", false, false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setPeer(QString::fromLatin1(c.platform), QString::fromLatin1(c.version));
    // An empty map leaves the keyboard allowed; it takes an explicit false to deny it.
    ffi->ffiModel()->setPermissions(c.keyboard ? PermissionMap{} : PermissionMap{{QStringLiteral("keyboard"), false}});
    ffi->ffiModel()->viewOnly = c.viewOnly;
    EXPECT_EQ(toggleKeys(), c.expected);
    if (c.viewOnly) {
      for (const auto &t : toolbarKeyboardToggles(ffi)) EXPECT_FALSE(t.onChanged) << t.child.toStdString();
    }
  }
}

TEST_F(KeyboardMenuTest, ReverseWheelFollowsTheUserDefaultUntilTheSessionHasItsOwn) {
  // Fetches the row afresh on each call, so the value read after a change is the current one and
  // not that of an old snapshot.
  const auto wheel = [&] {
    for (const auto &t : toolbarKeyboardToggles(ffi))
      if (t.child == QLatin1String("Reverse mouse wheel")) return t;
    return TToggleMenu{};
  };
  core().script("main_get_user_default_option", {{"value", "Y"}});
  EXPECT_EQ(wheel().value, std::optional<bool>(true));
  wheel().onChanged(false);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_set_reverse_mouse_wheel", ffi->sessionId).empty(); }));
  // The user default is still scripted as "Y", so false can come from the session's own value
  // alone.
  EXPECT_EQ(wheel().value, std::optional<bool>(false));  // "N" of its own hides the default
}

TEST_F(KeyboardMenuTest, ShowingMyCursorTurnsViewModeOn) {
  ASSERT_FALSE(ffi->ffiModel()->viewOnly);
  // One switch changes two flags: showing the cursor also puts the session into view-only mode.
  run(changeShowMyCursor(ffi, true));
  EXPECT_TRUE(ffi->ffiModel()->showMyCursor);
  EXPECT_TRUE(ffi->ffiModel()->viewOnly);
  // Turning view mode off reads the cursor switch back (the core keeps it on).
  run(changeViewMode(ffi, false));
  EXPECT_FALSE(ffi->ffiModel()->viewOnly);
  // The two flags are not tied in this direction, so leaving view mode does not hide the cursor.
  EXPECT_TRUE(ffi->ffiModel()->showMyCursor);
  // View mode needs 1.2.0 and the keyboard.
  setPeer(QStringLiteral("Windows"), QStringLiteral("1.1.0"));
  // The row still exists for an older peer, but without a callback it cannot be used.
  EXPECT_FALSE(viewModeToggle(ffi).onChanged);
  setPeer(QStringLiteral("Windows"), QStringLiteral("1.2.0"));
  EXPECT_TRUE(viewModeToggle(ffi).onChanged);
}

// Peer versions are set on both sides of the limit: 1.2.6 gives no keys and 1.2.7 gives six, so
// the limit itself is included.
TEST_F(KeyboardMenuTest, AndroidKeysFrom127) {
  setPeer(QStringLiteral("Android"), QStringLiteral("1.2.6"));
  EXPECT_TRUE(androidKeyActions(ffi).empty());
  setPeer(QStringLiteral("Android"), QStringLiteral("1.2.7"));
  const auto keys = androidKeyActions(ffi);
  // Stops the test here if the count is wrong, since the lines below index up to 5.
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].key, QStringLiteral("Back"));
  EXPECT_EQ(keys[5].key, QStringLiteral("Power"));
  // Back is a right click for a peer before 1.3.8, the back button from then on.
  keys[0].onPressed();
  // One press of the key sends at least two mouse messages, and the first already names the
  // button.
  ASSERT_TRUE(cvtest::waitUntil([&] { return callsFor("session_send_mouse", ffi->sessionId).size() >= 2; }));
  EXPECT_NE(callsFor("session_send_mouse", ffi->sessionId)[0]["msg"].get<std::string>().find("right"), std::string::npos);
  // 1.3.0 is above the limit, so the empty list here is due to the platform.
  setPeer(QStringLiteral("Windows"), QStringLiteral("1.3.0"));
  EXPECT_TRUE(androidKeyActions(ffi).empty());
}
