// The Home page against the real stand-in core: own ID and one-time password, the refresh button,
// the poll of the core's error text and the service-stopped flag, the help cards, and that the
// page's poll and registry entry end with the page.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "common/formatter/id_formatter.h"
#include "common/my_theme.h"
#include "core_fixture.h"
#include "drawn_colors.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/widgets/animated_rotation_widget.h"
#include "desktop/widgets/home_logo.h"
#include "desktop/pages/online_status_widget.h"
#include "desktop/widgets/status_link_label.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "utils/task_helpers.h"

using cvtest::await;
using cvtest::waitUntil;
using nlohmann::json;

namespace {

class HomePageTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
  }
  void TearDown() override {
    page.reset();
    model.reset();
    // The page's remote-input check may still wait out its settle pause.
    cvtest::drainPendingTasks();
    CoreTest::TearDown();
  }

  CorvaneImpl &bind() { return PlatformFFI::of(context).bind(); }

  DesktopHomePage &makePage() {
    model = std::make_unique<ServerModel>(context);
    HomePageShell shell;
    shell.showToast = [this](const QString &t) { toasts << t; };
    shell.handleUpdate = [this](const QString &address) { updates << address; };
    shell.openUrl = [this](const QUrl &url) { opened << url.toString(); };
    shell.closeAllSubWindows = [this]() -> QCoro::Task<> {
      opened << QStringLiteral("close sub-windows");
      // The sub-windows take their time to close; the card's step waits for them.
      if (subWindowsCloseMs > 0) co_await cv::sleepFor(subWindowsCloseMs);
      opened << QStringLiteral("sub-windows closed");
    };
    shell.openSettings = [this] { opened << QStringLiteral("settings tab"); };
    shell.openSettingsFirstTab = [this] { opened << QStringLiteral("settings first tab"); };
    shell.changePassword = [this] { opened << QStringLiteral("change password"); };
    page = std::make_unique<DesktopHomePage>(context, *model, shell);
    page->show();
    QObject::connect(page.get(), &DesktopHomePage::rebuilt, [this] { ++rebuilds; });
    return *page;
  }

  // A page whose timers are stopped: the test runs the poll ticks.
  DesktopHomePage &makeQuietPage() {
    auto &p = makePage();
    p.pollTimer()->stop();
    model->pollTimer()->stop();
    // Let the zero-delay first ticks and the version request finish, even on a busy machine, so
    // that the test's own ticks are the only ones left.
    cvtest::settle();
    tick(p);
    cvtest::settle();
    return p;
  }

  static void tick(DesktopHomePage &p) {
    auto t = p.pollTick();
    waitUntil([&] { return t.isReady(); });
  }

  cv::WindowContext context;
  std::unique_ptr<ServerModel> model;
  std::unique_ptr<DesktopHomePage> page;
  QStringList toasts;
  QStringList updates;
  QStringList opened;
  int subWindowsCloseMs = 0;
  int rebuilds = 0;
};

TEST_F(HomePageTest, ShowsOwnIdGroupedAndTheTemporaryPassword) {
  const QString id = await(bind().mainGetMyId());
  const QString password = await(bind().mainGetTemporaryPassword());
  ASSERT_GE(id.size(), 7);
  ASSERT_FALSE(password.isEmpty());

  auto &p = makePage();
  EXPECT_EQ(p.shownId(), QStringLiteral("Generating ..."));
  ASSERT_TRUE(waitUntil([&] { return p.shownId() == formatID(id); })) << p.shownId().toStdString();
  EXPECT_TRUE(p.shownId().contains(QLatin1Char(' ')));
  EXPECT_EQ(QString(p.shownId()).remove(QLatin1Char(' ')), id);
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() == password; })) << p.shownPassword().toStdString();
  EXPECT_TRUE(p.idField()->isReadOnly());
  EXPECT_TRUE(p.passwordField()->isReadOnly());

  // Double-clicks copy what is shown and say so.
  QTest::mouseDClick(p.idField(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), p.shownId());
  QTest::mouseDClick(p.passwordField(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), password);
  EXPECT_EQ(toasts, (QStringList{QStringLiteral("Copied"), QStringLiteral("Copied")}));
}

TEST_F(HomePageTest, RefreshAsksTheCoreForANewPasswordAndShowsIt) {
  auto &p = makePage();
  const QString before = await(bind().mainGetTemporaryPassword());
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() == before; }));
  ASSERT_FALSE(p.refreshButton()->isHidden());

  QTest::mouseClick(p.refreshButton(), Qt::LeftButton);
  EXPECT_EQ(p.refreshButton()->turns(), 1.0);
  ASSERT_TRUE(waitUntil([&] { return !core().callsOf("main_update_temporary_password").empty(); }));
  EXPECT_EQ(core().callsOf("main_update_temporary_password").size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() != before; })) << p.shownPassword().toStdString();
  EXPECT_EQ(p.shownPassword(), await(bind().mainGetTemporaryPassword()));
}

