// The runner's toolkit-free start-up rules. This file has no Qt: the same source runs natively in
// the runner's test program and, built with mingw-w64, under wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvane_abi.h"
#include "logic/first_frame_watchdog.h"
#include "logic/hand_over.h"
#include "logic/handshake.h"
#include "logic/host_value.h"
#include "logic/launch_rules.h"
#include "logic/placement.h"

namespace rl = cvrunner::logic;

namespace {

using Strings = std::vector<std::string>;

// A core library whose four handshake exports answer what the test set, and note how they were called.
struct ScriptedCore {
  // All state is static because the exports are plain C function pointers with no context argument
  // to carry an object. It therefore outlives a test and must be cleared before each scenario.
  static inline bool returnNull = false;
  static inline Strings args;
  // The value in the caller's count variable before mainArgs overwrites it; -1 means the export
  // was never called.
  static inline int32_t countOnEntry = -1;
  static inline int mainCalls = 0;
  static inline int freeCalls = 0;
  // Kept beside freed so that a test can check that the very pointer handed out came back, not
  // merely some list of equal content.
  static inline char **handedOut = nullptr;
  static inline char **freed = nullptr;
  static inline int32_t freedCount = -1;
  static inline int32_t disabled = 0;
  static inline int32_t nameResult = 0;
  static inline std::u16string name;

  // SetUp runs this once per test, so a test that loops over several cases has to call it again at
  // the top of each round, before setting that round's answers.
  static void reset() {
    returnNull = false;
    args.clear();
    countOnEntry = -1;
    mainCalls = freeCalls = 0;
    handedOut = freed = nullptr;
    freedCount = -1;
    disabled = 0;
    nameResult = 0;
    name.clear();
  }
  // Returning null leaves the count untouched and allocates nothing, so nothing is owed back. Any
  // other answer, even an empty list, hands over memory that freeArgs must release.
  static char **mainArgs(int32_t *count) {
    ++mainCalls;
    countOnEntry = *count;
    if (returnNull) return nullptr;
    *count = static_cast<int32_t>(args.size());
    // The extra zeroed slot ends the list with a null pointer and means that zero arguments still
    // request a slot, which keeps an empty list distinct from the null answer.
    handedOut = static_cast<char **>(std::calloc(args.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < args.size(); ++i) {
      // Each string is its own allocation, with one more byte for the terminator that the copy
      // below includes.
      handedOut[i] = static_cast<char *>(std::malloc(args[i].size() + 1));
      std::memcpy(handedOut[i], args[i].c_str(), args[i].size() + 1);
    }
    return handedOut;
  }
  // Releases exactly as many strings as the caller says, then the list itself. A count that is too
  // small would leak the rest, which is why the count is recorded as well as the pointer.
  static void freeArgs(char **list, int32_t count) {
    ++freeCalls;
    freed = list;
    freedCount = count;
    for (int32_t i = 0; i < count; ++i) std::free(list[i]);
    std::free(list);
  }
  static int32_t isDisabled() { return disabled; }
  static int32_t appName(uint16_t *buffer, int32_t capacity) {
    // Writes at most capacity units and adds no terminator, so a long name fills the buffer to its
    // end. The text is written whatever nameResult says, which lets a test pair a written name
    // with a refusing answer.
    for (size_t i = 0; i < name.size() && i < size_t(capacity); ++i) buffer[i] = name[i];
    return nameResult;
  }
  // The list of missing names is captured by value because the returned function outlives this
  // call. A listed name gives null just as an unknown one does.
  static rl::ExportLookup lookup(Strings missing = {}) {
    return [missing](const char *n) -> void * {
      for (const auto &m : missing)
        if (m == n) return nullptr;
      const std::map<std::string, void *> exports = {
          {"corvane_core_main_args", reinterpret_cast<void *>(&mainArgs)},
          {"free_c_args", reinterpret_cast<void *>(&freeArgs)},
          {"corvane_is_disable_installation", reinterpret_cast<void *>(&isDisabled)},
          {"get_corvane_app_name", reinterpret_cast<void *>(&appName)},
      };
      const auto it = exports.find(n);
      return it == exports.end() ? nullptr : it->second;
    };
  }
};

class RunnerLogicHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ScriptedCore::reset(); }
};

}  // namespace

