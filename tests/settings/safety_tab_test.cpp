// The Security tab against the stand-in core: the lock (no input while locked, the PIN check
// through the dialog hook, unlocked until the page closes), the access mode over the permission
// boxes, the password card following the global ServerModel, the access card's rows and number
// fields, and the two-factor and ID cards with their dialogs reached through the hooks.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/safety_tab.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

const char *const kSafetyPermissionKeys[] = {
    "enable-keyboard", "enable-remote-printer", "enable-clipboard",      "enable-file-transfer", "enable-audio",
    "enable-camera",   "enable-terminal",       "enable-tunnel",         "enable-remote-restart", "enable-record-session",
    "enable-block-input", "enable-privacy-mode", "allow-remote-config-modification"};

class SafetyTabTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    globalFfi = FFI::create(context);
    context.registry().put(globalFfi);
    hooks.checkUnlockPinDialog = [this](cv::WindowContext &, const QString &pin, std::function<void()> onUnlock) {
      pinsAsked << pin;
      // The fake dialog: what the user "types" is compared with the PIN, trimmed.
      if (typedPin.trimmed() == pin)
        onUnlock();
      else
        wrongPins++;
    };
    hooks.changeUnlockPinDialog = [this](cv::WindowContext &, const QString &currentPin, std::function<void()> done) {
      pinDialogs << currentPin;
      pinDone = std::move(done);
    };
    hooks.changeWhiteList = [this](cv::WindowContext &, std::function<void()> done) {
      ++whitelistDialogs;
      whitelistDone = std::move(done);
    };
    hooks.change2fa = [this](cv::WindowContext &, std::function<void()> refresh) {
      ++tfaDialogs;
      tfaRefresh = std::move(refresh);
    };
    hooks.changeBot = [this](cv::WindowContext &, std::function<void()> refresh) {
      ++botDialogs;
      botRefresh = std::move(refresh);
    };
    hooks.manageTrustedDeviceDialog = [this](cv::WindowContext &) { ++trustedDialogs; };
    hooks.changeIdDialog = [this](cv::WindowContext &) { ++idDialogs; };
    SettingsHooks::install(context, hooks);
  }
  void TearDown() override {
    bind().mainSetUnlockPin(QString());
    context.registry().remove<FFI>();
    globalFfi.reset();
    SettingsTest::TearDown();
  }
  ServerModel &model() { return *globalFfi->serverModel(); }
  SafetyTab *open() {
    auto *t = new SafetyTab(context);
    show(t);
    return t;
  }
  OptionCheckBox *box(SafetyTab *t, const char *key) {
    return find<OptionCheckBox>(t->content(), QStringLiteral("cvOption_") + QLatin1String(key));
  }
  template <typename T = QWidget>
  T *named(SafetyTab *t, const char *name) {
    return find<T>(t->content(), QString::fromLatin1(name));
  }
  static QPushButton *buttonIn(QWidget *dialog, const char *text) {
    for (auto *b : dialog->findChildren<QPushButton *>())
      if (b->text() == QLatin1String(text)) return b;
    return nullptr;
  }
  // Waits for the tab's next build (a rebuild is queued behind the write it follows).
  bool rebuilt(SafetyTab *t, QWidget *old) {
    return cvtest::waitUntil([&] { return t->content() != old; });
  }

  std::shared_ptr<FFI> globalFfi;
  SettingsHooks hooks;
  QString typedPin;
  QStringList pinsAsked;
  // Whether a PIN was set, as each "Set PIN" dialog was told (it never receives the PIN itself).
  QStringList pinDialogs;  // the PIN each "Set PIN" dialog was opened with
  int wrongPins = 0, whitelistDialogs = 0, tfaDialogs = 0, botDialogs = 0, trustedDialogs = 0, idDialogs = 0;
  std::function<void()> pinDone, whitelistDone, tfaRefresh, botRefresh;
};

}  // namespace

