// The General tab against the stand-in core: stored texts of the card "Other" per build, the relay
// delay row, the note entry's sign-in, the monitor-switch pair, the recording rows and folders, the
// theme and language cards and the wallpaper test.
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>

#include "common/my_theme.h"
#include "drawn_colors.h"
#include "next_modal.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/general_tab.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

class GeneralTabTest : public SettingsTest {
 protected:
  GeneralTab *tab() {
    auto *t = new GeneralTab(context);
    t->serviceActionMs = 100;
    show(t);
    cvtest::drainPendingTasks(50);
    return t;
  }
  static OptionCheckBox *box(GeneralTab *t, const char *key) {
    return t->content() ? t->content()->findChild<OptionCheckBox *>(QStringLiteral("cvOption_") + QLatin1String(key))
                        : nullptr;
  }
  // Clicks the box and waits for the read-back.
  void toggle(GeneralTab *t, const char *key) {
    OptionCheckBox *b = box(t, key);
    ASSERT_NE(b, nullptr) << key;
    const bool before = b->shownValue();
    QPointer<OptionCheckBox> alive(b);
    QTest::mouseClick(b->checkBox(), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !alive || alive->shownValue() != before; })) << key;
    cvtest::drainPendingTasks(30);
  }
};

}  // namespace

// A keyboard user sees where each Tab lands on the tab, in either theme, and the stops come in the
// order the rows are shown, top to bottom.
TEST_F(GeneralTabTest, EveryTabStopShowsThatItHasTheFocusInTheRowsOrder) {
  GeneralTab *t = tab();
  window.resize(700, 2000);  // every row on the screen: no scrolling between the pictures
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  cvtest::drainPendingTasks(50);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MyTheme::applyTo(&window, dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
    const QList<cvtest::TabStop> stops = cvtest::tabTourShowingFocus(t);
    int above = -1;
    for (const cvtest::TabStop &stop : stops) {
      const int y = stop.widget->mapTo(t, QPoint()).y();
      EXPECT_GE(y, above) << cvtest::stopName(stop.widget) << " comes after a row below it";
      above = y;
    }
    // The service switch, three theme choices, the language list, the recording rows and the
    // card "Other".
    EXPECT_GE(stops.size(), 10);
  }
}

TEST_F(GeneralTabTest, OtherEntriesStoreTheirTextsPerBuild) {
  struct Case {
    const char *key;
    bool customClient;
    const char *on, *off;
  } cases[] = {
      {"enable-udp-punch", false, "Y", "N"},
      {"enable-udp-punch", true, "Y", "N"},
      {"enable-confirm-closing-tabs", false, "", "N"},
      {"enable-confirm-closing-tabs", true, "Y", "N"},
      {"use-texture-render", false, "Y", "N"},
      {"keep-awake-during-outgoing-sessions", false, "Y", "N"},
      {"allow-d3d-render", false, "Y", ""},
      {"allow-d3d-render", true, "Y", "N"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.customClient ? " custom" : " normal"));
    if (c.customClient) core().script("is_custom_client", {{"value", true}});
    cv::WindowContext ctx;
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    willWriteLocal(c.key);
    auto *t = new GeneralTab(ctx);
    show(t);
    OptionCheckBox *b = box(t, c.key);
    ASSERT_NE(b, nullptr);
    if (!b->shownValue()) {
      QTest::mouseClick(b->checkBox(), Qt::LeftButton);
      ASSERT_TRUE(cvtest::waitUntil([&] { return b->shownValue(); }));
    }
    QTest::mouseClick(b->checkBox(), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !b->shownValue(); }));
    EXPECT_EQ(local(c.key), QString::fromLatin1(c.off));
    QTest::mouseClick(b->checkBox(), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return b->shownValue(); }));
    EXPECT_EQ(local(c.key), QString::fromLatin1(c.on));
    delete t;
    core().clearScripts();
  }
}