TEST_F(HomePageTest, ClickApprovalHidesThePasswordAndItsRefreshAndCopiesNothing) {
  // Every option reads "click": the approval mode is click-only, the service is running.
  core().script("main_get_option", {{"value", "click"}});
  auto &p = makePage();
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() == QStringLiteral("-"); })) << p.shownPassword().toStdString();
  EXPECT_FALSE(p.oneTimePasswordInUse());
  EXPECT_TRUE(p.refreshButton()->isHidden());
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  QTest::mouseDClick(p.passwordField(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
  EXPECT_TRUE(toasts.isEmpty());
}

// While the service is stopped the password shows "-": no refresh button, and a double click
// copies nothing and says nothing.
TEST_F(HomePageTest, AStoppedServiceHidesThePasswordsRefreshAndCopiesNothing) {
  await(bind().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
  auto &p = makePage();
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() == QStringLiteral("-"); })) << p.shownPassword().toStdString();
  EXPECT_FALSE(p.oneTimePasswordInUse());
  EXPECT_TRUE(p.refreshButton()->isHidden());
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  QTest::mouseDClick(p.passwordField(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
  EXPECT_TRUE(toasts.isEmpty());

  // Started again: the one-time password, its refresh and its copy come back.
  await(bind().mainSetOption(QStringLiteral("stop-service"), QString()));
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() != QStringLiteral("-"); }, 30000));
  EXPECT_TRUE(waitUntil([&] { return !p.refreshButton()->isHidden(); }, 30000));
  EXPECT_TRUE(p.oneTimePasswordInUse());
}

// The left pane shows its whole width: nothing of the header or the cards lies beyond its right
// edge, and the ID card's settings gear is drawn in the theme's text colour (dark on the light
// theme, light on the dark one).
TEST_F(HomePageTest, TheLeftPaneFitsItsWidthAndItsGearFollowsTheTheme) {
  auto &p = makePage();
  p.resize(800, 600);
  QCoreApplication::processEvents();
  auto *column = p.findChild<QWidget *>(QStringLiteral("leftColumn"));
  ASSERT_NE(column, nullptr);
  auto *scroll = qobject_cast<QScrollArea *>(column->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(waitUntil([&] { return column->width() > 0; }));
  EXPECT_LE(column->width(), scroll->viewport()->width());

  auto *gear = p.findChild<QToolButton *>(QStringLiteral("cvIdCardSettings"));
  ASSERT_NE(gear, nullptr);
  const auto gearLightness = [&] {
    const QImage img = gear->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 60) {
          sum += QColor::fromRgba(img.pixel(x, y)).lightness();
          ++n;
        }
    return n ? sum / n : -1.0;
  };
  MyTheme::applyTo(&p, MyTheme::lightTheme());
  const double onLight = gearLightness();
  MyTheme::applyTo(&p, MyTheme::darkTheme());
  const double onDark = gearLightness();
  EXPECT_GE(onLight, 0);
  EXPECT_LT(onLight, 100);
  EXPECT_GT(onDark, 180);
  // And no bright disc behind it on the dark card.
  const QImage button = gear->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_LT(QColor::fromRgba(button.pixel(2, button.height() / 2)).lightness(), 100);
}

// A keyboard user sees where each Tab lands: every stop of the page looks different with the
// focus than without it (a ring, a frame, a selection), in either theme; a frame that only holds
// others (the left column's scroll area) is no stop.
TEST_F(HomePageTest, EveryTabStopShowsThatItHasTheFocus) {
  core().script("main_get_temporary_password", {{"value", "wwz6vw"}});
  auto &p = makePage();
  p.resize(800, 600);
  p.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() == QStringLiteral("wwz6vw"); }));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MyTheme::applyTo(&p, dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
    const QList<cvtest::TabStop> stops = cvtest::tabTourShowingFocus(&p);
    for (const cvtest::TabStop &stop : stops)
      EXPECT_FALSE(qobject_cast<QAbstractScrollArea *>(stop.widget)) << cvtest::stopName(stop.widget);
    // The ID and password fields, the gear, refresh and edit buttons, the help card's and the
    // settings buttons.
    EXPECT_GE(stops.size(), 7);
  }
  // The focus that the window gives as it opens, or a click, shows no ring: the pointer's user
  // sees none until a key moves the focus.
  auto *gear = p.findChild<QToolButton *>(QStringLiteral("cvIdCardSettings"));
  ASSERT_NE(gear, nullptr);
  gear->clearFocus();
  const QImage unfocused = gear->grab().toImage();
  p.setAttribute(Qt::WA_KeyboardFocusChange, false);
  gear->setFocus(Qt::ActiveWindowFocusReason);
  ASSERT_TRUE(gear->hasFocus());
  EXPECT_TRUE(gear->grab().toImage() == unfocused);
  // A ring that a key brought goes at the next click, wherever it lands.
  p.setAttribute(Qt::WA_KeyboardFocusChange);  // as a Tab sets it
  gear->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(gear->grab().toImage() != unfocused);
  QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(p.width() - 5, p.height() - 5));
  ASSERT_TRUE(gear->hasFocus()) << "the click moved the focus";
  EXPECT_TRUE(gear->grab().toImage() == unfocused) << "the gear keeps its ring";
}

