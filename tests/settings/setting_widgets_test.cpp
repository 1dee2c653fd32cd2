// The settings building blocks against the stand-in core: the option check box (write, wait, read
// back; reverse, fixed and fake values), the drop-down, the count-down button, the lock card's
// choice between the PIN dialog and administrator rights, the defaults of new sessions and the
// custom-quality control with its debouncers.
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QSlider>

#include "common/widgets/custom_image_quality.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

class SettingWidgetsTest : public SettingsTest {};

}  // namespace

TEST_F(SettingWidgetsTest, OptionCheckBoxShowsTheStoredValueAndWritesByTheKeysConventions) {
  struct Case {
    const char *name;
    const char *key;
    bool isServer, reverse, customClient;
    const char *stored;
    bool shownBefore;
    const char *storedAfterClick;
  } cases[] = {
      // "allow-" keys are on only with "Y"; reversed, an empty value shows ticked.
      {"reversed allow key, empty", "allow-remove-wallpaper", true, true, false, "", true, "Y"},
      {"reversed allow key, custom client", "allow-remove-wallpaper", true, true, true, "Y", false, "N"},
      {"enable key, normal build", "enable-abr", true, false, false, "N", false, ""},
      {"enable key, custom client", "enable-abr", true, false, true, "N", false, "Y"},
      {"enable key cleared", "enable-tcp-punch", false, false, false, "", true, "N"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    core().script("is_custom_client", {{"value", c.customClient}});
    cv::WindowContext ctx;  // the custom-client switch is kept per window
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    if (c.isServer)
      setGlobal(c.key, QString::fromLatin1(c.stored));
    else
      setLocal(c.key, QString::fromLatin1(c.stored));
    OptionCheckBoxArgs args;
    args.isServer = c.isServer;
    args.reverse = c.reverse;
    int updates = 0;
    args.update = [&](bool) { ++updates; };
    auto *box = new OptionCheckBox(ctx, QStringLiteral("Label"), QString::fromLatin1(c.key), args);
    show(box);
    EXPECT_EQ(box->checkBox()->isChecked(), c.shownBefore);
    QTest::mouseClick(box->checkBox(), Qt::LeftButton);
    // The tick moves only once the write is read back.
    EXPECT_EQ(box->checkBox()->isChecked(), c.shownBefore);
    ASSERT_TRUE(cvtest::waitUntil([&] { return updates == 1; }));
    EXPECT_EQ(box->checkBox()->isChecked(), !c.shownBefore);
    EXPECT_EQ(c.isServer ? global(c.key) : local(c.key), QString::fromLatin1(c.storedAfterClick));
    delete box;
    core().clearScripts();
  }
}

TEST_F(SettingWidgetsTest, FixedFakeAndUnstoredChangesLeaveTheBoxAsStored) {
  fix("enable-abr");
  auto *fixedBox = new OptionCheckBox(context, QStringLiteral("Adaptive bitrate"), QStringLiteral("enable-abr"));
  OptionCheckBoxArgs fake;
  fake.fakeValue = true;
  setGlobal("enable-audio", QStringLiteral("N"));
  auto *fakeBox = new OptionCheckBox(context, QStringLiteral("Enable audio"), QStringLiteral("enable-audio"), fake);
  OptionCheckBoxArgs nothing;
  nothing.isServer = false;
  bool asked = false;
  nothing.optSetter = [&](QString, bool) -> QCoro::Task<> {
    asked = true;
    co_return;
  };
  auto *unstored = new OptionCheckBox(context, QStringLiteral("Note"), QStringLiteral("allow-ask-for-note"), nothing);
  core().clearCalls();
  auto *col = new QWidget;
  auto *lay = new QVBoxLayout(col);
  for (QWidget *w : {static_cast<QWidget *>(fixedBox), static_cast<QWidget *>(fakeBox), static_cast<QWidget *>(unstored)})
    lay->addWidget(w);
  show(col);

  // Fixed: neither the box nor a tap on the row reacts; the label stays undimmed.
  click(fixedBox);
  QTest::mouseClick(fixedBox->checkBox(), Qt::LeftButton);
  EXPECT_FALSE(fixedBox->checkBox()->isEnabled());
  EXPECT_FALSE(fixedBox->label()->property("cvDimmed").toBool());
  // Fake value: shown instead of the stored "N", dimmed, stored value untouched.
  EXPECT_TRUE(fakeBox->checkBox()->isChecked());
  click(fakeBox);
  EXPECT_TRUE(fakeBox->label()->property("cvDimmed").toBool());
  // A setter that stores nothing: the box returns to the stored (off) value.
  click(unstored);
  ASSERT_TRUE(cvtest::waitUntil([&] { return asked; }));
  cvtest::drainPendingTasks(100);
  EXPECT_FALSE(unstored->checkBox()->isChecked());
  EXPECT_TRUE(writesOf("main_set_option", "enable-abr").empty());
  EXPECT_TRUE(writesOf("main_set_option", "enable-audio").empty());
  EXPECT_EQ(global("enable-audio"), QStringLiteral("N"));
}

TEST_F(SettingWidgetsTest, ComboBoxReportsTheFirstKeyOfAChosenValueAndIgnoresTheShownOne) {
  QStringList reported;
  auto *box = new ComboBox({QStringLiteral(""), QStringLiteral("a"), QStringLiteral("b")},
                           {QStringLiteral("Default"), QStringLiteral("Same"), QStringLiteral("Same")},
                           QStringLiteral("gone"), [&](const QString &k) { reported << k; });
  show(box);
  EXPECT_EQ(box->shownValue(), QStringLiteral("Default"));  // an unknown key shows the first entry
  emit box->box()->activated(0);                            // the shown entry again: nothing
  EXPECT_TRUE(reported.isEmpty());
  emit box->box()->activated(2);
  EXPECT_EQ(reported, QStringList{QStringLiteral("a")});  // two equal values: the first key
  emit box->box()->activated(0);
  EXPECT_EQ(reported, (QStringList{QStringLiteral("a"), QStringLiteral("")}));
}

namespace {

// A tab taller than its view: a card with a drop-down between two high blocks.
class WheelTestTab : public SettingsTabFrame {
 public:
  WheelTestTab(cv::WindowContext &ctx, std::function<void(const QString &)> onChanged)
      : SettingsTabFrame(ctx), onChanged_(std::move(onChanged)) {
    refresh();
  }
  ComboBox *combo = nullptr;

 protected:
  void build(QVBoxLayout *column) override {
    auto *card = new SettingsCard(context(), QStringLiteral("Card"));
    auto *above = new QWidget;
    above->setFixedHeight(100);
    card->addChild(above);
    combo = new ComboBox({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("b"), onChanged_);
    combo->setContentsMargins(15, 0, 0, 0);
    card->addChild(combo);
    auto *below = new QWidget;
    below->setFixedHeight(1500);
    card->addChild(below);
    column->addWidget(card);
  }

 private:
  std::function<void(const QString &)> onChanged_;
};

}  // namespace

TEST_F(SettingWidgetsTest, TheWheelOverADropDownScrollsThePageUnlessTheDropDownHasTheFocus) {
  QStringList reported;
  auto *tab = new WheelTestTab(context, [&](const QString &k) { reported << k; });
  show(tab);
  window.resize(600, 400);
  QApplication::setActiveWindow(&window);
  QCoreApplication::processEvents();
  QComboBox *box = tab->combo->box();
  auto wheel = [&](int steps) {
    const QPointF at = QRectF(box->rect()).center();
    QWheelEvent event(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As from the mouse: only such wheel events go up to the parents (sendEvent would unmark it).
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(box, &event);
  };
  // The card keeps the drop-down's own indent and adds its right margin.
  EXPECT_EQ(tab->combo->contentsMargins(), QMargins(15, 0, 15, 0));

  // The window gives its first stop the focus when it becomes active: here that is the drop-down.
  box->clearFocus();
  ASSERT_FALSE(box->hasFocus());
  wheel(1);
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_TRUE(reported.isEmpty());
  EXPECT_GT(tab->verticalScrollBar()->value(), 0) << "the page scrolled instead";

  // A drop-down the user put the focus in takes the wheel and reports the choice.
  const int scrolled = tab->verticalScrollBar()->value();
  box->setFocus();
  ASSERT_TRUE(cvtest::waitUntil([&] { return box->hasFocus(); }));
  wheel(1);
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_EQ(reported, QStringList{QStringLiteral("c")});
  EXPECT_EQ(tab->verticalScrollBar()->value(), scrolled);
  // The wheel alone never gives it the focus.
  EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
}

TEST_F(SettingWidgetsTest, CountDownButtonCountsFiveToZeroThenShowsItsLabel) {
  int pressed = 0;
  auto *button = new SettingsCountDownButton(context, QStringLiteral("Test"), 5, [&] { ++pressed; });
  button->setTickInterval(20);
  show(button);
  click(button);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(button->text(), QStringLiteral("5 s"));
  EXPECT_FALSE(button->isEnabled());
  click(button);  // disabled while counting
  EXPECT_EQ(pressed, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return button->text() == QStringLiteral("0 s"); }));
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(cvtest::waitUntil([&] { return button->text() == QStringLiteral("Test"); }));
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(SettingWidgetsTest, LockAsksForThePinUnlessTheBuildDisablesPinsThenForAdministratorRights) {
  QStringList asked;
  SettingsHooks hooks;
  hooks.checkUnlockPinDialog = [&](cv::WindowContext &, const QString &pin, std::function<void()> onUnlock) {
    asked << pin;
    onUnlock();
  };
  SettingsHooks::install(context, hooks);
  int unlocked = 0;
  auto *lock = new SettingsLock(context, true, QStringLiteral("Unlock Security Settings"), [&] { ++unlocked; });
  show(lock);
  core().script("main_get_unlock_pin", {{"value", "2468"}});
  core().script("main_check_super_user_permission", {{"value", false}, {"once", true}});
  click(lock->button());
  ASSERT_TRUE(cvtest::waitUntil([&] { return unlocked == 1; }));
  EXPECT_EQ(asked, QStringList{QStringLiteral("2468")});
  EXPECT_TRUE(core().callsOf("main_check_super_user_permission").empty());

  // PINs disabled by the build: administrator rights are asked for instead; refused stays locked.
  buildin("disable-unlock-pin", "Y");
  click(lock->button());
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("main_check_super_user_permission").size() == 1; }));
  cvtest::drainPendingTasks(100);
  EXPECT_EQ(unlocked, 1);
  EXPECT_EQ(asked.size(), 1);
  core().script("main_check_super_user_permission", {{"value", true}});
  click(lock->button());
  ASSERT_TRUE(cvtest::waitUntil([&] { return unlocked == 2; }));
  // The PIN never reaches the log of calls in clear.
  EXPECT_EQ(core().calls().dump().find("2468"), std::string::npos);
}