TEST_F(GeneralTabTest, OtherCardFollowsTheBuild) {
  struct Case {
    const char *name;
    std::vector<std::string> switches;
    bool installed;
    std::vector<const char *> present, absent;
  } cases[] = {
      {"incoming only",
       {"is_incoming_only"},
       false,
       {"enable-abr", "enable-directx-capture", "allow-ask-for-note", "allow-monitor-switch-main-toolbar",
        "enable-check-update"},
       {"enable-confirm-closing-tabs", "enable-webrtc", "use-texture-render", "allow-auto-update"}},
      {"outgoing only", {"is_outgoing_only"}, false, {"enable-webrtc"}, {"enable-abr", "enable-directx-capture"}},
      {"custom client", {"is_custom_client"}, true, {"enable-abr"}, {"enable-check-update", "allow-auto-update"}},
      {"installed", {}, true, {"allow-auto-update", "enable-check-update"}, {}},
      {"accounts disabled", {"is_disable_account"}, false, {"enable-abr"}, {"allow-ask-for-note"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &s : c.switches) buildSwitch(s);
    installed(c.installed);
    auto *t = new GeneralTab(context);
    for (const char *k : c.present) EXPECT_NE(box(t, k), nullptr) << k;
    for (const char *k : c.absent) EXPECT_EQ(box(t, k), nullptr) << k;
    delete t;
    for (const auto &s : c.switches) buildSwitch(s, false);
  }
}

TEST_F(GeneralTabTest, RelayDelayRefusesBadKeystrokesAndAppliesTrimmedText) {
  willWriteLocal("relay-fallback-delay");
  willWriteLocal("enable-webrtc");
  setLocal("relay-fallback-delay", QStringLiteral("2.5"));
  GeneralTab *t = tab();
  auto field = [&] { return find<QLineEdit>(t->content(), QStringLiteral("cvRelayDelayField")); };
  auto apply = [&] { return find<QPushButton>(t->content(), QStringLiteral("cvRelayDelayApply")); };
  ASSERT_NE(field(), nullptr);
  EXPECT_EQ(field()->text(), QStringLiteral("2.5"));
  EXPECT_TRUE(apply()->isHidden());  // nothing edited

  struct Case {
    const char *typed;
    const char *shown;
    bool applyVisible, applyEnabled;
  } cases[] = {
      {"3", "3", true, true},
      {"3.", "3.", true, false},       // ends with "."
      {"0", "0", true, false},         // zero
      {"0.0", "0.0", true, false},
      {"05", "0", true, false},        // a leading zero is refused
      {"100", "10", true, true},       // at most two digits
      {"1.25", "1.2", true, true},     // one decimal
      {"2.5", "2.5", false, true},     // the stored value again
      {"a", "", true, true},           // a letter is refused; an empty field can be applied
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    field()->setFocus();
    field()->selectAll();
    QTest::keyClick(field(), Qt::Key_Backspace);
    QTest::keyClicks(field(), QString::fromLatin1(c.typed));
    EXPECT_EQ(field()->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(!apply()->isHidden(), c.applyVisible);
    if (c.applyVisible) {
      EXPECT_EQ(apply()->isEnabled(), c.applyEnabled);
    }
  }
  // Cleared and applied: the empty text is stored and "Apply" hides.
  ASSERT_EQ(field()->text(), QString());
  click(apply());
  ASSERT_TRUE(cvtest::waitUntil([&] { return local("relay-fallback-delay").isEmpty(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return apply()->isHidden(); }));
  // Return in the field applies it; not while "Apply" could not be pressed.
  QTest::keyClicks(field(), QStringLiteral("3."));
  QTest::keyClick(field(), Qt::Key_Return);
  QTest::keyClick(field(), Qt::Key_Backspace);
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return local("relay-fallback-delay") == QLatin1String("3"); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return apply()->isHidden(); }));

  // WebRTC off: no row; ticked again, the row shows at once.
  toggle(t, "enable-webrtc");
  EXPECT_EQ(local("enable-webrtc"), QStringLiteral("N"));
  EXPECT_EQ(field(), nullptr);
  toggle(t, "enable-webrtc");
  EXPECT_NE(field(), nullptr);
}