TEST_F(SafetyTabTest, InstalledOpensLockedWithoutInputUntilTheRightPinAndStaysUnlockedWhileThePageLives) {
  installed();
  bind().mainSetUnlockPin(QStringLiteral("2468"));
  setGlobal("enable-audio", QString());
  auto *page = new DesktopSettingPage(context, SettingsTabKey::safety);
  show(page);
  auto *t = qobject_cast<SafetyTab *>(page->pageOf(SettingsTabKey::safety));
  ASSERT_NE(t, nullptr);
  auto *lock = named<SettingsLock>(t, "cvSettingsLock");
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->isVisible());
  EXPECT_TRUE(t->locked());
  EXPECT_FALSE(t->cards()->isEnabled());

  // Clicks reach nothing and Tab never lands inside the cards.
  core().clearCalls();
  click(box(t, "enable-audio")->checkBox());
  click(box(t, "enable-audio"));
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(writesOf("main_set_option", "enable-audio").empty());
  QApplication::setActiveWindow(&window);
  lock->button()->setFocus();
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(window.focusWidget() ? window.focusWidget() : lock->button(), Qt::Key_Tab);
    EXPECT_FALSE(t->cards()->isAncestorOf(window.focusWidget())) << "after Tab " << i;
  }

  // A wrong PIN leaves it locked; the right one (typed with blanks) unlocks.
  typedPin = QStringLiteral("1357");
  click(lock->button());
  ASSERT_TRUE(cvtest::waitUntil([&] { return wrongPins == 1; }));
  EXPECT_TRUE(t->locked());
  typedPin = QStringLiteral(" 2468 ");
  click(lock->button());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !t->locked(); }));
  EXPECT_EQ(pinsAsked, (QStringList{QStringLiteral("2468"), QStringLiteral("2468")}));
  cvtest::drainPendingTasks(50);
  EXPECT_TRUE(t->cards()->isEnabled());
  EXPECT_FALSE(named<SettingsLock>(t, "cvSettingsLock")->isVisible());

  // Another tab and back: still unlocked. A new page starts locked again.
  page->jumpTo(SettingsTabKey::general);
  page->jumpTo(SettingsTabKey::safety);
  EXPECT_EQ(page->pageOf(SettingsTabKey::safety), t);
  EXPECT_FALSE(t->locked());
  delete page;
  auto *again = new DesktopSettingPage(context, SettingsTabKey::safety);
  show(again);
  EXPECT_TRUE(qobject_cast<SafetyTab *>(again->pageOf(SettingsTabKey::safety))->locked());
  // The PIN never reaches the log of calls in clear.
  EXPECT_EQ(core().calls().dump().find("2468"), std::string::npos);
}

TEST_F(SafetyTabTest, AccessModeOverridesWhatTheBoxesShowAndNeverRewritesThem) {
  struct Case {
    const char *stored;
    const char *shown;
    std::optional<bool> fake;  // none: each box shows its own stored value
  } cases[] = {
      {"full", "Full Access", true}, {"view", "Screen Share", false},     {"", "Custom", std::nullopt},
      {"custom", "Custom", std::nullopt}, {"Full", "Custom", std::nullopt},  // exact and case-sensitive
  };
  setGlobal("enable-audio", QStringLiteral("N"));
  setGlobal("allow-remote-config-modification", QString());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    setGlobal("access-mode", QString::fromLatin1(c.stored));
    auto *t = open();
    EXPECT_EQ(named<ComboBox>(t, "cvAccessMode")->shownValue(), QString::fromLatin1(c.shown));
    for (const char *key : kSafetyPermissionKeys) {
      OptionCheckBox *b = box(t, key);
      if (!b) continue;  // privacy mode depends on the machine
      const bool stored = std::string(key) == "enable-audio" ? false : std::string(key) != "allow-remote-config-modification";
      EXPECT_EQ(b->checkBox()->isChecked(), c.fake.value_or(stored)) << key;
      EXPECT_EQ(b->checkBox()->isEnabled(), !c.fake.has_value()) << key;
    }
    delete t;
  }

  // Choosing "Full Access" writes only the mode; "Custom" brings the stored values back.
  setGlobal("access-mode", QString());
  auto *t = open();
  core().clearCalls();
  QWidget *before = t->content();
  emit named<ComboBox>(t, "cvAccessMode")->box()->activated(1);
  ASSERT_TRUE(rebuilt(t, before));
  EXPECT_EQ(writesOf("main_set_option", "access-mode"), std::vector<std::string>{"full"});
  EXPECT_TRUE(box(t, "enable-audio")->checkBox()->isChecked());
  before = t->content();
  emit named<ComboBox>(t, "cvAccessMode")->box()->activated(0);
  ASSERT_TRUE(rebuilt(t, before));
  EXPECT_FALSE(box(t, "enable-audio")->checkBox()->isChecked());
  EXPECT_EQ(global("access-mode"), QString());
  for (const json &call : core().callsOf("main_set_option"))
    EXPECT_NE(call.value("key", std::string()).rfind("enable-", 0), 0u) << call.dump();
  EXPECT_EQ(global("enable-audio"), QStringLiteral("N"));
}