// The null list ends the handshake with code 0 and no failure text. The free export must stay
// uncalled, since there is no list to give back.
TEST_F(RunnerLogicHandshakeTest, ACoreThatHandledTheLaunchEndsItWithCodeZeroAndIsAskedNothingMore) {
  ScriptedCore::returnNull = true;
  const rl::HandshakeResult h = rl::coreHandshake(ScriptedCore::lookup(), {"--service"});
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_TRUE(h.failure.empty());
  EXPECT_EQ(ScriptedCore::countOnEntry, 0);
  EXPECT_EQ(ScriptedCore::freeCalls, 0);
}

TEST_F(RunnerLogicHandshakeTest, TheCoresListIsCopiedAndGivenBackExactlyOnceEvenWhenEmpty) {
  // The empty list checks that a non-null pointer with count 0 is still freed; the other one
  // carries a two-byte UTF-8 character and an empty argument, both of which must survive the copy.
  for (const Strings &coreArgs : {Strings{}, Strings{"--a", "\xC3\xBC b", ""}}) {
    SCOPED_TRACE(coreArgs.size());
    ScriptedCore::reset();
    ScriptedCore::args = coreArgs;
    const rl::HandshakeResult h = rl::coreHandshake(ScriptedCore::lookup(), {"--connect", "1"});
    EXPECT_FALSE(h.exitCode.has_value());
    EXPECT_EQ(ScriptedCore::countOnEntry, 0);
    EXPECT_EQ(ScriptedCore::freeCalls, 1);
    // Only the pointer values are compared; the memory behind them has already been released.
    EXPECT_EQ(ScriptedCore::freed, ScriptedCore::handedOut);
    EXPECT_EQ(ScriptedCore::freedCount, static_cast<int32_t>(coreArgs.size()));
    EXPECT_EQ(h.coreArgs, coreArgs);
    EXPECT_EQ(h.processArgs, (Strings{"--connect", "1"}));
  }
}

TEST_F(RunnerLogicHandshakeTest, MissingRequiredExportsEndTheLaunchWithTheirText) {
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"corvane_core_main_args"}, "Failed to get corvane_core_main."},
      {{"free_c_args"}, "Failed to get free_c_args."},
      {{"corvane_core_main_args", "free_c_args"}, "Failed to get corvane_core_main."},
  };
  // With both exports missing, the text names the main one, so that one is reported first.
  for (const auto &[missing, text] : cases) {
    SCOPED_TRACE(text);
    ScriptedCore::reset();
    const rl::HandshakeResult h = rl::coreHandshake(ScriptedCore::lookup(missing), {"x"});
    EXPECT_EQ(h.exitCode, 1);
    EXPECT_EQ(h.failure, text);
    // A missing free_c_args must be noticed before the main export runs, otherwise the core would
    // hand out a list that nobody could release.
    EXPECT_EQ(ScriptedCore::mainCalls, 0);
  }
  // The optional ones are no failure.
  ScriptedCore::reset();
  // Without the installation export, "--install" stays in the process arguments as if installation
  // were enabled, and without the name export the built-in name is used.
  const rl::HandshakeResult h =
      rl::coreHandshake(ScriptedCore::lookup({"corvane_is_disable_installation", "get_corvane_app_name"}), {"--install"});
  EXPECT_FALSE(h.exitCode.has_value());
  EXPECT_EQ(h.processArgs, Strings{"--install"});
  EXPECT_EQ(h.appName, u"TAVERON");
}