TEST_F(SettingWidgetsTest, HooksDefaultToNotAvailableAndAnswerNotDone) {
  SettingsHooks hooks = SettingsHooks::of(context);
  ASSERT_TRUE(hooks.loginDialog && hooks.checkUnlockPinDialog && hooks.setPasswordDialog);
  EXPECT_FALSE(cvtest::await(hooks.loginDialog(context)));
  bool unlocked = false;
  hooks.checkUnlockPinDialog(context, QStringLiteral("1"), [&] { unlocked = true; });
  EXPECT_FALSE(unlocked);
}

TEST_F(SettingWidgetsTest, OtherDefaultsReadWriteAndLockByKey) {
  // Every entry the Display tab lists: a label to show, a key of its own, and a switch that comes
  // back as it was set, on and off, from the store the key lives in.
  QSet<QString> keys;
  for (const OtherDefaultSetting &entry : otherDefaultSettings()) {
    SCOPED_TRACE(entry.key.toStdString());
    EXPECT_FALSE(entry.label.isEmpty());
    EXPECT_FALSE(keys.contains(entry.key)) << "listed twice";
    keys.insert(entry.key);
    const std::string key = entry.key.toStdString();
    const bool inLocal = entry.key == QLatin1String("allow-terminal-clipboard-write");
    inLocal ? willWriteLocal(key) : willWriteDefault(key);
    for (const QString &value : {QStringLiteral("Y"), otherDefaultOffText(entry.key, true)}) {
      run(setOtherDefaultSettingOption(context, entry.key, value));
      EXPECT_EQ(getOtherDefaultSettingOption(context, entry.key), value);
      EXPECT_EQ(inLocal ? local(key.c_str()) : userDefault(key.c_str()), value);
    }
  }
  ASSERT_TRUE(keys.contains(QStringLiteral("view_only")));
  ASSERT_TRUE(keys.contains(QStringLiteral("allow-terminal-clipboard-write")));

  struct Case {
    const char *key, *written, *stored;
    bool local;
  } cases[] = {
      {"allow-terminal-clipboard-write", "Y", "Y", true},
      {"allow-terminal-clipboard-write", "", "N", true},  // only ever "Y" or "N"
      {"view_only", "", "", false},
      {"view_only", "Y", "Y", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.written);
    run(setOtherDefaultSettingOption(context, QString::fromLatin1(c.key), QString::fromLatin1(c.written)));
    EXPECT_EQ(c.local ? local(c.key) : userDefault(c.key), QString::fromLatin1(c.stored));
    EXPECT_EQ(getOtherDefaultSettingOption(context, QString::fromLatin1(c.key)), QString::fromLatin1(c.stored));
  }
  EXPECT_EQ(otherDefaultOffText(QStringLiteral("enable-file-copy-paste"), false), QStringLiteral("N"));
  EXPECT_EQ(otherDefaultOffText(QStringLiteral("view_only"), false), QString());
  EXPECT_EQ(otherDefaultOffText(QStringLiteral("view_only"), true), QStringLiteral("N"));

  EXPECT_FALSE(isOtherDefaultSettingReadOnly(context, QStringLiteral("allow-terminal-clipboard-write")));
  buildSwitch("is_disable_settings");
  EXPECT_TRUE(isOtherDefaultSettingReadOnly(context, QStringLiteral("allow-terminal-clipboard-write")));
  EXPECT_FALSE(isOtherDefaultSettingReadOnly(context, QStringLiteral("view_only")));
  fix("view_only");
  EXPECT_TRUE(isOtherDefaultSettingReadOnly(context, QStringLiteral("view_only")));
}