TEST_F(SafetyTabTest, PermissionBoxesFollowTheBuildThePrivacyModesAndFixedKeys) {
  core().script("main_supported_privacy_mode_impls", {{"value", "[]"}});
  auto *t = open();
  EXPECT_EQ(box(t, "enable-privacy-mode"), nullptr);
  EXPECT_NE(box(t, "enable-remote-printer"), nullptr);
  delete t;
  // Any other text, an empty list with blanks too, shows the box.
  core().clearScripts();
  core().script("main_supported_privacy_mode_impls", {{"value", "[ ]"}});
  fix("access-mode");
  fix("enable-camera");
  t = open();
  EXPECT_NE(box(t, "enable-privacy-mode"), nullptr);
  EXPECT_FALSE(named<ComboBox>(t, "cvAccessMode")->box()->isEnabled());
  EXPECT_FALSE(box(t, "enable-camera")->checkBox()->isEnabled());
  EXPECT_TRUE(box(t, "enable-audio")->checkBox()->isEnabled());
  delete t;

  // A custom client has no printer box, and "custom" shows the first entry.
  core().script("is_custom_client", {{"value", true}});
  cv::WindowContext ctx;
  PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
  setGlobal("access-mode", QStringLiteral("custom"));
  auto *custom = new SafetyTab(ctx);
  EXPECT_EQ(find<OptionCheckBox>(custom->content(), QStringLiteral("cvOption_enable-remote-printer")), nullptr);
  EXPECT_EQ(find<ComboBox>(custom->content(), QStringLiteral("cvAccessMode"))->shownValue(), QStringLiteral("Custom"));
  delete custom;
}

