// The settings page in the main window's tab page: which tabs a build shows, the first shown tab
// when General is hidden, switch2page, and the guard against changes while the computer is being
// remote-controlled.
#include <QLabel>
#include <QListWidget>

#include "common/widgets/refresh_wrapper.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/general_tab.h"
#include "desktop/widgets/action_icon.h"
#include "common/state_model.h"
#include "drawn_colors.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

class SettingsPageTest : public SettingsTest {
 protected:
  DesktopTabPage *mainPage() {
    auto *page = new DesktopTabPage(context);
    show(page);
    return page;
  }
  DesktopSettingPage *settingPage() {
    auto found = context.registry().find<QPointer<DesktopSettingPage>>(QStringLiteral("settingPageController"));
    return found ? found->data() : nullptr;
  }
  static QStringList labels(DesktopSettingPage *page) {
    QStringList out;
    for (int i = 0; i < page->tabList()->count(); ++i) out << page->tabList()->item(i)->text();
    return out;
  }
  static void clickTab(DesktopSettingPage *page, const QString &label) {
    QListWidget *list = page->tabList();
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text() == label) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(i)).center());
        return;
      }
    ADD_FAILURE() << "no tab " << label.toStdString();
  }
};

}  // namespace

TEST_F(SettingsPageTest, TheTabsFollowTheBuildSwitches) {
  struct Case {
    const char *name;
    std::vector<std::string> switches;
    std::vector<std::string> hidden;
    std::vector<const char *> tabs;
  } cases[] = {
      {"normal build", {}, {}, {"General", "Security", "Network", "Display", "Account", "Printer", "About"}},
      {"incoming only, custom client, settings and accounts disabled",
       {"is_incoming_only", "is_custom_client", "is_disable_settings", "is_disable_account"},
       {},
       {"General", "About"}},
      {"outgoing only", {"is_outgoing_only"}, {}, {"General", "Network", "Display", "Account", "Printer", "About"}},
      {"hidden by build-in options",
       {},
       {"hide-general-settings", "hide-security-settings", "hide-network-settings", "hide-remote-printer-settings"},
       {"Display", "Account", "About"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &s : c.switches) buildSwitch(s);
    for (const auto &h : c.hidden) buildin(h, "Y");
    cv::WindowContext ctx;  // the list is kept per window
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    auto *page = new DesktopSettingPage(ctx, SettingsTabKey::general);
    QStringList want;
    for (const char *t : c.tabs) want << QString::fromLatin1(t);
    EXPECT_EQ(labels(page), want);
    delete page;
    for (const auto &s : c.switches) buildSwitch(s, false);
    for (const auto &h : c.hidden) buildin(h, "");
  }
}

TEST_F(SettingsPageTest, WithGeneralHiddenTheSettingsIconAndTheFootButtonOpenTheFirstShownTab) {
  buildin("hide-general-settings", "Y");
  DesktopTabPage *page = mainPage();
  ASSERT_NE(page->settingsButton(), nullptr);
  page->settingsButton()->click();
  DesktopSettingPage *settings = settingPage();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::safety);
  EXPECT_EQ(settings->tabList()->currentRow(), 0);
  EXPECT_EQ(settings->tabList()->item(0)->foreground().color(), QColor::fromRgba(0xFF4A7ABD));
  EXPECT_EQ(settings->pages()->currentIndex(), 0);

  // The foot button's route: the first shown tab, also after another tab was chosen.
  clickTab(settings, QStringLiteral("About"));
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::about);
  page->controller().jumpTo(0);
  DesktopSettingPage::switch2page(context, DesktopSettingPage::tabKeys(context).first());
  EXPECT_EQ(page->controller().selected(), 1);
  EXPECT_EQ(settingPage(), settings);  // the open page is reused
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::safety);
  EXPECT_EQ(settings->pages()->currentIndex(), 0);
}