TEST_F(SettingWidgetsTest, CustomQualityStartsInRangeAndSavesOnceASecondAfterTheLastMove) {
  struct Start {
    double quality, fps;
    bool more;
    double wantQuality, wantFps;
    bool wantMore;
  } starts[] = {
      {150, 30, true, 150, 30, true},   // above 100 with "More": kept, "More" ticked
      {150, 30, false, 50, 30, false},  // without "More" out of range
      {5, 2, true, 50, 30, false},
      {55, 121, false, 55, 30, false},
  };
  for (const auto &s : starts) {
    CustomImageQualityArgs args;
    args.quality = s.quality;
    args.fps = s.fps;
    args.showMoreQuality = s.more;
    args.showFps = true;
    CustomImageQualityWidget w(context, args);
    EXPECT_EQ(w.quality(), s.wantQuality) << s.quality;
    EXPECT_EQ(w.fps(), s.wantFps) << s.fps;
    EXPECT_EQ(w.more(), s.wantMore) << s.quality;
    EXPECT_FALSE(w.qualitySlider()->isEnabled());  // no setter: disabled
  }

  QList<double> qualities;
  CustomImageQualityArgs args;
  args.quality = 150;
  args.showMoreQuality = true;
  args.setQuality = [&](double v) { qualities << v; };
  auto *w = new CustomImageQualityWidget(context, args);
  w->qualityDebouncer().setDelay(std::chrono::milliseconds(200));
  show(w);
  // Clearing "More" brings 150 down to 100, saved once after the wait.
  click(w->moreBox());
  EXPECT_EQ(w->quality(), 100);
  EXPECT_TRUE(qualities.isEmpty());
  ASSERT_TRUE(cvtest::waitUntil([&] { return qualities.size() == 1; }));
  EXPECT_EQ(qualities.front(), 100);
  // Three moves within the wait: one save with the last value.
  QTest::keyClick(w->qualitySlider(), Qt::Key_Left);
  QTest::keyClick(w->qualitySlider(), Qt::Key_Left);
  QTest::keyClick(w->qualitySlider(), Qt::Key_Left);
  ASSERT_TRUE(cvtest::waitUntil([&] { return qualities.size() == 2; }));
  cvtest::drainPendingTasks(300);
  EXPECT_EQ(qualities, (QList<double>{100, 85}));
  EXPECT_EQ(w->qualityLabel()->text(), QStringLiteral("85%"));
  EXPECT_EQ(realToText(55), QStringLiteral("55.0"));
  EXPECT_EQ(realToText(55.5), QStringLiteral("55.5"));
}