TEST_F(SafetyTabTest, PasswordCardFollowsTheModelAndTheFixedOptions) {
  struct Case {
    const char *name;
    const char *approve, *method, *length;
    std::vector<std::string> fixedKeys;
    bool rows, methodRadios, lengthRadios, numeric, setPermanent;
    const char *selectedLength;
  } cases[] = {
      {"click only", "click", "", "", {}, false, false, false, false, false, ""},
      {"permanent", "", "use-permanent-password", "8", {}, true, true, false, false, true, "8"},
      {"one-time", "password", "use-temporary-password", "10", {}, true, true, true, true, false, "10"},
      {"other text is both, 7 reads as 6", "password-click", "whatever", "7", {}, true, true, true, true, true, "6"},
      {"fixed method and length", "", "", "", {"verification-method", "temporary-password-length"}, true, false, false, true,
       true, "6"},
      {"fixed numeric", "", "", "", {"allow-numeric-one-time-password"}, true, true, true, false, true, "6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &k : c.fixedKeys) fix(k);
    setGlobal("approve-mode", QString::fromLatin1(c.approve));
    setGlobal("verification-method", QString::fromLatin1(c.method));
    setGlobal("temporary-password-length", QString::fromLatin1(c.length));
    ASSERT_TRUE(cvtest::waitUntil([&] { return model().approveMode() == QLatin1String(c.approve); }, 30000));
    ASSERT_TRUE(cvtest::waitUntil([&] { return global("temporary-password-length") == QLatin1String(c.length); }));
    cvtest::drainPendingTasks(700);  // one more poll of the model
    auto *t = open();
    auto *approval = named<ComboBox>(t, "cvApproveMode");
    ASSERT_NE(approval, nullptr);
    const char *approveShown = std::string(c.approve) == "click"      ? "Accept sessions via click"
                               : std::string(c.approve) == "password" ? "Accept sessions via password"
                                                                       : "Accept sessions via both";
    EXPECT_EQ(approval->shownValue(), QString::fromLatin1(approveShown));
    auto *oneTime = named<SettingsRadio>(t, "cvMethod_use-temporary-password");
    EXPECT_EQ(oneTime != nullptr, c.rows);
    if (c.rows) {
      EXPECT_EQ(oneTime->button()->isEnabled(), c.methodRadios);
      EXPECT_EQ(named<SettingsRadio>(t, "cvLength_8")->button()->isEnabled(), c.lengthRadios);
      EXPECT_TRUE(named<SettingsRadio>(t, (std::string("cvLength_") + c.selectedLength).c_str())->button()->isChecked());
      EXPECT_EQ(named<SettingsToggleRow>(t, "cvNumericOneTime")->checkBox()->isEnabled(), c.numeric);
      EXPECT_EQ(named<QPushButton>(t, "cvSetPermanentPassword")->isEnabled(), c.setPermanent);
    }
    delete t;
    for (const auto &k : c.fixedKeys) sim({{"cmd", "build"}, {"fixed", k}, {"on", false}});
  }
}

TEST_F(SafetyTabTest, PermanentPasswordWithNoneSetAsksForOneAndCancelChangesNothing) {
  setGlobal("verification-method", QStringLiteral("use-both-passwords"));
  cvtest::await(bind().mainSetPermanentPasswordWithResult(QString()));
  ASSERT_TRUE(cvtest::waitUntil([&] { return model().verificationMethod() == QLatin1String("use-both-passwords"); }));
  auto *t = open();
  core().clearCalls();
  click(named<SettingsRadio>(t, "cvMethod_use-permanent-password")->button());
  QWidget *dialog = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    dialog = window.findChild<QWidget *>(QStringLiteral("cvSetPasswordDialog"));
    return dialog && dialog->isVisible();
  }));
  QPointer<QWidget> shown(dialog);
  click(buttonIn(dialog, "Cancel"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !shown || !shown->isVisible(); }));
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(writesOf("main_set_option", "verification-method").empty());
  EXPECT_EQ(global("verification-method"), QStringLiteral("use-both-passwords"));

  // "Use one-time password" applies at once.
  click(named<SettingsRadio>(t, "cvMethod_use-temporary-password")->button());
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("verification-method") == QLatin1String("use-temporary-password"); }));
}

