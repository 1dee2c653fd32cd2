// Keys from the remote view's focus scope to the core: by physical key, with the modifier
// bookkeeping, the releases replayed when the view loses the keyboard, and the lock modes.
#include <QTest>

#include "input_fixture.h"
#include "log.h"
#include "models/conn_type.h"
#include "models/session_ffi.h"

using namespace inputtest;

namespace {

using Sent = std::vector<std::pair<int, bool>>;

struct PathCase {
  const char *name;
  std::function<void()> setup;  // what makes the key path stop, if anything
  bool sends;
};

class KeyPathTest : public InputTest {};

}  // namespace

// Which sessions and keys reach the core at all; a stopped key is still taken by the view.
TEST_F(KeyPathTest, KeysReachTheCoreOnlyFromAControllingSessionWithInputSource2) {
  const std::vector<PathCase> cases{
      {"plain session", [] {}, true},
      {"view-only, even with show-my-cursor",
       [this] {
         ffi->ffiModel()->viewOnly = true;
         ffi->ffiModel()->showMyCursor = true;
       },
       false},
      {"camera view", [this] { ffi->connType = ConnType::viewCamera; }, false},
      {"another input source", [this] { setInputSource(QStringLiteral("Input source 1")); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setup();
    QKeyEvent ev(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, scan::a, 0, 0, QStringLiteral("a"));
    ev.ignore();
    input().handleKeyEvent(ev);
    EXPECT_TRUE(ev.isAccepted());
    EXPECT_EQ(sentUsages(), (c.sends ? Sent{{4, true}} : Sent{}));
  }
}

TEST_F(KeyPathTest, GuiKeysNeverReachThePeerAndLeaveCommandOff) {
  press(Qt::Key_Super_L, scan::guiLeft);
  press(Qt::Key_Super_R, scan::guiRight);
  release(Qt::Key_Super_L, scan::guiLeft);
  EXPECT_TRUE(sentKeys().empty());
  EXPECT_FALSE(input().command);
}

// A key-up sends the usage its key-down sent, whatever the layout says by then.
TEST_F(KeyPathTest, KeyUpCarriesTheUsageOfItsKeyDown) {
  press(Qt::Key_Shift, scan::shiftLeft);
  press(Qt::Key_A, scan::a, QStringLiteral("A"));
  EXPECT_TRUE(input().shift);
  release(Qt::Key_Shift, scan::shiftLeft);
  EXPECT_FALSE(input().shift);
  release(Qt::Key_Q, scan::a);  // the logical key changed meanwhile; the physical one did not
  EXPECT_EQ(sentUsages(), (Sent{{0xE1, true}, {4, true}, {0xE1, false}, {4, false}}));
  const auto sent = sentKeys();
  EXPECT_EQ(sent[1]["character"], "A");
  EXPECT_EQ(sent[3]["character"], "");  // key-ups carry no character
  const json peer = peerInput(4);
  EXPECT_TRUE(peer["keys_down"].empty());
}

TEST_F(KeyPathTest, UnknownScanCodesAndStrayKeyUpsSendNothing) {
  QStringList lines;
  const int sink = cv::addLogSink([&lines](const QString &l) { lines << l; });
  press(Qt::Key_A, 300, QStringLiteral("a"));
  press(Qt::Key_A, 0, QStringLiteral("a"));
  release(Qt::Key_B, 56);  // "b" was never pressed here
  cv::removeLogSink(sink);
  EXPECT_TRUE(sentKeys().empty());
  EXPECT_TRUE(lines.filter(QStringLiteral("unknown scan code 300")).size() == 1) << lines.join(QLatin1Char('\n')).toStdString();
}

// X11 sends auto-repeat as release/press pairs: the releases are dropped, the presses go as repeats.
TEST_F(KeyPathTest, AutoRepeatSendsDownsOnlyUntilTheRealRelease) {
  press(Qt::Key_A, scan::a, QStringLiteral("a"));
  for (int i = 0; i < 3; ++i) {
    key(QEvent::KeyRelease, Qt::Key_A, scan::a, {}, true);
    key(QEvent::KeyPress, Qt::Key_A, scan::a, QStringLiteral("a"), true);
  }
  EXPECT_EQ(sentUsages(), (Sent{{4, true}, {4, true}, {4, true}, {4, true}}));
  release(Qt::Key_A, scan::a);
  EXPECT_EQ(sentUsages().back(), std::make_pair(4, false));
  EXPECT_TRUE(peerInput(5)["keys_down"].empty());
}

TEST_F(KeyPathTest, LeavingReleasesModifiersInSlotOrderThenEveryOtherKey) {
  press(Qt::Key_Alt, scan::altRight);  // right first: the release order is the slots', not the presses'
  press(Qt::Key_Alt, scan::altLeft);
  press(Qt::Key_X, scan::x, QStringLiteral("x"));
  core().clearCalls();
  input().enterOrLeave(false);
  EXPECT_EQ(sentUsages(), (Sent{{0xE2, false}, {0xE6, false}, {0x1B, false}}));
  EXPECT_FALSE(input().alt);
  input().enterOrLeave(true);
  input().enterOrLeave(false);
  EXPECT_EQ(sentUsages().size(), 3u);  // coming back and leaving again sends nothing more
  EXPECT_TRUE(peerInput(6)["keys_down"].empty());
  EXPECT_TRUE(input().keysDown().isEmpty());
}

TEST_F(KeyPathTest, ReleasingOneShiftClearsTheFlagButKeepsTheOtherSlot) {
  press(Qt::Key_Shift, scan::shiftLeft);
  press(Qt::Key_Shift, scan::shiftRight);
  release(Qt::Key_Shift, scan::shiftRight);
  EXPECT_FALSE(input().shift);
  ASSERT_TRUE(input().toReleaseKeys.at(ModifierSlot::shiftLeft).has_value());
  EXPECT_FALSE(input().toReleaseKeys.at(ModifierSlot::shiftRight).has_value());
  core().clearCalls();
  input().enterOrLeave(true);  // entering replays the slot too
  EXPECT_EQ(sentUsages(), (Sent{{0xE1, false}}));
  EXPECT_FALSE(input().toReleaseKeys.at(ModifierSlot::shiftLeft).has_value());
}

TEST_F(KeyPathTest, LockModesComeFromTheKeyboardIndicators) {
  const std::vector<std::pair<cv::LockKeys, int>> cases{
      {{false, false, false}, 0}, {{true, false, false}, 2}, {{false, true, false}, 4}, {{true, false, true}, 10},
      {{true, true, true}, 14}};
  for (const auto &[l, expected] : cases) {
    locks = l;
    core().clearCalls();
    press(Qt::Key_A, scan::a, QStringLiteral("a"));
    release(Qt::Key_A, scan::a);
    const auto sent = sentKeys();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["lockModes"], expected);
    EXPECT_EQ(sent[1]["lockModes"], expected);
  }
}

TEST_F(KeyPathTest, AndroidTapsSendUiKeyDownThenUpWithoutTheViewChecks) {
  ffi->ffiModel()->viewOnly = true;
  setInputSource(QStringLiteral("Input source 1"));
  input().tapPauseMs = 30;
  QElapsedTimer t;
  t.start();
  sessiontest::run(input().onMobilePower());
  EXPECT_GE(t.elapsed(), 25);
  sessiontest::run(input().onMobileVolumeUp());
  sessiontest::run(input().onMobileVolumeDown());
  EXPECT_EQ(sentUsages(), (Sent{{102, true}, {102, false}, {128, true}, {128, false}, {129, true}, {129, false}}));
  for (const auto &c : sentKeys()) EXPECT_EQ(c["character"], "ui_key");
}

TEST_F(KeyPathTest, KeyboardModeIsReadBackAndLegacyWhenTheCoreHasNone) {
  sessiontest::run(input().updateKeyboardMode());
  EXPECT_EQ(input().keyboardMode, QStringLiteral("legacy"));
  cvtest::await(PlatformFFI::of(*ctx).bind().sessionSetKeyboardMode(ffi->sessionId, QStringLiteral("translate")));
  sessiontest::run(input().updateKeyboardMode());
  EXPECT_EQ(input().keyboardMode, QStringLiteral("translate"));
}

TEST_F(KeyPathTest, TrackpadSpeedOutsideItsRangeCountsAsHundred) {
  const std::vector<std::pair<int, int>> cases{{5, 100}, {10, 10}, {250, 250}, {1000, 1000}, {1001, 100}};
  for (const auto &[stored, expected] : cases) {
    cvtest::await(PlatformFFI::of(*ctx).bind().sessionSetTrackpadSpeed(ffi->sessionId, stored));
    sessiontest::run(input().updateTrackpadSpeed());
    EXPECT_EQ(input().trackpadSpeed, expected) << stored;
  }
}

// With another input source the core reads the keyboard itself: it is told of enter and leave.
TEST_F(KeyPathTest, EnterOrLeaveTellsTheCoreOnlyWithoutInputSource2) {
  input().enterOrLeave(true);
  input().enterOrLeave(false);
  EXPECT_TRUE(callsFor("session_enter_or_leave", ffi->sessionId).empty());
  setInputSource(QStringLiteral("Input source 1"));
  input().enterOrLeave(true);
  input().enterOrLeave(false);
  const auto calls = callsFor("session_enter_or_leave", ffi->sessionId);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["enter"], true);
  EXPECT_EQ(calls[1]["enter"], false);
}