TEST_F(GeneralTabTest, TurningTheNoteOnWhileSignedOutNeedsTheSignIn) {
  willWriteLocal("allow-ask-for-note");
  bool answer = false;
  int asked = 0;
  SettingsHooks hooks;
  hooks.loginDialog = [&](cv::WindowContext &) {
    ++asked;
    return QtFuture::makeReadyFuture(answer);
  };
  SettingsHooks::install(context, hooks);
  GeneralTab *t = tab();
  OptionCheckBox *b = box(t, "allow-ask-for-note");
  ASSERT_NE(b, nullptr);
  QTest::mouseClick(b->checkBox(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return asked == 1; }));
  cvtest::drainPendingTasks(100);
  EXPECT_FALSE(b->shownValue());
  EXPECT_TRUE(writesOf("main_set_local_option", "allow-ask-for-note").empty());
  answer = true;
  QTest::mouseClick(b->checkBox(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return b->shownValue(); }));
  EXPECT_EQ(local("allow-ask-for-note"), QStringLiteral("Y"));
}

TEST_F(GeneralTabTest, MonitorSwitchOffClearsTheMinimizedEntryToo) {
  willWriteLocal("allow-monitor-switch-main-toolbar");
  setLocal("allow-monitor-switch-main-toolbar", QStringLiteral("Y"));
  setLocal("allow-monitor-switch-min-toolbar", QStringLiteral("Y"));
  GeneralTab *t = tab();
  ASSERT_NE(box(t, "allow-monitor-switch-min-toolbar"), nullptr);
  QTest::mouseClick(box(t, "allow-monitor-switch-main-toolbar")->checkBox(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return box(t, "allow-monitor-switch-min-toolbar") == nullptr; }));
  EXPECT_EQ(local("allow-monitor-switch-main-toolbar"), QString());
  EXPECT_EQ(local("allow-monitor-switch-min-toolbar"), QString());
}

TEST_F(GeneralTabTest, TheMinimizedToolbarEntryIsIndentedUnderTheMainToolbarEntry) {
  setLocal("allow-monitor-switch-main-toolbar", QStringLiteral("Y"));
  GeneralTab *t = tab();
  OptionCheckBox *main = box(t, "allow-monitor-switch-main-toolbar");
  OptionCheckBox *min = box(t, "allow-monitor-switch-min-toolbar");
  ASSERT_TRUE(main && min);
  EXPECT_EQ(min->checkBox()->mapTo(t, QPoint()).x() - main->checkBox()->mapTo(t, QPoint()).x(), 30);
}