// The tab list as drawn: the selected tab has the 4-pixel accent bar and its icon filled in the
// accent, the others no bar and an outlined icon; the heading is in the accent and fits its pane
// in every language (the German "Einstellungen" ran into the divider).
TEST_F(SettingsPageTest, TheTabListMarksTheSelectedTabAndTheHeadingFitsItsPane) {
  const QColor accent = QColor::fromRgba(0xFF4A7ABD);
  auto near = [](const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) < 30 && std::abs(a.green() - b.green()) < 30 && std::abs(a.blue() - b.blue()) < 30;
  };
  for (const char *lang : {"", "de"}) {
    SCOPED_TRACE(lang);
    setLocal("lang", QString::fromLatin1(lang));
    auto *page = new DesktopSettingPage(context, SettingsTabKey::general);
    show(page);
    auto *heading = page->findChild<QLabel *>(QStringLiteral("cvSettingsHeading"));
    ASSERT_TRUE(heading);
    if (*lang) EXPECT_EQ(heading->text(), QStringLiteral("Einstellungen"));
    EXPECT_LE(heading->fontMetrics().horizontalAdvance(heading->text()), heading->contentsRect().width());
    EXPECT_LE(heading->mapTo(page, heading->contentsRect().topRight()).x(), 200 - 4);
    EXPECT_EQ(heading->palette().color(QPalette::WindowText), accent);

    QListWidget *list = page->tabList();
    const QImage img = list->viewport()->grab().toImage();
    const QColor background = img.pixelColor(img.width() - 2, 2);
    const QColor textColour = list->palette().color(QPalette::WindowText);
    struct Row {
      int bar = 0, ink = 0, accentInk = 0, textInk = 0;
    };
    auto rowAt = [&](int i) {
      Row row;
      const QRect r = list->visualItemRect(list->item(i));
      for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = 0; x < 4; ++x)
          if (near(img.pixelColor(x, y), accent)) ++row.bar;
        for (int x = 14; x < 38; ++x) {
          const QColor c = img.pixelColor(x, y);
          if (near(c, background)) continue;
          ++row.ink;
          if (near(c, accent)) ++row.accentInk;
          if (near(c, textColour)) ++row.textInk;
        }
      }
      return row;
    };
    const Row selected = rowAt(0), other = rowAt(1);
    EXPECT_GE(selected.bar, 4 * 27);
    EXPECT_EQ(other.bar, 0);
    EXPECT_GT(selected.accentInk * 10, selected.ink * 6) << "the selected icon is in the accent";
    EXPECT_EQ(other.accentInk, 0);
    // Filled against outlined: the same icon, selected, has clearly more pixels of its full colour.
    EXPECT_GT(other.textInk, 0);
    clickTab(page, list->item(1)->text());
    QCoreApplication::processEvents();
    const QImage again = list->viewport()->grab().toImage();
    int filled = 0;
    const QRect r = list->visualItemRect(list->item(1));
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = 14; x < 38; ++x)
        if (near(again.pixelColor(x, y), accent)) ++filled;
    EXPECT_GT(filled * 10, other.textInk * 15) << filled << " filled against " << other.textInk << " outlined";
    delete page;
  }
}

// The line between the tab list and the page is the theme's divider in either theme, not the text
// colour (pure white on the dark theme).
TEST_F(SettingsPageTest, TheDividerBesideTheTabListTakesTheThemesDividerColour) {
  auto *page = new DesktopSettingPage(context, SettingsTabKey::general);
  show(page);
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(context).apply(mode);
    QCoreApplication::processEvents();
    auto *divider = page->findChild<QWidget *>(QStringLiteral("cvSettingsDivider"));
    ASSERT_NE(divider, nullptr);
    ASSERT_GT(divider->height(), 10);
    const QImage drawn = divider->grab().toImage();
    const QColor seen = drawn.pixelColor(0, drawn.height() / 2);
    // The divider colour is translucent: laid over the window's colour.
    const QColor line = MyTheme::color(divider).divider, under = divider->palette().color(QPalette::Window);
    const auto over = [&](int l, int u) { return qRound(l * line.alphaF() + u * (1 - line.alphaF())); };
    const QColor expected(over(line.red(), under.red()), over(line.green(), under.green()), over(line.blue(), under.blue()));
    EXPECT_LE(cvtest::colorDistance(seen, expected), 6) << seen.name().toStdString() << " " << expected.name().toStdString();
    EXPECT_GT(cvtest::colorDistance(seen, divider->palette().color(QPalette::WindowText)), 60) << seen.name().toStdString();
  }
  MyTheme::of(context).apply(ThemeMode::light);
  delete page;
}