// The keys beyond the main block reach the peer at the usages the Linux kernel gives them (X key
// code = kernel code + 8): editing keys, the keypad's parentheses, media and browser keys.
TEST_F(KeyPathTest, EditingKeypadAndMediaKeysSendTheirUsages) {
  const struct {
    const char *group;
    std::vector<std::pair<int, int>> keys;  // kernel key code, HID usage
  } groups[] = {
      {"editing: Open Help Props Front Stop Again Undo Cut Copy Paste Find",
       {{134, 0x74}, {138, 0x75}, {130, 0x76}, {132, 0x77}, {128, 0x78}, {129, 0x79}, {131, 0x7A}, {137, 0x7B},
        {133, 0x7C}, {135, 0x7D}, {136, 0x7E}}},
      {"keypad ( and )", {{179, 0xB6}, {180, 0xB7}}},
      {"media: PlayPause StopCD PreviousSong NextSong EjectCD",
       {{164, 0xE8}, {166, 0xE9}, {165, 0xEA}, {163, 0xEB}, {161, 0xEC}}},
      {"browser and system: WWW Back Forward ScrollUp ScrollDown Edit Sleep Coffee Refresh Calc",
       {{150, 0xF0}, {158, 0xF1}, {159, 0xF2}, {177, 0xF5}, {178, 0xF6}, {176, 0xF7}, {142, 0xF8}, {152, 0xF9},
        {173, 0xFA}, {140, 0xFB}}},
  };
  for (const auto &g : groups) {
    SCOPED_TRACE(g.group);
    core().clearCalls();
    Sent expected;
    for (const auto &[code, usage] : g.keys) {
      press(Qt::Key_unknown, quint32(code + 8));
      release(Qt::Key_unknown, quint32(code + 8));
      expected.push_back({usage, true});
      expected.push_back({usage, false});
    }
    EXPECT_EQ(sentUsages(), expected);
  }
}