// Tab goes from top to bottom in each pane, also through what is made after the rest: a help card
// that an update brings (made after the Settings button below it), a right pane whose upper part is
// made after its lower one (the remote ID's card after the peer panel).
TEST_F(HomePageTest, TabGoesFromTopToBottomThroughLateParts) {
  core().script("main_uri_prefix_sync", {{"value", "corvane://"}});
  core().script("main_is_installed", {{"value", true}});
  auto &p = makePage();
  p.resize(800, 700);
  auto *right = new QWidget;
  auto *below = new QPushButton(QStringLiteral("below"), right);
  auto *above = new QLineEdit(right);
  auto *rows = new QVBoxLayout(right);
  rows->addWidget(above);
  rows->addWidget(below);
  p.setRightPane(right);
  p.setUpdateAddress(QStringLiteral("https://u/1"));
  ASSERT_EQ(p.helpCardButton(), QStringLiteral("Update"));
  p.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
  QList<QWidget *> order;
  for (const cvtest::TabStop &stop : cvtest::tabTour(cvtest::firstTabStop(&p))) order << stop.widget;
  const auto at = [&](QWidget *w) { return order.indexOf(w); };
  QPushButton *update = nullptr;
  QAbstractButton *settings = nullptr;
  for (QAbstractButton *b : p.leftPane()->findChildren<QAbstractButton *>()) {
    if (b->text() == QStringLiteral("Update")) update = qobject_cast<QPushButton *>(b);
    if (b->text() == QStringLiteral("Settings")) settings = b;
  }
  ASSERT_NE(update, nullptr);
  ASSERT_NE(settings, nullptr);
  ASSERT_GE(at(update), 0);
  EXPECT_LT(at(update), at(settings)) << "the card above comes first";
  ASSERT_GE(at(above), 0);
  EXPECT_EQ(at(below), at(above) + 1);
}