TEST_F(RunnerLogicHandshakeTest, DisabledInstallationRemovesOnlyWholeInstallProcessArguments) {
  // Both exact "--install" entries go, while "--installer" and the one with a leading space stay:
  // five arguments become three, in their old order.
  const Strings given = {"--install", "--installer", "x", "--install", " --install"};
  struct Case {
    const char *name;
    int32_t disabled;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"disabled", 1, {"--installer", "x", " --install"}},
      {"any non-zero", -7, {"--installer", "x", " --install"}},
      {"enabled", 0, given},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCore::reset();
    ScriptedCore::disabled = c.disabled;
    ScriptedCore::args = {"--install"};
    const rl::HandshakeResult h = rl::coreHandshake(ScriptedCore::lookup(), given);
    EXPECT_EQ(h.processArgs, c.expected);
    EXPECT_EQ(h.coreArgs, Strings{"--install"});  // the core's own are left alone
  }
}

TEST_F(RunnerLogicHandshakeTest, TheNameIsTakenOnlyWhenTheCoreAnswersZero) {
  struct Case {
    const char *name;
    std::u16string written;
    int32_t result;
    std::u16string expected;
  };
  // The built-in name also stands in when the core answers 0 but writes nothing. In the last row
  // the 512 units leave no room for a terminator, so the name is cut to 511.
  const std::vector<Case> cases = {
      {"named", u"Corvane B\u00fcro", 0, u"Corvane B\u00fcro"},
      {"answer 1 though written", u"Other", 1, u"TAVERON"},
      {"empty", u"", 0, u"TAVERON"},
      {"no terminator in the buffer", std::u16string(512, u'n'), 0, std::u16string(511, u'n')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCore::reset();
    ScriptedCore::name = c.written;
    ScriptedCore::nameResult = c.result;
    EXPECT_EQ(rl::coreHandshake(ScriptedCore::lookup(), {}).appName, c.expected);
  }
}

TEST(RunnerLogicArgumentsTest, ArgumentsAreConvertedToUtf8AndBrokenOnesBecomeEmpty) {
  const std::vector<std::u16string> given = {
      u"--connect", u"", u"Gr\u00fc\u00dfe", u"\U0001F600 x", std::u16string(u"a") + char16_t(0xD800) + u"b",
      std::u16string(1, char16_t(0xDC00)), std::u16string(1, char16_t(0xD83D)), u"trailing  "};
  // A lone surrogate empties its whole argument rather than dropping it, so eight go in, eight
  // come out and later ones keep their positions. The literal is split before "e" because that
  // letter would otherwise be read as part of the hex escape.
  EXPECT_EQ(rl::argumentsFromUtf16(given),
            (Strings{"--connect", "", "Gr\xC3\xBC\xC3\x9F" "e", "\xF0\x9F\x98\x80 x", "", "", "", "trailing  "}));

  // UTF-8 that is not well-formed is refused: overlong, a surrogate, past U+10FFFF, cut short, a stray byte.
  for (const char *bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\x80", "\xFF"})
    EXPECT_FALSE(rl::utf8ToUtf16(bad).has_value()) << bad;
  // The first four bytes become a surrogate pair and the last three a single unit, so seven bytes
  // give three UTF-16 units.
  EXPECT_EQ(rl::utf8ToUtf16("\xF0\x9F\x98\x80\xE2\x82\xAC"), std::u16string(u"\U0001F600\u20AC"));
}

TEST(RunnerLogicLaunchTest, TheFirstArgumentGivesKindTitleAndTaskbarButtonByPrefix) {
  struct Case {
    Strings args;
    std::u16string title;
    bool taskbar;
  };
#if defined(_WIN32)
  const bool cmTaskbar = false;
#else
  const bool cmTaskbar = true;  // else a minimised connection manager could not be brought back
#endif
  // Only the first argument counts, and by prefix: "--cmX" is a connection manager,
  // {"--installer", "--cm"} is an install window, and {"--connect", "--cm"} is the plain one.
  const std::vector<Case> cases = {
      {{}, u"App", true},
      {{"--cm"}, u"App - Connection Manager", cmTaskbar},
      {{"--cmX"}, u"App - Connection Manager", cmTaskbar},
      {{"--install"}, u"App - Install", true},
      {{"--installer", "--cm"}, u"App - Install", true},
      {{"--connect", "--cm"}, u"App", true},
      {{""}, u"App", true},
  };
  for (const auto &c : cases) {
    const rl::WindowKind kind = rl::windowKindOf(c.args);
    EXPECT_EQ(rl::windowTitle(u"App", kind), c.title) << c.args.size();
    EXPECT_EQ(rl::showsInTaskbar(kind), c.taskbar);
  }
  // The bypass compares whole arguments anywhere in the list.
  const std::vector<std::pair<Strings, bool>> bypass = {
      {{}, false}, {{"--connect", "--cm"}, true}, {{"x", "--install"}, true}, {{"--cmX", "--installer", ""}, false}};
  // This rule differs from the window kind: {"--connect", "--cm"} opens a plain window yet
  // bypasses, while "--cmX" opens a connection manager and does not.
  for (const auto &[args, expected] : bypass) EXPECT_EQ(rl::bypassesSingleInstance(args), expected) << args.size();
}

TEST(RunnerLogicLaunchTest, TheForegroundRequestIsTakenAndClearedOnlyForExactlyOne) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", true}, {"0", false}, {"", false}, {"11", false}, {" 1", false}, {"true", false}, {std::nullopt, false}};
  for (const auto &[value, taken] : cases) {
    std::optional<std::string> env = value;
    std::vector<std::string> cleared;
    // Reading and clearing are passed in as functions, so the real process environment is never
    // touched. Asking for any other variable name would find it unset.
    const bool result = rl::takeForegroundRequest(
        [&](const char *name) { return std::string(name) == "SET_FOREGROUND_WINDOW" ? env : std::nullopt; },
        [&](const char *name) { cleared.emplace_back(name); });
    EXPECT_EQ(result, taken) << value.value_or("(unset)");
    // A value that is not taken must also be left in place, so the list of cleared names stays
    // empty for "0", "11" or " 1".
    EXPECT_EQ(cleared, taken ? Strings{"SET_FOREGROUND_WINDOW"} : Strings{}) << value.value_or("(unset)");
  }
}

TEST(RunnerLogicLaunchTest, TheIconFileLiesInTheAssetFolderBesideTheProgram) {
  // The path is cut after its last separator, of either kind, and the asset folder is appended. A
  // bare file name has no folder to cut to and gives no path.
  EXPECT_EQ(rl::iconPathFor(u"C:\\Program Files\\Taveron\\Taveron.exe"),
            std::u16string(u"C:\\Program Files\\Taveron\\data\\engine_assets\\assets\\icon.ico"));
  EXPECT_EQ(rl::iconPathFor(u"Z:/tmp/x/Taveron.exe"), std::u16string(u"Z:/tmp/x/data\\engine_assets\\assets\\icon.ico"));
  EXPECT_FALSE(rl::iconPathFor(u"Taveron.exe").has_value());
  EXPECT_FALSE(rl::iconPathFor(u"").has_value());
}

TEST(RunnerLogicPlacementTest, TheFirstWindowFitsTheWorkAreaNearestTheOrigin) {
  using Screens = std::vector<rl::ScreenArea>;
  struct Case {
    const char *name;
    Screens screens;
    rl::Placement expected;
  };
  // Each screen lists its full bounds, then its work area, as left, top, right, bottom. The window
  // starts 10 in from the work area's corner and shrinks to what remains: a 700x500 area leaves
  // 690x490, and 810x610 leaves exactly 800x600.
  const std::vector<Case> cases = {
      {"no screens: the fallback area", {}, {10, 10, 800, 600}},
      {"work area from (0, 40)", {{{0, 0, 1920, 1080}, {0, 40, 1920, 1080}}}, {10, 50, 800, 600}},
      {"narrow work area", {{{0, 0, 700, 500}, {0, 0, 700, 500}}}, {10, 10, 690, 490}},
      {"just wide enough", {{{0, 0, 810, 610}, {0, 0, 810, 610}}}, {10, 10, 800, 600}},
      {"a screen left of the primary",
       {{{-1280, 0, 0, 1024}, {-1280, 0, 0, 1000}}, {{0, 0, 1920, 1080}, {0, 30, 1920, 1080}}},
       {10, 40, 800, 600}},
      {"nothing at the origin", {{{100, 100, 1700, 1000}, {100, 100, 1700, 960}}}, {110, 110, 800, 600}},
  };
  for (const auto &c : cases) {
    const rl::Placement p = rl::initialGeometry(c.screens);
    EXPECT_EQ(p, c.expected) << c.name << ": " << p.x << "," << p.y << " " << p.width << "x" << p.height;
  }
  // A work area that ends before the frame's origin: compared unsigned, the size stays whole.
  const rl::Placement past = rl::initialGeometry([](const rl::Rect &r) -> std::optional<rl::Rect> {
    if (r.empty()) return rl::Rect{0, 0, 1920, 1080};
    return rl::Rect{0, 0, 5, 5};
  });
  // The room left is 5 - 10, which is negative. Taken as unsigned it becomes a huge number, so the
  // smaller value is still 800 by 600; a signed comparison would give a size of -5.
  EXPECT_EQ(past, (rl::Placement{10, 10, 800, 600}));
}

TEST(RunnerLogicHostTest, BumpMouseReadsOnlyThirtyTwoBitIntegers) {
  using rl::HostList;
  using rl::HostMap;
  struct Case {
    const char *name;
    rl::HostValue arguments;
    rl::MouseDelta expected;
  };
  // List entries are read by position, a third is ignored and an absent one counts as 0. Each
  // value is judged alone: a 64-bit dx gives 0 while the 32-bit dy beside it is still read as 2.
  const std::vector<Case> cases = {
      {"map", HostMap{{"dx", 5}, {"dy", -3}}, {5, -3}},
      {"list of one", HostList{5}, {5, 0}},
      {"list of three", HostList{1, 2, 3}, {1, 2}},
      {"empty map", HostMap{}, {0, 0}},
      {"64-bit", HostMap{{"dx", int64_t{5}}, {"dy", 2}}, {0, 2}},
      {"text", HostMap{{"dx", "5"}, {"dy", 1.0}}, {0, 0}},
      {"non-text key", HostMap{{1, 5}}, {0, 0}},
      {"neither map nor list", int32_t{7}, {0, 0}},
      {"null", rl::HostValue(), {0, 0}},
  };
  for (const auto &c : cases) EXPECT_EQ(rl::bumpMouseDelta(c.arguments), c.expected) << c.name;
}

TEST(RunnerLogicWatchdogTest, RedrawsThenNudgesThenGivesUpAtTick26) {
  using Step = rl::FirstFrameWatchdog::Step;
  rl::FirstFrameWatchdog w;
  std::vector<Step> steps;
  // One tick more than it takes to give up, to show that the watchdog then answers Stop instead of
  // giving up a second time.
  for (int i = 0; i < 27; ++i) steps.push_back(w.tick(true));
  for (int t = 1; t <= 27; ++t) {
    const Step expected = t <= 2 ? Step::Redraw : t <= 25 ? Step::Nudge : t == 26 ? Step::GiveUp : Step::Stop;
    EXPECT_EQ(steps[size_t(t - 1)], expected) << "tick " << t;
  }
  // Without a view the timer just stops.
  rl::FirstFrameWatchdog noView;
  EXPECT_EQ(noView.tick(false), Step::Stop);
  // A tick without a view is not counted, so it uses up none of the later steps.
  EXPECT_EQ(noView.ticks(), 0u);
}

TEST(RunnerLogicWatchdogTest, AFirstFrameGivesOneNudgeAndShowingRestartsTheCount) {
  using Step = rl::FirstFrameWatchdog::Step;
  rl::FirstFrameWatchdog w;
  // Ten ticks take the watchdog past its two redraws, so the redraws seen after shown() prove that
  // the count really began again.
  for (int i = 0; i < 10; ++i) w.tick(true);
  EXPECT_TRUE(w.shown(true));  // shown before a first frame: start again
  EXPECT_EQ(w.ticks(), 0u);
  EXPECT_EQ(w.tick(true), Step::Redraw);
  EXPECT_EQ(w.tick(true), Step::Redraw);
  EXPECT_EQ(w.tick(true), Step::Nudge);
  EXPECT_FALSE(w.shown(false));  // no view: nothing to restart
  w.firstFrame();
  // Without firstFrame() this fourth tick would have been another plain Nudge.
  EXPECT_EQ(w.tick(true), Step::NudgeAndStop);
  EXPECT_FALSE(w.shown(true));  // after the first frame showing changes nothing
  // A given-up watchdog restarts when the window is shown.
  rl::FirstFrameWatchdog late;
  // The 26th tick is the one that gives up.
  for (int i = 0; i < 26; ++i) late.tick(true);
  EXPECT_TRUE(late.shown(true));
  EXPECT_EQ(late.tick(true), Step::Redraw);
}

TEST(RunnerLogicHandOverTest, ArgumentListsRoundTripAndAnythingElseIsRefused) {
  // An empty list and a list holding one empty string must stay different after the round trip.
  const std::vector<Strings> lists = {{}, {""}, {"--connect", "123", "--password", "p w"}, {"Gr\xC3\xBC\xC3\x9F" "e"}};
  for (const Strings &args : lists) {
    const auto bytes = rl::encodeHandOver(args);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(rl::decodeHandOver(bytes->data(), bytes->size()), args);
  }
  // The size limit holds on both sides.
  const size_t room = rl::kMaxHandOverBytes - 8;
  // The 8 bytes taken off are the count and the one string's length, four bytes each, so this
  // message fills the limit exactly and one more character exceeds it.
  EXPECT_TRUE(rl::encodeHandOver({std::string(room, 'a')}).has_value());
  EXPECT_FALSE(rl::encodeHandOver({std::string(room + 1, 'a')}).has_value());
  EXPECT_FALSE(rl::encodeHandOver({"bad\xFF"}).has_value());
  // The explicit length keeps the zero byte inside the string; built from the literal alone it
  // would end at "nul" and be accepted.
  EXPECT_FALSE(rl::encodeHandOver({std::string("nul\0x", 5)}).has_value());

  // In these bytes the count starts at 0, the first length at 4, "ab" at 8, the second length at
  // 10 and "c" is at 14. The offsets damaged below depend on this layout.
  const auto good = *rl::encodeHandOver({"ab", "c"});
  // Works on a copy, so each case differs from the valid message in a single byte.
  auto with = [&](size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  std::vector<uint8_t> oversize(rl::kMaxHandOverBytes + 4, 0);
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> bad = {
      {"empty", {}},
      {"count only, cut", {1, 0, 0}},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"trailing byte", [&] { auto b = good; b.push_back(0); return b; }()},
      {"count too large", with(0, 3)},
      {"length past the end", with(4, 200)},
      {"not UTF-8", with(8, 0xFF)},
      {"NUL inside", with(9, 0)},
      {"oversize", oversize},
  };
  for (const auto &[name, bytes] : bad) EXPECT_FALSE(rl::decodeHandOver(bytes.data(), bytes.size()).has_value()) << name;
  // A null pointer is refused even with a non-zero size, so it must be checked before any byte is
  // read.
  EXPECT_FALSE(rl::decodeHandOver(nullptr, 8).has_value());
}