// Under some X servers the toolkit does not mark auto-repeat pairs: a key-up and a key-down of the
// same key with the same time stamp. The key-up waits a moment to see its partner.
TEST_F(KeyPathTest, AnUnmarkedRepeatPairOfTheWindowSystemIsTakenAsARepeat) {
  const auto ev = [this](QEvent::Type type, quint32 scanCode, ulong time) {
    const bool down = type == QEvent::KeyPress;
    QKeyEvent e(type, Qt::Key_A, Qt::NoModifier, scanCode, 0, 0, down ? QStringLiteral("a") : QString());
    e.setTimestamp(time);
    input().handleKeyEvent(e);
  };
  ev(QEvent::KeyPress, scan::a, 100);
  ev(QEvent::KeyRelease, scan::a, 200);
  ev(QEvent::KeyPress, scan::a, 200);
  ev(QEvent::KeyRelease, scan::a, 300);
  EXPECT_EQ(sentUsages(), (Sent{{4, true}, {4, true}}));
  EXPECT_TRUE(cvtest::waitUntil([this] { return sentUsages().size() == 3; }));
  EXPECT_EQ(sentUsages(), (Sent{{4, true}, {4, true}, {4, false}}));
  // A held-back key-up goes before whatever comes next, and before leaving.
  core().clearCalls();
  ev(QEvent::KeyPress, scan::a, 400);
  ev(QEvent::KeyRelease, scan::a, 500);
  ev(QEvent::KeyPress, scan::x, 500);
  ev(QEvent::KeyRelease, scan::x, 600);
  input().enterOrLeave(false);
  EXPECT_EQ(sentUsages(), (Sent{{4, true}, {4, false}, {0x1B, true}, {0x1B, false}}));
}