// Return or the keypad's Enter on a button that Tab reached presses it, as Space does; after a
// click, which takes the keyboard's rings away, the key presses nothing.
TEST_F(HomePageTest, ReturnPressesTheButtonThatTabReached) {
  auto &p = makePage();
  p.resize(800, 600);
  p.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
  MyTheme::applyTo(&p, MyTheme::lightTheme());
  auto *gear = p.findChild<QToolButton *>(QStringLiteral("cvIdCardSettings"));
  ASSERT_NE(gear, nullptr);
  p.setAttribute(Qt::WA_KeyboardFocusChange);  // as a Tab sets it
  gear->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(gear->hasFocus());
  QTest::keyClick(gear, Qt::Key_Return);
  EXPECT_EQ(opened.count(QStringLiteral("settings tab")), 1);
  QTest::keyClick(gear, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(opened.count(QStringLiteral("settings tab")), 2);
  QTest::keyClick(gear, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(opened.count(QStringLiteral("settings tab")), 2) << "a key with Ctrl is no press";
  QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(p.width() - 5, p.height() - 5));
  ASSERT_TRUE(gear->hasFocus());
  QTest::keyClick(gear, Qt::Key_Return);
  EXPECT_EQ(opened.count(QStringLiteral("settings tab")), 2);
}

// The update card at the default window size makes the left column taller than the window: its
// scroll bar then lies over the column instead of taking 14 of its 200 pixels, and the ID, the
// one-time password and the card's buttons stay whole.
TEST_F(HomePageTest, AScrollingLeftPaneCutsNothingOffAtTheRight) {
  core().script("main_uri_prefix_sync", {{"value", "corvane://"}});
  core().script("main_is_installed", {{"value", true}});
  core().script("main_get_temporary_password", {{"value", "wwz6vw"}});  // as wide as they come
  auto &p = makePage();
  // Low enough for the column to scroll whatever the fonts (with the desktop's fonts it does in the
  // home page of an 800 × 600 window).
  p.resize(800, 400);
  p.setUpdateAddress(QStringLiteral("https://u/1"));
  ASSERT_EQ(p.helpCardButton(), QStringLiteral("Update"));
  auto *column = p.findChild<QWidget *>(QStringLiteral("leftColumn"));
  ASSERT_NE(column, nullptr);
  auto *scroll = qobject_cast<QScrollArea *>(column->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(waitUntil([&] { return p.shownId() != QStringLiteral("Generating ..."); }));
  ASSERT_TRUE(waitUntil([&] { return column->height() > scroll->viewport()->height(); }))
      << "the column scrolls: " << column->height() << " in " << scroll->viewport()->height();
  EXPECT_EQ(column->width(), p.leftPane()->width());
  ASSERT_TRUE(waitUntil([&] { return p.shownPassword() == QStringLiteral("wwz6vw"); }));
  for (CopyField *field : {p.idField(), p.passwordField()}) {
    SCOPED_TRACE(field->text().toStdString());
    // Within what the field draws its text in (the style's padding left out).
    EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), field->textRoom());
    EXPECT_LE(field->mapTo(column, QPoint(field->width(), 0)).x(), column->width());
  }
  for (QPushButton *b : column->findChildren<QPushButton *>()) {
    if (!b->isVisibleTo(column)) continue;
    SCOPED_TRACE(b->text().toStdString());
    EXPECT_LE(b->mapTo(column, QPoint(b->width(), 0)).x(), column->width() - 4);
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->contentsRect().width());
  }
  // The bar over the column scrolls it.
  auto *bar = scroll->findChild<QScrollBar *>(QStringLiteral("cvLeftPaneScrollBar"));
  ASSERT_TRUE(bar && bar->isVisible());
  bar->setValue(bar->maximum());
  EXPECT_EQ(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());

  // Tab and Shift+Tab bring what they land on into view, also from outside the column (the scroll
  // area does it only for a move between two of its own widgets): the card's button, out of sight
  // below, from a field outside the column before it and after it in Tab's order.
  p.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
  QPushButton *card = nullptr;
  for (QPushButton *b : column->findChildren<QPushButton *>())
    if (b->isVisibleTo(column) && b->text() == QStringLiteral("Update")) card = b;
  ASSERT_NE(card, nullptr);
  auto *outside = new QLineEdit(&p);
  outside->show();
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
    if (forward)
      QWidget::setTabOrder(outside, card);
    else
      QWidget::setTabOrder(card, outside);
    scroll->verticalScrollBar()->setValue(0);
    ASSERT_FALSE(scroll->viewport()->rect().contains(QRect(card->mapTo(scroll->viewport(), QPoint()), card->size())));
    outside->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(outside, forward ? Qt::Key_Tab : Qt::Key_Backtab);
    ASSERT_TRUE(card->hasFocus());
    EXPECT_TRUE(scroll->viewport()->rect().contains(QRect(card->mapTo(scroll->viewport(), QPoint()), card->size())));
  }
}

TEST_F(HomePageTest, PollMirrorsErrorTextAndStopServiceAndRebuildsOnlyOnChange) {
  auto &p = makeQuietPage();
  ASSERT_EQ(context.registry().find<cv::Observable<bool>>(QStringLiteral("stop-service")), p.stopService());

  struct Step {
    const char *error;
    const char *stopService;
    bool rebuilt;
  };
  const Step steps[] = {
      {"", "", false},               // nothing changed since start
      {"no network", "", true},      // new error text
      {"no network", "", false},     // the same again
      {"no network", "Y", true},     // service stopped
      {"no network", "Y", false},    // the same again
      {"", "N", true},               // both back: one rebuild per change
  };
  for (const Step &s : steps) {
    core().clearScripts();
    core().script("main_get_error", {{"value", s.error}});
    core().script("main_get_option", {{"value", s.stopService}});
    const int before = rebuilds;
    tick(p);
    SCOPED_TRACE(std::string(s.error) + "/" + s.stopService);
    EXPECT_EQ(p.coreErrorText(), QString::fromUtf8(s.error));
    EXPECT_EQ(p.stopService()->value(), std::string(s.stopService) == "Y");
    if (s.rebuilt) EXPECT_GE(rebuilds, before + 1);
    else EXPECT_EQ(rebuilds, before);
  }
}

TEST_F(HomePageTest, FailedPollStepEndsTheTickAndTheNextTickStartsAfresh) {
  auto &p = makeQuietPage();
  core().script("main_get_error", {{"error", {{"code", "E"}, {"message", "core busy"}, {"details", nullptr}}}});
  core().script("main_get_option", {{"value", "Y"}});
  tick(p);
  EXPECT_FALSE(p.stopService()->value());  // the tick ended before the option was read
  core().clearScripts();
  core().script("main_get_option", {{"value", "Y"}});
  core().script("main_get_error", {{"value", "late error"}});
  tick(p);
  EXPECT_EQ(p.coreErrorText(), QStringLiteral("late error"));
  EXPECT_TRUE(p.stopService()->value());
}