TEST_F(SafetyTabTest, AccessCardRowsNumberFieldsWhitelistsAndThePin) {
  // Not installed: no RDP sharing, no connection-window box, no PIN row.
  auto *t = open();
  EXPECT_EQ(named(t, "cvShareRdp"), nullptr);
  EXPECT_EQ(box(t, "allow-only-conn-window-open"), nullptr);
  EXPECT_EQ(named(t, "cvUnlockPin"), nullptr);
  delete t;

  // "Deny LAN discovery" is reversed; direct IP access shows the port row at once.
  installed();
  bind().mainSetUnlockPin(QStringLiteral("9753"));
  setGlobal("enable-lan-discovery", QString());
  setGlobal("direct-server", QString());
  setGlobal("direct-access-port", QString());
  setGlobal("whitelist", QStringLiteral(","));
  setGlobal("id-whitelist", QStringLiteral("abc123"));
  t = open();
  t->unlock();
  EXPECT_NE(named(t, "cvShareRdp"), nullptr);
  EXPECT_NE(box(t, "allow-only-conn-window-open"), nullptr);
  EXPECT_FALSE(box(t, "enable-lan-discovery")->checkBox()->isChecked());
  click(box(t, "enable-lan-discovery")->checkBox());
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("enable-lan-discovery") == QLatin1String("N"); }));
  EXPECT_EQ(named(t, "cvDirectPortRow"), nullptr);
  QWidget *before = t->content();
  click(box(t, "direct-server")->checkBox());
  ASSERT_TRUE(rebuilt(t, before));
  EXPECT_EQ(global("direct-server"), QStringLiteral("Y"));
  auto *port = named<QLineEdit>(t, "cvDirectPortField");
  auto *apply = named<QPushButton>(t, "cvDirectPortApply");
  ASSERT_TRUE(port && apply);
  EXPECT_FALSE(apply->isEnabled());
  // A keystroke that breaks the pattern is refused; the field keeps what it held.
  const std::pair<const char *, const char *> typed[] = {{"65536", "6553"}, {"0080", "0"}, {"0", "0"}, {"65535", "65535"}};
  for (const auto &[keys, held] : typed) {
    port->clear();
    QTest::keyClicks(port, QString::fromLatin1(keys));
    EXPECT_EQ(port->text(), QString::fromLatin1(held)) << keys;
  }
  EXPECT_TRUE(apply->isEnabled());
  click(apply);
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("direct-access-port") == QLatin1String("65535"); }));
  // Return in the field applies it too.
  port->clear();
  QTest::keyClicks(port, QStringLiteral("21119"));
  QTest::keyClick(port, Qt::Key_Return);
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("direct-access-port") == QLatin1String("21119"); }));

  // Whitelists: "," is no list; the box only opens the editor and follows what it stored.
  auto *ip = named<SettingsToggleRow>(t, "cvIpWhitelist");
  auto *ids = named<SettingsToggleRow>(t, "cvIdWhitelist");
  EXPECT_FALSE(ip->checkBox()->isChecked());
  EXPECT_FALSE(ip->findChild<QLabel *>(QStringLiteral("cvWhitelistWarning"))->isVisible());
  EXPECT_TRUE(ids->checkBox()->isChecked());
  EXPECT_TRUE(ids->findChild<QLabel *>(QStringLiteral("cvWhitelistWarning"))->isVisible());
  click(ip->checkBox());
  EXPECT_EQ(whitelistDialogs, 1);
  EXPECT_FALSE(ip->checkBox()->isChecked());
  setGlobal("whitelist", QStringLiteral("10.0.0.1"));
  whitelistDone();
  EXPECT_TRUE(ip->checkBox()->isChecked());

  // The PIN row: the dialog opens with the PIN in force, and a fixed IP whitelist leaves it usable.
  auto *pin = named<SettingsToggleRow>(t, "cvUnlockPin");
  ASSERT_NE(pin, nullptr);
  EXPECT_TRUE(pin->checkBox()->isChecked());
  click(pin->checkBox());
  ASSERT_EQ(pinDialogs.size(), 1);
  EXPECT_EQ(pinDialogs[0], QStringLiteral("9753"));
  bind().mainSetUnlockPin(QString());
  pinDone();
  EXPECT_FALSE(pin->checkBox()->isChecked());
  delete t;

  fix("whitelist");
  fix("direct-access-port");
  t = open();
  t->unlock();
  ip = named<SettingsToggleRow>(t, "cvIpWhitelist");
  EXPECT_FALSE(ip->checkBox()->isEnabled());
  click(ip);  // the row still shows the (read-only) list
  EXPECT_EQ(whitelistDialogs, 2);
  EXPECT_TRUE(named<SettingsToggleRow>(t, "cvUnlockPin")->checkBox()->isEnabled());
  EXPECT_FALSE(named<QLineEdit>(t, "cvDirectPortField")->isEnabled());
  EXPECT_TRUE(box(t, "direct-server")->checkBox()->isEnabled());
  click(named<SettingsToggleRow>(t, "cvUnlockPin"));
  ASSERT_EQ(pinDialogs.size(), 2);
  EXPECT_EQ(pinDialogs[1], QString());  // none set now
}