// The keyboard reaches the tab list by Tab: the row the arrows are on is ringed, and the arrows
// switch the tab as a click does. A click on a row leaves the focus where it was.
TEST_F(SettingsPageTest, TabReachesTheTabListAndItsArrowsSwitchTheTab) {
  auto *page = new DesktopSettingPage(context, SettingsTabKey::general);
  show(page);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QListWidget *list = page->tabList();
  const QList<cvtest::TabStop> stops = cvtest::tabTourShowingFocus(page);
  const auto at = std::find_if(stops.begin(), stops.end(), [&](const cvtest::TabStop &s) { return s.widget == list; });
  ASSERT_NE(at, stops.end()) << "Tab never reaches the tab list";
  EXPECT_TRUE(at->showsFocus) << "no ring on the current row";
  list->setFocus(Qt::TabFocusReason);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::safety);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::network);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::safety);
  EXPECT_NE(page->pageOf(SettingsTabKey::safety), nullptr);

  list->clearFocus();
  clickTab(page, list->item(0)->text());
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::general);
  EXPECT_FALSE(list->hasFocus());
  delete page;
}

// The main window's tabs from the keyboard: Ctrl+Tab (or Ctrl+PageDown) to the next, Ctrl+Shift+Tab
// (or Ctrl+PageUp) to the one before, round the ends.
TEST_F(SettingsPageTest, CtrlTabSwitchesTheMainWindowsTabs) {
  DesktopTabPage *page = mainPage();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  page->settingsButton()->click();
  DesktopTabController &tabs = page->controller();
  ASSERT_EQ(tabs.length(), 2);
  ASSERT_EQ(tabs.selected(), 1);
  QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int selected;
  } steps[] = {
      {Qt::Key_Tab, Qt::ControlModifier, 0},
      {Qt::Key_Tab, Qt::ControlModifier, 1},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0},
      {Qt::Key_PageUp, Qt::ControlModifier, 1},
      {Qt::Key_PageDown, Qt::ControlModifier, 0},
  };
  for (const auto &step : steps) {
    QTest::keyClick(target, step.key, step.modifiers);
    EXPECT_EQ(tabs.selected(), step.selected) << QKeySequence(step.key | step.modifiers).toString().toStdString();
  }
}

TEST_F(SettingsPageTest, Switch2pageIgnoresHiddenTabsAndBringsAnOpenPageToTheFront) {
  buildSwitch("is_outgoing_only");
  DesktopTabPage *page = mainPage();
  DesktopSettingPage::switch2page(context, SettingsTabKey::safety);
  EXPECT_EQ(page->controller().length(), 1);  // not even the Settings tab opened
  EXPECT_EQ(settingPage(), nullptr);

  DesktopSettingPage::switch2page(context, SettingsTabKey::display);
  ASSERT_NE(settingPage(), nullptr);
  EXPECT_EQ(settingPage()->selectedTab(), SettingsTabKey::display);
  page->controller().jumpTo(0);  // Home in front
  DesktopSettingPage::switch2page(context, SettingsTabKey::about);
  EXPECT_EQ(page->controller().selected(), 1);
  EXPECT_EQ(settingPage()->selectedTab(), SettingsTabKey::about);
  EXPECT_NE(qobject_cast<QWidget *>(settingPage()->pageOf(SettingsTabKey::about)), nullptr);

  // Closing the tab drops the registry entries: the next switch opens a new page.
  page->controller().closeBy(QStringLiteral("Settings"));
  cvtest::drainPendingTasks(50);
  EXPECT_EQ(settingPage(), nullptr);
  EXPECT_EQ(context.registry().find<cv::Observable<SettingsTabKey>>(QStringLiteral("settingPageTabKey")), nullptr);
}