TEST_F(HomePageTest, PollAndRegistryEntryEndWithThePage) {
  auto &p = makePage();
  ASSERT_TRUE(waitUntil([&] { return !core().callsOf("main_get_error").empty(); }));
  EXPECT_TRUE(p.pollTimer()->isActive());
  EXPECT_EQ(p.pollTimer()->interval(), 1000);
  page.reset();
  EXPECT_FALSE(context.registry().has<cv::Observable<bool>>(QStringLiteral("stop-service")));
  core().clearCalls();
  cvtest::waitPastTimers(1000);  // the poll's interval
  EXPECT_TRUE(core().callsOf("main_get_error").empty());
}

TEST_F(HomePageTest, HelpCardChoice) {
  struct Case {
    const char *name;
    bool customClient;
    const char *updateAddress;
    const char *uriPrefix;
    bool installed;
    const char *error;
    bool disableInstall;
    bool lowerVersion;
    const char *title, *content, *button;
  };
  const Case cases[] = {
      {"update, installed", false, "https://u/1", "corvane://", true, "", false, false, "Status",
       "new-version-of-{Taveron}-tip (9.9.9).", "Update"},
      {"update, not installed", false, "https://u/1", "corvane://", false, "", false, false, "Status",
       "new-version-of-{Taveron}-tip (9.9.9).", "Download"},
      {"custom client skips update", true, "https://u/1", "corvane://", false, "", false, false, "", "install_tip",
       "Install"},
      {"prefix without the word skips update", false, "https://u/1", "other://", true, "boom", false, false, "", "boom",
       ""},
      {"error before install", false, "", "corvane://", false, "boom", false, false, "", "boom", ""},
      {"not installed", false, "", "corvane://", false, "", false, false, "", "install_tip", "Install"},
      {"lower version", false, "", "corvane://", true, "", false, true, "Status", "Your installation is lower version.",
       "Click to upgrade"},
      {"custom client never lower version", true, "", "corvane://", true, "", false, true, "", "", ""},
      {"installation disabled", false, "", "corvane://", false, "", true, false, "", "", ""},
      {"nothing due", false, "", "corvane://", true, "", false, false, "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearScripts();
    core().script("is_custom_client", {{"value", c.customClient}});
    core().script("main_uri_prefix_sync", {{"value", c.uriPrefix}});
    core().script("main_is_installed", {{"value", c.installed}});
    core().script("main_get_error", {{"value", c.error}});
    core().script("is_disable_installation", {{"value", c.disableInstall}});
    core().script("main_is_installed_lower_version", {{"value", c.lowerVersion}});
    core().script("main_get_new_version", {{"value", "9.9.9"}});
    core().script("main_get_app_name_sync", {{"value", "Taveron"}});
    auto &p = makeQuietPage();
    p.setUpdateAddress(QString::fromUtf8(c.updateAddress));
    tick(p);
    EXPECT_EQ(p.helpCardTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(p.helpCardContent(), QString::fromUtf8(c.content));
    EXPECT_EQ(p.helpCardButton(), QString::fromUtf8(c.button));
    page.reset();
  }
}

TEST_F(HomePageTest, ClosedUpdateCardStaysClosedAndTheNextCardTakesItsPlace) {
  core().script("main_uri_prefix_sync", {{"value", "corvane://"}});
  core().script("main_is_installed", {{"value", true}});
  core().script("main_is_installed_lower_version", {{"value", true}});
  auto &p = makeQuietPage();
  p.setUpdateAddress(QStringLiteral("https://u/1"));
  ASSERT_EQ(p.helpCardButton(), QStringLiteral("Update"));

  auto buttons = p.findChildren<QPushButton *>();
  auto update = std::find_if(buttons.begin(), buttons.end(), [](QPushButton *b) { return b->text() == QStringLiteral("Update"); });
  ASSERT_NE(update, buttons.end());
  QTest::mouseClick(*update, Qt::LeftButton);
  EXPECT_EQ(updates, QStringList{QStringLiteral("https://u/1")});

  QList<QToolButton *> tools = p.findChildren<QToolButton *>();
  auto closeIt = std::find_if(tools.begin(), tools.end(), [](QToolButton *b) { return b->toolTip() == QStringLiteral("Close"); });
  ASSERT_NE(closeIt, tools.end());
  QTest::mouseClick(*closeIt, Qt::LeftButton);
  EXPECT_TRUE(p.updateCardClosed());
  EXPECT_EQ(p.helpCardButton(), QStringLiteral("Click to upgrade"));
  p.setUpdateAddress(QStringLiteral("https://u/2"));
  EXPECT_EQ(p.helpCardButton(), QStringLiteral("Click to upgrade"));
}

QPushButton *buttonNamed(QWidget &w, const QString &text) {
  const auto buttons = w.findChildren<QPushButton *>();
  auto it = std::find_if(buttons.begin(), buttons.end(), [&](QPushButton *b) { return b->text() == text; });
  return it == buttons.end() ? nullptr : *it;
}

// Each change the poll finds rebuilds the pane: the card it already shows stays the same widget
// (a new one would show only a turn later, the column drawn without it in between), and its button
// runs the newest action.
TEST_F(HomePageTest, ARebuildKeepsTheSameCardWithItsNewestAction) {
  core().script("main_uri_prefix_sync", {{"value", "corvane://"}});
  core().script("main_is_installed", {{"value", true}});
  auto &p = makeQuietPage();
  p.setUpdateAddress(QStringLiteral("https://u/1"));
  QPushButton *update = buttonNamed(p, QStringLiteral("Update"));
  ASSERT_NE(update, nullptr);
  QPointer<QPushButton> kept(update);
  p.setUpdateAddress(QStringLiteral("https://u/2"));  // rebuilds the cards
  cvtest::settle();
  ASSERT_TRUE(kept);
  EXPECT_EQ(buttonNamed(p, QStringLiteral("Update")), update);
  QTest::mouseClick(update, Qt::LeftButton);
  EXPECT_EQ(updates, QStringList{QStringLiteral("https://u/2")});
}

// The ID and the one-time password are fitted to their fields; the card keeps its height from the
// placeholders ("Generating ...", at a smaller fit) to the real values, so nothing below it moves.
TEST_F(HomePageTest, TheCredentialCardKeepsItsHeightWhenTheIdAndPasswordCome) {
  core().script("main_get_temporary_password", {{"value", "wwz6vw"}});
  auto &p = makePage();
  p.resize(800, 600);
  auto *card = p.findChild<QWidget *>(QStringLiteral("credentialCard"));
  ASSERT_NE(card, nullptr);
  const auto laidOut = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); };
  laidOut();
  ASSERT_EQ(p.shownId(), QStringLiteral("Generating ..."));
  const int before = card->sizeHint().height();
  ASSERT_TRUE(waitUntil([&] { return p.shownId() != QStringLiteral("Generating ...") && p.shownPassword() == QStringLiteral("wwz6vw"); }));
  laidOut();
  EXPECT_EQ(card->sizeHint().height(), before);
}