// While the window system sends auto-repeat as presses alone, a key-up is always a real release:
// it goes at once without asking whether the key is held, and a press of a held key is its repeat.
TEST_F(KeyPathTest, WithRepeatsAsPressesOnlyEveryKeyUpGoesAtOnce) {
  input().repeatsArePressesOnly = [] { return true; };
  int asked = 0;
  input().keyHeldDown = [&asked](uint32_t) {
    ++asked;
    return std::optional<bool>(true);
  };
  const auto ev = [this](QEvent::Type type, quint32 scanCode, ulong time) {
    const bool down = type == QEvent::KeyPress;
    QKeyEvent e(type, scanCode == scan::a ? Qt::Key_A : Qt::Key_Shift, Qt::NoModifier, scanCode, 0, 0,
                down && scanCode == scan::a ? QStringLiteral("a") : QString());
    e.setTimestamp(time);
    input().handleKeyEvent(e);
  };
  ev(QEvent::KeyPress, scan::a, 100);
  ev(QEvent::KeyPress, scan::a, 130);  // repeating
  ev(QEvent::KeyPress, scan::a, 160);
  ev(QEvent::KeyRelease, scan::a, 170);
  EXPECT_EQ(sentUsages(), (Sent{{4, true}, {4, true}, {4, true}, {4, false}}));  // nothing held back
  EXPECT_TRUE(input().keysDown().isEmpty());
  // A held modifier repeating stays one press: its release clears the flag.
  core().clearCalls();
  ev(QEvent::KeyPress, scan::shiftLeft, 200);
  ev(QEvent::KeyPress, scan::shiftLeft, 230);
  EXPECT_TRUE(input().shift);
  ev(QEvent::KeyRelease, scan::shiftLeft, 240);
  EXPECT_FALSE(input().shift);
  EXPECT_EQ(sentUsages(), (Sent{{0xE1, true}, {0xE1, true}, {0xE1, false}}));
  EXPECT_EQ(asked, 0);
}

// Where the window system can say whether the key is still held, a key-up of a released key goes
// at once and only a key-up of a held key waits for its partner.
TEST_F(KeyPathTest, AKeyUpOfAReleasedKeyGoesAtOnceWhenTheWindowSystemCanSay) {
  std::optional<bool> held = false;
  input().keyHeldDown = [&held](uint32_t) { return held; };
  const auto ev = [this](QEvent::Type type, ulong time) {
    const bool down = type == QEvent::KeyPress;
    QKeyEvent e(type, Qt::Key_A, Qt::NoModifier, scan::a, 0, 0, down ? QStringLiteral("a") : QString());
    e.setTimestamp(time);
    input().handleKeyEvent(e);
  };
  ev(QEvent::KeyPress, 100);
  ev(QEvent::KeyRelease, 200);
  EXPECT_EQ(sentUsages(), (Sent{{4, true}, {4, false}}));  // no wait
  // Held: the pair is taken as a repeat, no release in between; the last key-up finds it released.
  core().clearCalls();
  ev(QEvent::KeyPress, 300);
  held = true;
  ev(QEvent::KeyRelease, 400);
  ev(QEvent::KeyPress, 400);
  held = false;
  ev(QEvent::KeyRelease, 500);
  EXPECT_EQ(sentUsages(), (Sent{{4, true}, {4, true}, {4, false}}));
}