TEST_F(SafetyTabTest, TwoFactorBotTrustedDevicesAndChangeId) {
  core().script("main_has_valid_2fa_sync", {{"value", false}});
  setGlobal("enable-trusted-devices", QStringLiteral("N"));
  auto *t = open();
  EXPECT_EQ(named(t, "cvBot"), nullptr);
  click(named<SettingsToggleRow>(t, "cvTwoFactor")->checkBox());
  ASSERT_EQ(tfaDialogs, 1);  // turning on opens the set-up at once
  core().clearScripts();
  core().script("main_has_valid_2fa_sync", {{"value", true}});
  core().script("main_has_valid_bot_sync", {{"value", false}});
  QWidget *before = t->content();
  named<SettingsToggleRow>(t, "cvTwoFactor")->checkBox()->setFocus();
  tfaRefresh();
  ASSERT_TRUE(rebuilt(t, before));
  ASSERT_NE(named(t, "cvBot"), nullptr);
  // The keys stay with the box the user was on, made anew with the page.
  EXPECT_EQ(QApplication::focusWidget(), named<SettingsToggleRow>(t, "cvTwoFactor")->checkBox());
  EXPECT_EQ(named(t, "cvManageTrustedDevices"), nullptr);

  // The bot: on opens its dialog directly; off asks first.
  click(named<SettingsToggleRow>(t, "cvBot")->checkBox());
  EXPECT_EQ(botDialogs, 1);
  click(named<SettingsToggleRow>(t, "cvTwoFactor")->checkBox());
  QWidget *confirm = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (confirm = window.findChild<QWidget *>(QStringLiteral("cvSafetyConfirm"))); }));
  EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("cvSafetyConfirmText"))->text(),
            bind().translate(QStringLiteral("cancel-2fa-confirm-tip"), QStringLiteral("en")));
  EXPECT_EQ(tfaDialogs, 1);
  QPointer<QWidget> first(confirm);
  click(buttonIn(confirm, "Cancel"));  // nothing
  ASSERT_TRUE(cvtest::waitUntil([&] { return !first || !first->isVisible(); }));
  EXPECT_EQ(tfaDialogs, 1);
  click(named<SettingsToggleRow>(t, "cvTwoFactor")->checkBox());
  confirm = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (QWidget *d : window.findChildren<QWidget *>(QStringLiteral("cvSafetyConfirm")))
      if (d != first && d->isVisible()) confirm = d;
    return confirm != nullptr;
  }));
  click(buttonIn(confirm, "OK"));
  EXPECT_EQ(tfaDialogs, 2);

  // Trusted devices: ticking shows the manage button at once.
  before = t->content();
  click(box(t, "enable-trusted-devices")->checkBox());
  ASSERT_TRUE(rebuilt(t, before));
  auto *manage = find<QPushButton>(named(t, "cvManageTrustedDevices"), QStringLiteral("cvSettingsButton"));
  ASSERT_NE(manage, nullptr);
  click(manage);
  EXPECT_EQ(trustedDialogs, 1);

  // "Change ID" follows the link to the ID server without a rebuild of the tab.
  auto *change = named<QPushButton>(t, "cvChangeId");
  core().script("main_get_connect_status", {{"value", R"({"status_num":0,"video_conn_count":0})"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return model().connectStatus() == 0; }, 30000));
  EXPECT_FALSE(change->isEnabled());
  before = t->content();
  core().script("main_get_connect_status", {{"value", R"({"status_num":1,"video_conn_count":0})"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return change->isEnabled(); }, 30000));
  EXPECT_EQ(t->content(), before);
  click(change);
  EXPECT_EQ(idDialogs, 1);
  delete t;

  buildin("disable-change-id", "Y");
  t = open();
  EXPECT_EQ(named(t, "cvChangeIdCard"), nullptr);
}
