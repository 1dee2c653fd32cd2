// Boolean options: the read and write rules by key family and build, and the store wrappers.
#include "common/option_helpers.h"
#include "shell_fixture.h"

using cvtest::await;

namespace {

// One row of the read table: the stored text and whether it must count as on.
struct ReadCase {
  const char *key;
  const char *value;
  bool on;
};

// The empty text shows each family's default: keys starting with "enable-" and the unlisted
// "keep-awake-x" read as on unless the text is "N", while "allow-" keys, "stop-service",
// "direct-server" and "force-always-relay" need an exact "Y". So "yes" turns "keep-awake-x" on,
// but "y" leaves "allow-remote-config" off.
TEST(OptionHelpers, ReadRuleByKeyFamily) {
  const ReadCase cases[] = {
      {"enable-file-transfer", "", true},  {"enable-file-transfer", "N", false}, {"enable-file-transfer", "Y", true},
      {"enable-udp-punch", "", true},      {"enable-udp-punch", "N", false},     {"allow-remote-config", "", false},
      {"allow-remote-config", "Y", true},  {"allow-remote-config", "y", false},  {"allow-remote-config", "N", false},
      {"stop-service", "", false},         {"stop-service", "Y", true},          {"direct-server", "", false},
      {"force-always-relay", "", false},   {"force-always-relay", "Y", true},    {"keep-awake-x", "", true},
      {"keep-awake-x", "N", false},        {"keep-awake-x", "yes", true},        {"hideAbTagsPanel", "Y", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(option2bool(QString::fromUtf8(c.key), QString::fromUtf8(c.value)), c.on) << c.key << "=" << c.value;
}

struct WriteCase {
  const char *key;
  bool on;
  // Text expected when the third argument of bool2option is false; the next field holds the text
  // for true.
  const char *normal;
  const char *custom;
};

// A normal build stores the empty text where the value is the family's default, and a custom one
// spells out "Y" or "N". The punch options and "keep-awake-x" are the exception: they write "Y" in
// both builds although empty would also read as on.
TEST(OptionHelpers, WriteRuleByKeyFamilyAndBuild) {
  const WriteCase cases[] = {
      {"enable-file-transfer", true, "", "Y"}, {"enable-file-transfer", false, "N", "N"},
      {"allow-remote-config", true, "Y", "Y"}, {"allow-remote-config", false, "", "N"},
      {"stop-service", false, "", "N"},        {"stop-service", true, "Y", "Y"},
      {"direct-server", false, "", "N"},       {"force-always-relay", false, "", "N"},
      {"enable-udp-punch", true, "Y", "Y"},    {"enable-ipv6-punch", true, "Y", "Y"},
      {"enable-webrtc", false, "N", "N"},      {"keep-awake-x", true, "Y", "Y"},
      {"keep-awake-x", false, "N", "N"},
  };
  for (const auto &c : cases) {
    const QString key = QString::fromUtf8(c.key);
    EXPECT_EQ(bool2option(key, c.on, false), QString::fromUtf8(c.normal)) << c.key << " normal";
    EXPECT_EQ(bool2option(key, c.on, true), QString::fromUtf8(c.custom)) << c.key << " custom";
    // Whatever is written reads back as what was meant.
    EXPECT_EQ(option2bool(key, bool2option(key, c.on, false)), c.on) << c.key;
    // For example, "allow-remote-config" off is stored as "" or "N" depending on the build, and
    // both read back as false.
    EXPECT_EQ(option2bool(key, bool2option(key, c.on, true)), c.on) << c.key;
  }
}

TEST(OptionHelpers, DefaultTextsAndWhitelists) {
  EXPECT_EQ(defaultOptionTheme(false), QString());
  EXPECT_EQ(defaultOptionTheme(true), QStringLiteral("system"));
  EXPECT_EQ(defaultOptionLang(true), QStringLiteral("default"));
  EXPECT_EQ(defaultOptionWhitelist(true), QStringLiteral(","));
  EXPECT_EQ(defaultOptionApproveMode(true), QStringLiteral("password-click"));
  EXPECT_EQ(defaultOptionAccessMode(true), QStringLiteral("custom"));
  EXPECT_FALSE(whitelistTextNotEmpty(QString()));
  // A lone comma is the custom build's default whitelist text, so it has to count as an empty
  // list.
  EXPECT_FALSE(whitelistTextNotEmpty(QStringLiteral(",")));
  EXPECT_TRUE(whitelistTextNotEmpty(QStringLiteral("1.2.3.4")));
}

// These tests go through the bridge set up by the fixture, so the wrappers are judged by the calls
// the core records.
class OptionStoreTest : public cvtest::ShellTest {};

TEST_F(OptionStoreTest, WritesUseTheBuildsDefaultTextAndAskTheSwitchOncePerWindow) {
  // Scripted before the first write, because the window asks once and keeps using that answer.
  core().script("is_custom_client", {{"value", true}});
  await(mainSetBoolOption(ctx, QStringLiteral("allow-remote-config"), false));
  await(mainSetLocalBoolOption(ctx, QStringLiteral("enable-check-update"), true));
  start_service(ctx, true);
  core().flush();
  // start_service is not awaited, so its write may arrive later; the local option goes to a
  // different call and is not counted here.
  cvtest::waitUntil([&] { return core().callsOf("main_set_option").size() == 2; });

  const auto global = core().callsOf("main_set_option");
  ASSERT_EQ(global.size(), 2u);
  EXPECT_EQ(global[0]["key"], "allow-remote-config");
  EXPECT_EQ(global[0]["value"], "N");
  EXPECT_EQ(global[1]["key"], "stop-service");
  // Starting the service means turning "stop-service" off, which a custom build writes as "N".
  EXPECT_EQ(global[1]["value"], "N");
  const auto local = core().callsOf("main_set_local_option");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0]["value"], "Y");
  EXPECT_EQ(core().callsOf("is_custom_client").size(), 1u);

  // Another window asks for itself.
  cv::WindowContext other;
  // The second window gets its own bridge over the same core, so its question lands in the same
  // call list and raises the count from one to two.
  PlatformFFI::of(other).setBind(std::make_unique<CorvaneImpl>(other, core().lookup()));
  EXPECT_TRUE(isCustomClient(other));
  EXPECT_EQ(core().callsOf("is_custom_client").size(), 2u);
}

TEST_F(OptionStoreTest, NormalBuildStoresTheEmptyTextForDefaults) {
  core().script("is_custom_client", {{"value", false}});
  await(mainSetBoolOption(ctx, QStringLiteral("enable-audio"), true));
  start_service(ctx, false);
  cvtest::waitUntil([&] { return core().callsOf("main_set_option").size() == 2; });
  const auto writes = core().callsOf("main_set_option");
  ASSERT_EQ(writes.size(), 2u);
  // On is the default for "enable-audio", so the normal build writes the empty text.
  EXPECT_EQ(writes[0]["value"], "");
  EXPECT_EQ(writes[1]["key"], "stop-service");
  EXPECT_EQ(writes[1]["value"], "Y");
}

TEST_F(OptionStoreTest, ReadersConvertWhatTheStoresHold) {
  core().script("main_get_option", {{"value", "Y"}});
  EXPECT_TRUE(await(mainGetBoolOption(ctx, QStringLiteral("allow-remote-config"))));
  core().script("main_get_option_sync", {{"value", ""}});
  EXPECT_FALSE(mainGetBoolOptionSync(ctx, QStringLiteral("direct-server")));
  EXPECT_FALSE(idWhitelistNotEmpty(ctx));
  core().script("main_get_local_option", {{"value", "N"}});
  // "N" is the telling value here, since an empty text would read as on for an "enable-" key.
  EXPECT_FALSE(mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-x")));
  core().script("main_get_peer_option_sync", {{"value", "Y"}});
  EXPECT_TRUE(mainGetPeerBoolOptionSync(ctx, QStringLiteral("123"), QStringLiteral("allow-wayland-keyboard")));
  const auto peer = core().callsOf("main_get_peer_option_sync");
  ASSERT_EQ(peer.size(), 1u);
  // The id and the key are both strings, so swapped arguments would still compile; these two
  // checks catch that.
  EXPECT_EQ(peer[0]["id"], "123");
  EXPECT_EQ(peer[0]["key"], "allow-wayland-keyboard");
  core().script("main_is_option_fixed", {{"value", true}});
  EXPECT_TRUE(isOptionFixed(ctx, QStringLiteral("enable-x")));
  core().script("main_get_buildin_option", {{"value", "y"}});
  EXPECT_FALSE(isUnlockPinDisabled(ctx));  // build switches are on only when exactly "Y"
}

}  // namespace