TEST_F(HomePageTest, CardButtonsCloseSubWindowsThenAskTheCore) {
  struct Case {
    bool installed, lowerVersion;
    const char *button, *op;
  };
  for (const Case &c : {Case{false, false, "Install", "main_goto_install"},
                        Case{true, true, "Click to upgrade", "main_update_me"}}) {
    SCOPED_TRACE(c.button);
    core().clearScripts();
    core().clearCalls();
    opened.clear();
    core().script("main_is_installed", {{"value", c.installed}});
    core().script("main_is_installed_lower_version", {{"value", c.lowerVersion}});
    auto &p = makeQuietPage();
    QPushButton *b = buttonNamed(p, QString::fromUtf8(c.button));
    ASSERT_NE(b, nullptr);
    subWindowsCloseMs = 200;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{QStringLiteral("close sub-windows")});
    EXPECT_TRUE(core().callsOf(c.op).empty()) << "the core's step waits until every sub-window has closed";
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(core().callsOf(c.op).size(), 1u);
    page.reset();
  }
}

TEST_F(HomePageTest, UpdateCardOfAnUninstalledProgramOpensTheDownloadPageWithoutChangelog) {
  core().script("main_uri_prefix_sync", {{"value", "corvane://"}});
  core().script("main_is_installed", {{"value", false}});
  core().script("main_get_new_version", {{"value", "9.9.9"}});
  auto &p = makeQuietPage();
  p.setUpdateAddress(QStringLiteral("https://u/1"));
  QPushButton *b = buttonNamed(p, QStringLiteral("Download"));
  ASSERT_NE(b, nullptr);
  QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].startsWith(QStringLiteral("https://")));
  EXPECT_TRUE(updates.isEmpty());
  const auto labels = p.findChildren<QLabel *>();
  EXPECT_FALSE(std::any_of(labels.begin(), labels.end(), [](QLabel *l) { return l->text() == QStringLiteral("Changelog"); }));

  // Installed: the changelog link leads to the new version's notes.
  core().clearScripts();
  core().script("main_uri_prefix_sync", {{"value", "corvane://"}});
  core().script("main_is_installed", {{"value", true}});
  core().script("main_get_new_version", {{"value", "9.9.9"}});
  p.setUpdateAddress(QStringLiteral("https://u/2"));
  const auto after = p.findChildren<StatusLinkLabel *>();
  auto link = std::find_if(after.begin(), after.end(), [](QLabel *l) { return l->text() == QStringLiteral("Changelog") && !l->isHidden(); });
  ASSERT_NE(link, after.end());
  QTest::mouseClick(*link, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 2);
  EXPECT_TRUE(opened[1].startsWith(QStringLiteral("https://")) && opened[1].endsWith(QStringLiteral("9.9.9")));
}