TEST_F(GeneralTabTest, ARedrawKeepsTheScrollPositionWhileLateCardsArrive) {
  willWriteLocal("enable-webrtc");
  window.resize(600, 400);
  GeneralTab *t = tab();
  QScrollBar *bar = t->verticalScrollBar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return find<ComboBox>(t->content(), QStringLiteral("cvLanguageBox")) != nullptr; }));
  cvtest::drainPendingTasks(50);
  ASSERT_GT(bar->maximum(), 200);
  // Far down, where the page is only that long once the late cards are in (and above the rows
  // that the switch itself adds or takes away).
  const int at = bar->maximum() - 60;
  bar->setValue(at);
  QWidget *before = t->content();
  toggle(t, "enable-webrtc");
  ASSERT_TRUE(cvtest::waitUntil([&] { return t->content() != before; }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return find<ComboBox>(t->content(), QStringLiteral("cvLanguageBox")) != nullptr; }));
  cvtest::drainPendingTasks(50);
  EXPECT_EQ(bar->value(), at);

  // Once the user scrolls, a late card no longer moves the page.
  before = t->content();
  t->refresh();
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  ASSERT_TRUE(cvtest::waitUntil([&] { return find<ComboBox>(t->content(), QStringLiteral("cvLanguageBox")) != nullptr; }));
  cvtest::drainPendingTasks(50);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(GeneralTabTest, RecordingRowsFollowTheInstallationAndOnlyDirectoriesOpen) {
  QTemporaryDir dir;
  setLocal("video-save-directory", dir.path());
  const GeneralTabSeams programsOwn = GeneralTab::seams();  // given back at the end
  QList<QUrl> opened;
  QString picked;
  GeneralTab::seams().openFolder = [&](const QUrl &u) {
    opened << u;
    return true;
  };
  QString pickerStart;
  GeneralTab::seams().pickFolder = [&](QWidget *, const QString &start) {
    pickerStart = start;
    return picked;
  };
  auto rows = [](GeneralTab *t) {
    QStringList out;
    if (!t->content()) return out;
    for (auto *l : t->content()->findChildren<QLabel *>(QStringLiteral("cvRecordingRowLabel"))) out << l->text();
    return out;
  };
  GeneralTab *t = tab();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !rows(t).isEmpty(); }));
  EXPECT_EQ(rows(t), QStringList{QStringLiteral("Directory:")});
  auto *change = find<QPushButton>(t->content(), QStringLiteral("cvRecordingChange"));
  ASSERT_NE(change, nullptr);
  // A cancelled picker changes nothing; a chosen folder is stored and shown.
  click(change);
  EXPECT_EQ(pickerStart, dir.path());
  EXPECT_EQ(local("video-save-directory"), dir.path());
  QTemporaryDir other;
  picked = other.path();
  click(change);
  ASSERT_TRUE(cvtest::waitUntil([&] { return local("video-save-directory") == other.path(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto *l = t->content() ? t->content()->findChild<QLabel *>(QStringLiteral("cvRecordingFolder")) : nullptr;
    return l && l->text() == other.path();
  }));
  click(t->content()->findChild<QLabel *>(QStringLiteral("cvRecordingFolder")));
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(other.path())});

  // Only an existing directory opens, never a regular file.
  const QString file = other.filePath(QStringLiteral("notes.txt"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_FALSE(GeneralTab::openRecordingFolder(file));
  EXPECT_FALSE(GeneralTab::openRecordingFolder(other.filePath(QStringLiteral("gone"))));
  EXPECT_FALSE(GeneralTab::openRecordingFolder(QString()));
  EXPECT_EQ(opened.size(), 1);
  delete t;

  // A folder the first recording has not made yet: the picker opens at the nearest one above it
  // that exists, not in the program's working folder.
  setLocal("video-save-directory", other.filePath(QStringLiteral("Videos/Taveron")));
  t = tab();
  ASSERT_TRUE(cvtest::waitUntil([&] { return find<QPushButton>(t->content(), QStringLiteral("cvRecordingChange")) != nullptr; }));
  picked.clear();
  click(find<QPushButton>(t->content(), QStringLiteral("cvRecordingChange")));
  EXPECT_EQ(pickerStart, other.path());
  delete t;

  installed();
  t = tab();
  ASSERT_TRUE(cvtest::waitUntil([&] { return rows(t).size() == 2; }));
  EXPECT_EQ(rows(t), (QStringList{QStringLiteral("Incoming:"), QStringLiteral("Outgoing:")}));
  delete t;
  buildSwitch("is_incoming_only");
  t = tab();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !rows(t).isEmpty(); }));
  EXPECT_EQ(rows(t), QStringList{QStringLiteral("Directory:")});
  EXPECT_EQ(find<QPushButton>(t->content(), QStringLiteral("cvRecordingChange")), nullptr);
  GeneralTab::seams() = programsOwn;
}

// The recording folder's picker opens at the folder, drawn in the window's theme (the toolkit's own
// picker stayed light in the dark theme).
TEST_F(GeneralTabTest, TheRecordingFolderPickerOpensAtTheFolderInTheWindowsTheme) {
  QTemporaryDir dir;
  window.show();
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(context).apply(mode);
    // The picker waits for its answer; it is looked at, then dismissed, once it shows.
    cvtest::NextModal picker([&](QDialog *dialog) {
      auto *folders = qobject_cast<QFileDialog *>(dialog);
      ASSERT_NE(folders, nullptr);
      EXPECT_EQ(folders->objectName(), QStringLiteral("cvRecordingFolderPicker"));
      EXPECT_EQ(folders->directory().absolutePath(), dir.path());
      const QImage shot = cvtest::drawn(folders);
      EXPECT_EQ(cvtest::greyOf(cvtest::dominantColor(shot, folders->rect())) < 128, mode == ThemeMode::dark);
    });
    EXPECT_TRUE(GeneralTab::seams().pickFolder(&window, dir.path()).isEmpty());
    EXPECT_TRUE(picker.seen());
  }
}

