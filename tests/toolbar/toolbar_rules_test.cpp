// What the toolbar places for a session (platform, displays, option, privacy mode, connection
// kind), the recording and mobile-action buttons, and the stored pin's texts.
#include <gtest/gtest.h>

#include "models/toolbar_rules.h"
#include "models/toolbar_state.h"

namespace {

using I = ToolbarItem;

// The braces fill the input by position, so the arguments must stay in the order of its fields. An
// empty privacy text means that privacy mode is off; otherwise it names the implementation in use.
ToolbarItemsInput itemsIn(const char *platform, const char *version, const char *privacy, int displays, bool mainSwitch,
                          ConnType kind) {
  return {QString::fromUtf8(platform), QString::fromUtf8(version), QString::fromUtf8(privacy), displays, mainSwitch, kind};
}

TEST(ToolbarRulesTest, ItemsPlacedFollowDisplaysOptionPrivacyAndKind) {
  // The order matters as much as the content: the results are compared as whole vectors, so an
  // item in the wrong place fails too.
  const std::vector<I> full{I::pin,  I::mainMonitorSwitch, I::mobileActions, I::monitor,   I::control, I::display,
                            I::keyboard, I::chat,          I::voiceCall,     I::record,    I::close};
  // Expected lists are made by leaving items out of the full one, so the rest keep their order and
  // a change to the full list reaches all the cases.
  const auto without = [&full](std::initializer_list<I> gone) {
    std::vector<I> out;
    for (I i : full)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) out.push_back(i);
    return out;
  };
  // While privacy mode is on, both display items stay for a Mac peer, and for a Windows peer from
  // 1.4.8 on with one of two implementations. Otherwise both go, however many displays there are:
  // the Linux case has three.
  struct Case {
    const char *what;
    ToolbarItemsInput in;
    std::vector<I> expected;
  } cases[] = {
      {"two displays, main switch on", itemsIn("Windows", "1.4.8", "", 2, true, ConnType::defaultConn), full},
      {"one display: no switcher, no monitor menu", itemsIn("Windows", "1.4.8", "", 1, true, ConnType::defaultConn),
       without({I::mainMonitorSwitch, I::monitor})},
      {"two displays, main switch off: monitor menu only", itemsIn("Windows", "1.4.8", "", 2, false, ConnType::defaultConn),
       without({I::mainMonitorSwitch})},
      {"camera: no keyboard menu", itemsIn("Windows", "1.4.8", "", 2, true, ConnType::viewCamera), without({I::keyboard})},
      {"privacy on, Linux peer: both display items gone", itemsIn("Linux", "1.4.8", "privacy_mode_impl_mag", 3, true, ConnType::defaultConn),
       without({I::mainMonitorSwitch, I::monitor})},
      {"privacy on, Mac peer: kept", itemsIn("Mac OS", "1.0.0", "any", 2, true, ConnType::defaultConn), full},
      {"privacy on, Windows 1.4.8 mag: kept", itemsIn("Windows", "1.4.8", "privacy_mode_impl_mag", 2, true, ConnType::defaultConn), full},
      {"privacy on, Windows exclude-from-capture: kept",
       itemsIn("Windows", "1.5.0", "privacy_mode_impl_exclude_from_capture", 2, true, ConnType::defaultConn), full},
      {"privacy on, Windows 1.4.7: gone", itemsIn("Windows", "1.4.7", "privacy_mode_impl_mag", 2, true, ConnType::defaultConn),
       without({I::mainMonitorSwitch, I::monitor})},
      {"privacy on, Windows other implementation: gone", itemsIn("Windows", "1.4.9", "privacy_mode_impl_virtual_display", 2, true, ConnType::defaultConn),
       without({I::mainMonitorSwitch, I::monitor})},
  };
  for (const auto &c : cases) EXPECT_EQ(toolbarItems(c.in), c.expected) << c.what;

  // Version order compares the numbers, not the texts.
  EXPECT_TRUE(versionAtLeast(QStringLiteral("1.4.10"), QStringLiteral("1.4.8")));
  // A version with fewer parts is lower when the parts it has are equal: "1.4" comes before
  // "1.4.8".
  EXPECT_FALSE(versionAtLeast(QStringLiteral("1.4"), QStringLiteral("1.4.8")));
  // The first number that differs decides, so "2" is enough without further parts.
  EXPECT_TRUE(versionAtLeast(QStringLiteral("2"), QStringLiteral("1.4.8")));
  // A peer with no version text counts as older than the required one.
  EXPECT_FALSE(versionAtLeast(QStringLiteral(""), QStringLiteral("1.4.8")));
}

// A permission missing from the map counts as granted; only an explicit false withdraws it. A
// running recording keeps the button despite that, because it is also the way to stop, but the
// hide option wins over both.
TEST(ToolbarRulesTest, RecordAndMobileButtonsShowThemselves) {
  const QMap<QString, bool> none;
  const QMap<QString, bool> denied{{QStringLiteral("recording"), false}};
  const QMap<QString, bool> allowed{{QStringLiteral("recording"), true}};
  struct Case {
    const char *what;
    bool hideOption, recording;
    QMap<QString, bool> permissions;
    bool shown;
  } cases[] = {
      {"absent permission allows", false, false, none, true},
      {"allowed", false, false, allowed, true},
      {"withdrawn, not recording: gone", false, false, denied, false},
      {"withdrawn while recording: stays to stop it", false, true, denied, true},
      {"hidden by the option even while recording", true, true, allowed, false},
  };
  for (const auto &c : cases) EXPECT_EQ(recordButtonShown(c.hideOption, c.recording, c.permissions), c.shown) << c.what;
  EXPECT_TRUE(mobileActionsShown(QStringLiteral("Android")));
  // The platform text is compared exactly, so "android" in lower case does not count.
  for (const char *p : {"Windows", "Linux", "Mac OS", "android", ""}) EXPECT_FALSE(mobileActionsShown(QString::fromUtf8(p))) << p;
}

// Empty text, null and an object without the key all mean "not pinned" and report nothing. Other
// shapes also read as not pinned but leave an error text: a number such as 1 is not taken for
// true.
TEST(ToolbarRulesTest, StoredPinOfAnyShapeReadsWithoutThrowing) {
  struct Case {
    const char *text;
    bool pin;
    bool logged;
  } cases[] = {
      {"", false, false},
      {"null", false, false},
      {"{}", false, false},
      {"{\"pin\": true}", true, false},
      {"{\"pin\": false}", false, false},
      {"[]", false, true},
      {"{\"pin\": \"yes\"}", false, true},
      {"{\"pin\": 1}", false, true},
      {"{\"pin\": null}", false, true},
      {"\"pin\"", false, true},
      {"{not json", false, true},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", false, true},
  };
  for (const auto &c : cases) {
    // A fresh text for each case, so an error left by the case before cannot pass for one of this
    // case.
    QString error;
    EXPECT_EQ(decodeToolbarPin(QString::fromUtf8(c.text), &error), c.pin) << c.text;
    EXPECT_EQ(!error.isEmpty(), c.logged) << c.text;
  }
  // The error text is optional, and what the encoder writes must read back as the same value.
  EXPECT_TRUE(decodeToolbarPin(encodeToolbarPin(true)));
  EXPECT_FALSE(decodeToolbarPin(encodeToolbarPin(false)));
}

}  // namespace