TEST_F(HomePageTest, SettingsAndChangeButtonsOpenTheirPlaces) {
  core().script("main_is_installed", {{"value", true}});
  auto &p = makeQuietPage();
  const auto tools = p.findChildren<QToolButton *>();
  auto byTip = [&](const QString &tip) {
    auto it = std::find_if(tools.begin(), tools.end(), [&](QToolButton *b) { return b->toolTip() == tip; });
    return it == tools.end() ? nullptr : *it;
  };
  QToolButton *gear = byTip(QStringLiteral("Settings"));
  ASSERT_NE(gear, nullptr);
  ASSERT_EQ(byTip(QStringLiteral("Change Password")), p.changeButton());
  QTest::mouseClick(gear, Qt::LeftButton);
  QTest::mouseClick(p.changeButton(), Qt::LeftButton);
  QTest::mouseClick(p.settingsButton(), Qt::LeftButton);
  EXPECT_EQ(opened, (QStringList{QStringLiteral("settings tab"), QStringLiteral("change password"),
                                 QStringLiteral("settings first tab")}));
  EXPECT_EQ(p.refreshButton()->toolTip(), QStringLiteral("Refresh Password"));
}

TEST_F(HomePageTest, HiddenHelpCardsLeaveTheirPlaceEmpty) {
  core().script("main_get_buildin_option", {{"value", "Y"}});
  core().script("main_get_error", {{"value", "boom"}});
  auto &p = makeQuietPage();
  tick(p);
  EXPECT_EQ(p.coreErrorText(), QStringLiteral("boom"));
  EXPECT_TRUE(p.helpCardContent().isEmpty());
}

TEST_F(HomePageTest, BuildSwitchesShapeThePane) {
  struct Case {
    const char *name;
    bool outgoingOnly, incomingOnly, settingsDisabled, customClient;
    bool credentialCard, changeButton, footButton;
    int paneWidth;
    const char *tip;
  };
  const Case cases[] = {
      {"normal", false, false, false, false, true, true, true, 200, "desk_tip"},
      {"settings disabled", false, false, true, false, true, false, false, 200, "desk_tip"},
      {"outgoing only", true, false, false, false, false, false, true, 200, "outgoing_only_desk_tip"},
      {"incoming only", false, true, false, false, true, true, false, 280, "desk_tip"},
      {"custom client", false, false, false, true, true, true, true, 200, "desk_tip"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearScripts();
    core().script("is_outgoing_only", {{"value", c.outgoingOnly}});
    core().script("is_incoming_only", {{"value", c.incomingOnly}});
    core().script("is_disable_settings", {{"value", c.settingsDisabled}});
    core().script("is_custom_client", {{"value", c.customClient}});
    auto &p = makeQuietPage();
    // "Powered by" only in a custom client, and there right above the brand header.
    auto *powered = p.findChild<QWidget *>(QStringLiteral("cvPoweredBy"));
    EXPECT_EQ(powered != nullptr, c.customClient);
    if (powered) {
      auto *header = p.findChild<QWidget *>(QStringLiteral("brandHeader"));
      ASSERT_TRUE(header);
      auto *column = header->parentWidget()->layout();
      EXPECT_EQ(column->indexOf(powered) + 1, column->indexOf(header));
    }
    EXPECT_EQ(p.idField() != nullptr, c.credentialCard);
    if (p.changeButton()) EXPECT_EQ(!p.changeButton()->isHidden(), c.changeButton);
    else EXPECT_FALSE(c.changeButton);
    EXPECT_EQ(p.settingsButton() && !p.settingsButton()->isHidden(), c.footButton);
    auto labels = p.findChildren<QLabel *>();
    auto has = [&](const QString &text) {
      return std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == text; });
    };
    EXPECT_TRUE(has(QString::fromUtf8(c.tip)));
    EXPECT_EQ(has(QStringLiteral("Your Desktop")), !c.outgoingOnly);
    EXPECT_EQ(p.statusLine() != nullptr, c.incomingOnly);
    EXPECT_EQ(p.leftPane()->width(), c.paneWidth);
    page.reset();
  }
}

// ---- status line ----