TEST_F(GeneralTabTest, ThemeLanguageAndServiceCards) {
  willWriteLocal("theme");
  willWriteLocal("lang");
  willWriteGlobal("stop-service");
  setLocal("theme", QStringLiteral("Dark"));  // not exactly "dark": follows the system
  setLocal("lang", QStringLiteral("xx-gone"));
  MyTheme::of(context).setMainWindow(true);  // the main window stores the choice
  core().clearCalls();
  GeneralTab *t = tab();
  auto radio = [&](const char *v) { return find<SettingsRadio>(t->content(), QStringLiteral("cvTheme_") + QLatin1String(v)); };
  ASSERT_NE(radio("system"), nullptr);
  EXPECT_TRUE(radio("system")->button()->isChecked());
  EXPECT_FALSE(radio("dark")->button()->isChecked());
  click(radio("dark")->label());
  ASSERT_TRUE(cvtest::waitUntil([&] { return local("theme") == QStringLiteral("dark"); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return radio("dark") && radio("dark")->button()->isChecked(); }));

  ASSERT_TRUE(cvtest::waitUntil([&] { return find<ComboBox>(t->content(), QStringLiteral("cvLanguageBox")) != nullptr; }));
  auto *lang = find<ComboBox>(t->content(), QStringLiteral("cvLanguageBox"));
  EXPECT_EQ(lang->shownValue(), QStringLiteral("Default"));  // a code the core no longer lists
  emit lang->box()->activated(0);
  cvtest::drainPendingTasks(50);
  EXPECT_TRUE(writesOf("main_set_local_option", "lang").empty());

  // The service switch: a second click within the second is ignored.
  auto *service = find<QCheckBox>(t->content(), QStringLiteral("cvServiceSwitch"));
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->isChecked());
  {
    // Drawn as a switch: a track wider than high, the accent filling it on the side the knob left,
    // and no accent at all when off.
    EXPECT_GE(service->width() * 10, service->height() * 16) << service->width() << "x" << service->height();
    auto accentIn = [](QCheckBox *b, bool leftHalf) {
      const QImage img = b->grab().toImage();
      const QColor accent = QColor::fromRgba(MyTheme::kAccent);
      int n = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = leftHalf ? 0 : img.width() / 2; x < (leftHalf ? img.width() / 2 : img.width()); ++x) {
          const QColor c = img.pixelColor(x, y);
          if (std::abs(c.red() - accent.red()) < 24 && std::abs(c.green() - accent.green()) < 24 &&
              std::abs(c.blue() - accent.blue()) < 24)
            ++n;
        }
      return n;
    };
    service->clearFocus();  // the look of the switch itself, without a focus ring
    EXPECT_GT(accentIn(service, true), 2 * accentIn(service, false) + 10);
    const QSignalBlocker quiet(service);
    service->setChecked(false);
    EXPECT_EQ(accentIn(service, true) + accentIn(service, false), 0);
    service->setChecked(true);
  }
  QTest::mouseClick(service, Qt::LeftButton);
  EXPECT_FALSE(t->serviceAction()->value());
  service = find<QCheckBox>(t->content(), QStringLiteral("cvServiceSwitch"));
  QTest::mouseClick(service, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("stop-service") == QStringLiteral("Y"); }));
  EXPECT_EQ(writesOf("main_set_option", "stop-service").size(), 1u);
  ASSERT_TRUE(cvtest::waitUntil([&] { return t->serviceAction()->value(); }));
}

TEST_F(GeneralTabTest, WallpaperRowWithItsTestButtonWhenTheCoreCanHideTheWallpaper) {
  willWriteGlobal("allow-remove-wallpaper");
  GeneralTab *t = tab();
  cvtest::drainPendingTasks(100);
  EXPECT_EQ(box(t, "allow-remove-wallpaper"), nullptr);  // not supported here
  ASSERT_EQ(sim({{"cmd", "local"}, {"remove_wallpaper", true}})["ok"], true);
  t->refresh();
  ASSERT_TRUE(cvtest::waitUntil([&] { return box(t, "allow-remove-wallpaper") != nullptr; }));
  EXPECT_EQ(find<SettingsCountDownButton>(t->content(), QStringLiteral("cvCountDownTest")), nullptr);
  toggle(t, "allow-remove-wallpaper");
  ASSERT_TRUE(cvtest::waitUntil(
      [&] { return find<SettingsCountDownButton>(t->content(), QStringLiteral("cvCountDownTest")) != nullptr; }));
  auto *test = find<SettingsCountDownButton>(t->content(), QStringLiteral("cvCountDownTest"));
  click(test);
  EXPECT_EQ(test->text(), QStringLiteral("5 s"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("main_test_wallpaper").size() == 1; }));
  EXPECT_EQ(core().callsOf("main_test_wallpaper").front()["second"], 5);
}