TEST_F(SettingsPageTest, AWindowRebuildFromTheSettingsKeepsThemOpenOnTheSameTab) {
  // The main window's root, as the window's start-up builds it: a rebuild makes a new tab page
  // while the old one, with its settings page, is deleted only later.
  auto *root = new RefreshWrapper([this](QWidget *parent) { return new DesktopTabPage(context, parent); });
  show(root);
  auto tabPage = [root] { return qobject_cast<DesktopTabPage *>(root->content()); };
  auto shownPage = [&] {
    DesktopTabPage *page = tabPage();
    return page ? page->tab()->pages()->currentWidget() : nullptr;
  };
  DesktopTabPage::onAddSetting(context, SettingsTabKey::display);
  QPointer<DesktopSettingPage> old(settingPage());
  ASSERT_NE(old, nullptr);

  for (int round = 0; round < 2; ++round) {  // a second rebuild from the rebuilt window too
    SCOPED_TRACE(round);
    reloadAllWindowsKeepingSettings(context);
    DesktopSettingPage *settings = settingPage();
    ASSERT_NE(settings, nullptr);
    EXPECT_NE(settings, old.data()) << "the settings are built anew in the new tab page";
    EXPECT_EQ(settings->selectedTab(), SettingsTabKey::display);
    EXPECT_EQ(tabPage()->controller().selected(), 1);
    EXPECT_EQ(tabPage()->controller().widget(QStringLiteral("Settings")), settings);
    cvtest::drainPendingTasks(50);
    EXPECT_EQ(old, nullptr) << "the old settings page went with the old tab page";
    ASSERT_EQ(settingPage(), settings);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shownPage() == settings; }));
    EXPECT_TRUE(settings->isVisible());
    // Home and back shows the same settings.
    tabPage()->controller().jumpTo(0);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shownPage() != settings; }));
    DesktopTabPage::onAddSetting(context);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shownPage() == settings; }));
    EXPECT_EQ(settingPage(), settings);
    old = settings;
  }
}

TEST_F(SettingsPageTest, RemoteControlDimsAndBlocksThePageWhileAnIncomingVideoConnectionExists) {
  setGlobal("allow-remote-config-modification", QString());  // remote changes not allowed
  auto *settings = new DesktopSettingPage(context, SettingsTabKey::display);
  settings->setPollInterval(30);
  show(settings);
  StateGlobal &state = StateGlobal::instance(context);
  ASSERT_TRUE(cvtest::waitUntil([&] { return settings->remoteControlBlock()->value(); }));
  EXPECT_FALSE(settings->remoteBlocked());  // no incoming video yet

  state.videoConnCount.set(1);
  EXPECT_TRUE(settings->remoteBlocked());
  EXPECT_TRUE(settings->remoteGuard()->shield()->isVisible());
  clickTab(settings, QStringLiteral("About"));
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::display);
  auto *radio = find<SettingsRadio>(settings->pageOf(SettingsTabKey::display), QStringLiteral("cvRadio_scrollbar"));
  ASSERT_NE(radio, nullptr);
  QTest::mouseClick(radio->button(), Qt::LeftButton);
  QTest::keyClick(radio->button(), Qt::Key_Space);
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(writesOf("main_set_user_default_option", "scroll_style").empty());

  // The client leaves: the page reacts again without reopening.
  state.videoConnCount.set(0);
  EXPECT_FALSE(settings->remoteBlocked());
  clickTab(settings, QStringLiteral("About"));
  EXPECT_EQ(settings->selectedTab(), SettingsTabKey::about);

  // Remote changes allowed: the next poll lifts the block even with a connection.
  state.videoConnCount.set(1);
  EXPECT_TRUE(settings->remoteBlocked());
  setGlobal("allow-remote-config-modification", QStringLiteral("Y"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !settings->remoteBlocked(); }));
  state.videoConnCount.set(0);
}