TEST_F(HomePageTest, StatusLineFollowsTheCoresAnswers) {
  struct Case {
    const char *answer;
    bool stopped;
    bool publicServer;
    const char *text;
    bool startLink, guide;
  };
  const Case cases[] = {
      {R"({"status_num":1})", false, true, "Ready", false, true},
      {R"({"status_num":1})", false, false, "Ready", false, false},
      {R"({"status_num":0})", false, true, "connecting_status", false, false},
      {R"({"status_num":-1})", false, true, "not_ready_status", false, false},
      {R"({"status_num":2})", false, true, "not_ready_status", false, false},
      {R"({"status_num":1})", true, true, "Service is not running", true, false},
  };
  auto stop = std::make_shared<cv::Observable<bool>>(false);
  context.registry().put(stop, QStringLiteral("stop-service"));
  OnlineStatusWidget line(context);
  line.pollTimer()->stop();
  cvtest::settle();  // the first poll, queued at creation
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    core().clearScripts();
    core().script("main_get_connect_status", {{"value", c.answer}});
    core().script("main_is_using_public_server", {{"value", c.publicServer}});
    stop->set(c.stopped);
    auto t = line.updateStatus();
    ASSERT_TRUE(waitUntil([&] { return t.isReady(); }));
    EXPECT_EQ(line.statusText(), QString::fromUtf8(c.text));
    EXPECT_EQ(line.startServiceShown(), c.startLink);
    EXPECT_EQ(line.serverGuideShown(), c.guide);
  }

  // A bad answer changes nothing; a missing video count keeps the last one.
  core().clearScripts();
  core().script("main_get_connect_status", {{"value", R"({"status_num":0,"video_conn_count":3})"}});
  stop->set(false);
  auto t1 = line.updateStatus();
  ASSERT_TRUE(waitUntil([&] { return t1.isReady(); }));
  EXPECT_EQ(StateGlobal::instance(context).videoConnCount(), 3);
  for (const char *bad : {"not json", R"({"status_num":"1"})", R"({"status_num":1})"}) {
    core().clearScripts();
    core().script("main_get_connect_status", {{"value", bad}});
    auto t = line.updateStatus();
    ASSERT_TRUE(waitUntil([&] { return t.isReady(); }));
  }
  EXPECT_EQ(StateGlobal::instance(context).videoConnCount(), 3);
  EXPECT_EQ(line.statusText(), QStringLiteral("Ready"));
}

TEST_F(HomePageTest, IncomingOnlyPaneCarriesTheStatusLineThatFollowsThePagesStopFlag) {
  core().script("is_incoming_only", {{"value", true}});
  core().script("main_get_connect_status", {{"value", R"({"status_num":1})"}});
  core().script("main_is_installed", {{"value", true}});
  auto &p = makePage();
  ASSERT_NE(p.statusLine(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return p.statusLine()->statusText() == QStringLiteral("Ready"); }));
  EXPECT_FALSE(p.statusLine()->serverGuideShown());

  core().script("main_get_option", {{"value", "Y"}});
  ASSERT_TRUE(waitUntil([&] { return p.statusLine()->statusText() == QStringLiteral("Service is not running"); }));
  EXPECT_TRUE(p.statusLine()->startServiceShown());
  // No card due: the Quit button stands in the help area.
  auto buttons = p.findChildren<QPushButton *>();
  EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](QPushButton *b) { return b->text() == QStringLiteral("Quit"); }));

  // The window follows the left column's size plus 11 x 38; an unchanged column sets nothing.
  ASSERT_TRUE(waitUntil([&] { return p.incomingOnlyHomeSize() != QSize(280, 300); }));
  cvtest::settle();  // the updates scheduled by the last rebuilds
  p.updateWindowSize();
  EXPECT_EQ(p.incomingOnlyHomeSize().width(), 280);
  EXPECT_EQ(p.size(), p.incomingOnlyHomeSize() + QSize(11, 38));
  p.resize(500, 500);
  p.updateWindowSize();
  EXPECT_EQ(p.size(), QSize(500, 500));
}

TEST_F(HomePageTest, TwoQuickTapsTurnTwiceAndPressTwice) {
  AnimatedRotationWidget w(QIcon{});
  int presses = 0;
  w.onPressed = [&] { ++presses; };
  QTest::mouseClick(&w, Qt::LeftButton);
  QTest::mouseClick(&w, Qt::LeftButton);
  EXPECT_EQ(w.turns(), 2.0);
  EXPECT_EQ(presses, 2);
}

TEST(HomeLogoTest, EachBrightnessIsLookedUpOnceAndAMissingLogoTakesNoRoom) {
  QTemporaryDir dir;
  QImage light(40, 20, QImage::Format_ARGB32);
  light.fill(Qt::blue);
  ASSERT_TRUE(light.save(dir.filePath(QStringLiteral("logo_light.png"))));

  HomeLogo logo(dir.path());
  logo.setDark(false);
  EXPECT_FALSE(logo.isHidden());
  EXPECT_EQ(logo.pixmap().size(), QSize(40, 20));
  logo.setDark(true);  // no dark logo and no plain one
  EXPECT_TRUE(logo.isHidden());
  logo.setDark(false);
  logo.setDark(true);
  EXPECT_EQ(logo.lookups(), 2);

  // The plain logo stands in for a missing brightness asset, scaled to fit 300 x 60.
  QImage wide(600, 60, QImage::Format_ARGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(dir.filePath(QStringLiteral("logo.png"))));
  HomeLogo fresh(dir.path());
  fresh.setDark(true);
  EXPECT_FALSE(fresh.isHidden());
  EXPECT_EQ(fresh.pixmap().size(), QSize(300, 30));
}

}  // namespace
