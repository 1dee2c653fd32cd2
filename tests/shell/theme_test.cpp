// Theme mode: the stored preference, the round trip through the core, following the desktop, and
// the application's colours.
#include <cmath>
#include <map>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QToolButton>
#include <QToolTip>
#include <qcoro/qcorotask.h>

#include "common/my_theme.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/server_settings_dialog.h"
#include "desktop/terminal_window.h"
#include "drawn_colors.h"
#include "shell_fixture.h"

namespace {

class ThemeTest : public cvtest::ShellTest {
 protected:
  void TearDown() override {
    QApplication::setPalette(desktop);
    ShellTest::TearDown();
  }
  static QPalette paletteWithWindow(QColor color) {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, color);
    return p;
  }
  QPalette desktop = QApplication::palette();
};

TEST_F(ThemeTest, PreferenceTextsReadExactly) {
  const struct {
    const char *stored;
    ThemeMode mode;
  } cases[] = {{"light", ThemeMode::light}, {"dark", ThemeMode::dark},     {"Dark", ThemeMode::system},
               {"LIGHT", ThemeMode::system}, {"system", ThemeMode::system}, {"", ThemeMode::system}};
  for (const auto &c : cases) {
    core().clearScripts();
    core().script("main_get_local_option", {{"value", c.stored}});
    EXPECT_EQ(MyTheme::of(ctx).getThemeModePreference(), c.mode) << c.stored;
    EXPECT_EQ(core().callsOf("main_get_local_option").back()["key"], "theme");
  }
  EXPECT_EQ(toShortString(ThemeMode::system), QStringLiteral("system"));
}

TEST_F(ThemeTest, MainWindowStoresTheChoiceAndTellsTheCore) {
  MyTheme &theme = MyTheme::of(ctx);
  theme.setMainWindow(true);
  core().script("is_custom_client", {{"value", false}});
  QCoro::waitFor(theme.changeDarkMode(ThemeMode::dark));
  EXPECT_TRUE(MyTheme::isDark(window.get()));
  EXPECT_EQ(MyTheme::color(window.get()), ColorThemeExtension::dark());
  QCoro::waitFor(theme.changeDarkMode(ThemeMode::system));

  const auto stored = core().callsOf("main_set_local_option");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["key"], "theme");
  EXPECT_EQ(stored[0]["value"], "dark");
  EXPECT_EQ(stored[1]["value"], "");  // follow the system: the normal build's default text
  const auto told = core().callsOf("main_change_theme");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]["dark"], "dark");
  EXPECT_EQ(told[1]["dark"], "system");

  // Until the stand-in keeps local options, the core's answer is scripted for the read back.
  core().script("main_get_local_option", {{"value", stored[0]["value"]}});
  EXPECT_EQ(theme.getThemeModePreference(), ThemeMode::dark);
  EXPECT_EQ(theme.currentThemeMode(), ThemeMode::dark);
}

TEST_F(ThemeTest, CustomClientStoresSystemExplicitly) {
  MyTheme &theme = MyTheme::of(ctx);
  theme.setMainWindow(true);
  core().script("is_custom_client", {{"value", true}});
  QCoro::waitFor(theme.changeDarkMode(ThemeMode::system));
  EXPECT_EQ(core().callsOf("main_set_local_option").at(0)["value"], "system");
}

TEST_F(ThemeTest, OtherWindowsFollowTheCoreEventWithoutStoring) {
  MyTheme &theme = MyTheme::of(ctx);
  theme.handleThemeEvent({{"dark", "dark"}});
  EXPECT_TRUE(MyTheme::isDark(window.get()));
  // An event that names no mode leaves the theme alone (it does not fall back to the system's).
  for (const nlohmann::json &noMode : {nlohmann::json{{"name", "theme"}}, nlohmann::json{{"dark", nullptr}}}) {
    theme.handleThemeEvent(noMode);
    EXPECT_EQ(theme.appliedMode(), ThemeMode::dark) << noMode.dump();
    EXPECT_TRUE(MyTheme::isDark(window.get()));
  }
  // Text inside the window turns light with the theme.
  auto *label = new QLabel(QStringLiteral("text"), window.get());
  label->ensurePolished();
  EXPECT_GT(label->palette().color(QPalette::WindowText).lightness(), 128);
  theme.handleThemeEvent({{"dark", "light"}});
  EXPECT_FALSE(MyTheme::isDark(window.get()));
  EXPECT_TRUE(core().callsOf("main_set_local_option").empty());
  EXPECT_TRUE(core().callsOf("main_change_theme").empty());
}

TEST_F(ThemeTest, SystemModeFollowsTheDesktopPalette) {
  MyTheme &theme = MyTheme::of(ctx);
  theme.setMainWindow(true);
  QApplication::setPalette(paletteWithWindow(QColor(0xF0, 0xF0, 0xF0)));
  theme.apply(ThemeMode::system);
  EXPECT_FALSE(MyTheme::isDark(window.get()));
  core().script("main_get_local_option", {{"value", ""}});
  EXPECT_EQ(theme.currentThemeMode(), ThemeMode::light);

  QApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x20)));
  QApplication::processEvents();
  EXPECT_TRUE(MyTheme::isDark(window.get()));
  EXPECT_EQ(theme.currentThemeMode(), ThemeMode::dark);
  // The main window announces the explicit brightness for the other windows.
  cvtest::waitUntil([&] { return !core().callsOf("main_change_theme").empty(); });
  EXPECT_EQ(core().callsOf("main_change_theme").at(0)["dark"], "dark");

  // An explicit mode ignores the desktop.
  theme.apply(ThemeMode::light);
  QApplication::setPalette(paletteWithWindow(QColor(0x10, 0x10, 0x10)));
  QApplication::processEvents();
  EXPECT_FALSE(MyTheme::isDark(window.get()));
}

// A popup is a window of its own: one opened once before the theme changed kept the old colours
// (a light list under a dark combo box).
TEST_F(ThemeTest, PopupsOpenedBeforeAChangeTakeTheNewTheme) {
  MyTheme &theme = MyTheme::of(ctx);
  theme.apply(ThemeMode::light);
  auto *combo = new QComboBox(window.get());
  combo->addItems({QStringLiteral("Default"), QStringLiteral("English")});
  combo->show();
  auto listBase = [&] {
    combo->showPopup();
    cvtest::waitUntil([&] { return combo->view()->isVisible() && combo->view()->visualRect(combo->model()->index(1, 0)).isValid(); });
    QCoreApplication::processEvents();
    // As drawn: the list paints its rows with the style's menu look.
    QAbstractItemView *view = combo->view();
    QImage shot(view->viewport()->size(), QImage::Format_ARGB32);
    view->viewport()->render(&shot);
    const QRect row = view->visualRect(combo->model()->index(1, 0)) & shot.rect();
    const QColor base = shot.pixelColor(row.right() - 1, row.center().y());
    QColor text = base;
    for (int x = row.left(); x < row.right(); ++x)
      for (int y = row.top(); y <= row.bottom(); ++y)
        if (std::abs(shot.pixelColor(x, y).lightness() - base.lightness()) > std::abs(text.lightness() - base.lightness()))
          text = shot.pixelColor(x, y);
    combo->hidePopup();
    return std::pair(base, text);
  };
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
    theme.apply(mode);
    const auto [base, text] = listBase();
    const bool dark = mode == ThemeMode::dark;
    EXPECT_EQ(base.lightness() < 128, dark) << base.name().toStdString();
    EXPECT_EQ(text.lightness() > 128, dark) << text.name().toStdString();
  }
}

// The row under the pointer in a menu: its text was drawn in the palette's highlighted-text
// colour (black on the dark theme) over a half-transparent accent, dark on dark blue.
TEST_F(ThemeTest, AMenusSelectedRowKeepsItsTextReadable) {
  MyTheme &theme = MyTheme::of(ctx);
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    theme.apply(mode);
    QMenu menu(window.get());
    menu.addAction(QStringLiteral("Resolution"));
    menu.addAction(QStringLiteral("Show remote cursor"));
    menu.popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(cvtest::waitUntil([&] { return menu.isVisible(); }));
    for (QAction *row : menu.actions()) {
      menu.setActiveAction(row);
      QCoreApplication::processEvents();
      const QImage shot = menu.grab().toImage();
      const QRect r = menu.actionGeometry(row).adjusted(2, 2, -2, -2);
      const int backdrop = shot.pixelColor(r.right() - 2, r.center().y()).lightness();
      int farthest = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x < r.left() + r.width() / 2; ++x)
          farthest = std::max(farthest, std::abs(shot.pixelColor(x, y).lightness() - backdrop));
      EXPECT_GT(farthest, 110) << toShortString(mode).toStdString() << ", " << row->text().toStdString();
    }
    menu.close();
  }
}

// A disabled button is drawn clearly dimmer than an enabled one, in both themes and for every
// look: the dark theme's disabled texts were the enabled ones (a dead button looked alive).
TEST_F(ThemeTest, ADisabledButtonLooksDisabledInEitherTheme) {
  MyTheme &theme = MyTheme::of(ctx);
  auto *host = new QWidget(window.get());
  auto *row = new QHBoxLayout(host);
  struct Pair {
    const char *look;  // the cvButton property; empty: a plain push button
    QPushButton *on, *off;
  };
  std::vector<Pair> pairs;
  for (const char *look : {"", "filled", "outlined"}) {
    Pair p{look, new QPushButton(QStringLiteral("Save"), host), new QPushButton(QStringLiteral("Save"), host)};
    for (QPushButton *b : {p.on, p.off}) {
      if (*look) setDialogButtonLook(b, QString::fromUtf8(look) == QLatin1String("outlined"));
      b->setMinimumSize(90, 36);
      row->addWidget(b);
    }
    p.off->setEnabled(false);
    pairs.push_back(p);
  }
  host->resize(700, 60);
  host->show();
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    theme.apply(mode);
    ASSERT_TRUE(cvtest::waitUntil([&] { return MyTheme::isDark(host) == (mode == ThemeMode::dark); }));
    const QImage shot = cvtest::drawn(window.get());
    for (const Pair &p : pairs) {
      SCOPED_TRACE(toShortString(mode).toStdString() + " " + p.look);
      const int on = cvtest::textContrast(shot, cvtest::rectIn(window.get(), p.on).adjusted(4, 4, -4, -4));
      const int off = cvtest::textContrast(shot, cvtest::rectIn(window.get(), p.off).adjusted(4, 4, -4, -4));
      EXPECT_GT(off, 25) << "still readable";
      EXPECT_LT(off * 10, on * 7) << "enabled " << on << ", disabled " << off;
    }
  }
}

// A focused button of the theme's kinds shows its focus once, by its sheet's border: the style's own
// focus frame around its label is left out (a dialog's Cancel reached by Tab showed both). A plain
// push button keeps the frame, its only mark of the focus.
TEST_F(ThemeTest, AFocusedButtonOfTheThemesKindsShowsOneFocusMark) {
  MyTheme::of(ctx).apply(ThemeMode::light);
  auto *host = new QWidget(window.get());
  // Whether the button's style draws anything for its focus frame.
  const auto drawsFocusFrame = [](QPushButton *button) {
    button->resize(90, 36);
    QImage frame(button->size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    QStyleOptionFocusRect option;
    option.initFrom(button);
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.rect = button->rect().adjusted(6, 6, -6, -6);
    button->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, button);
    painter.end();
    for (int y = 0; y < frame.height(); ++y)
      for (int x = 0; x < frame.width(); ++x)
        if (qAlpha(frame.pixel(x, y)) != 0) return true;
    return false;
  };
  for (const bool outlined : {false, true}) {
    SCOPED_TRACE(outlined ? "outlined" : "filled");
    auto *button = new QPushButton(QStringLiteral("Cancel"), host);
    setDialogButtonLook(button, outlined);
    EXPECT_FALSE(drawsFocusFrame(button));
  }
  EXPECT_TRUE(drawsFocusFrame(new QPushButton(QStringLiteral("Change"), host)));
}

// Pictures drawn in a colour of the palette are drawn again when the theme changes: the terminal's
// clipboard notice and the server dialog's import and export buttons kept the light theme's dark
// glyphs on the dark theme.
TEST_F(ThemeTest, PicturesDrawnFromThePaletteFollowTheTheme) {
  MyTheme &theme = MyTheme::of(ctx);
  theme.apply(ThemeMode::light);
  // The average colour of the opaque pixels of a picture.
  auto inkOf = [](const QPixmap &pm) {
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    long sum = 0, n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 128) {
          sum += qGray(img.pixel(x, y));
          ++n;
        }
    return n ? int(sum / n) : -1;
  };
  auto *banner = new TerminalClipboardNoticeBanner(ctx, window.get());
  auto *title = new QWidget;  // as the dialog makes it: without a parent until it is placed
  const auto buttons = ServerConfigImportExportWidgets(ctx, {}, {}, title);
  title->setParent(window.get());
  banner->show();
  title->show();
  ASSERT_EQ(buttons.size(), 2);
  auto *bannerIcon = banner->findChildren<QLabel *>().value(0);
  ASSERT_TRUE(bannerIcon && !bannerIcon->pixmap().isNull());
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
    theme.apply(mode);
    QCoreApplication::processEvents();
    const bool dark = mode == ThemeMode::dark;
    SCOPED_TRACE(toShortString(mode).toStdString());
    const int notice = inkOf(bannerIcon->pixmap());
    EXPECT_EQ(notice > 128, dark) << notice;
    for (QToolButton *b : buttons) {
      const int ink = inkOf(b->icon().pixmap(16, 16));
      EXPECT_EQ(ink > 128, dark) << b->objectName().toStdString() << " " << ink;
    }
  }
}

TEST(ThemeColors, HalfwayEveryColourLiesBetweenLightAndDark) {
  const ColorThemeExtension &l = ColorThemeExtension::light();
  const ColorThemeExtension &d = ColorThemeExtension::dark();
  const ColorThemeExtension mid = l.lerp(d, 0.5);
  const QColor ColorThemeExtension::*fields[] = {
      &ColorThemeExtension::border,          &ColorThemeExtension::secondBorder,
      &ColorThemeExtension::toolbarBorder,   &ColorThemeExtension::highlightBackground,
      &ColorThemeExtension::dragIndicator,   &ColorThemeExtension::shadow,
      &ColorThemeExtension::errorBannerBackground, &ColorThemeExtension::ownUserMarker,
      &ColorThemeExtension::toastBackground, &ColorThemeExtension::toastText,
      &ColorThemeExtension::divider};
  for (auto f : fields) {
    const QColor a = l.*f, b = d.*f, m = mid.*f;
    EXPECT_NEAR(m.red(), (a.red() + b.red()) / 2.0, 1.0);
    EXPECT_NEAR(m.green(), (a.green() + b.green()) / 2.0, 1.0);
    EXPECT_NEAR(m.blue(), (a.blue() + b.blue()) / 2.0, 1.0);
    EXPECT_NEAR(m.alpha(), (a.alpha() + b.alpha()) / 2.0, 1.0);
  }
  EXPECT_EQ(l.lerp(d, 0.0), l);
  EXPECT_EQ(l.lerp(d, 1.0), d);
  EXPECT_EQ(l.toastBackground.rgba(), 0x99000000u);
  // The other tabs' icons stand out from the dark bar (3:1, what an icon needs), less than the
  // selected tab's icon does.
  const auto luminance = [](const QColor &c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const auto contrast = [&](const QColor &a, const QColor &b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
  };
  const QColor bar = MyTheme::darkTheme().palette.color(QPalette::Window);
  EXPECT_GE(contrast(TabbarTheme::dark().unselectedTabIconColor, bar), 3.0);
  EXPECT_LT(contrast(TabbarTheme::dark().unselectedTabIconColor, bar),
            contrast(TabbarTheme::dark().selectedTabIconColor, bar));
}

}  // namespace

namespace {

// The tooltip shown now, if any: a window of its own.
QWidget *shownToolTip() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->windowType() == Qt::ToolTip && w->isVisible()) return w;
  return nullptr;
}

}  // namespace

// A tooltip is a window of its own in the theme's colours: the dark theme's was white, as if it
// came from the light theme (the caption buttons, the "?" beside a title, the pencil beside the
// password, the tunnel window's "New Connection").
TEST_F(ThemeTest, TooltipsAreDarkOnTheDarkThemeAndFollowAChange) {
  MyTheme &theme = MyTheme::of(ctx);
  auto *button = new QToolButton(window.get());
  button->setToolTip(QStringLiteral("New Connection"));
  button->show();
  struct Look {
    QColor background;
    int textContrast;
  };
  auto look = [](QWidget *tip) {
    const QImage shot = tip->grab().toImage();
    return Look{cvtest::dominantColor(shot, shot.rect()), cvtest::textContrast(shot, shot.rect())};
  };
  auto show = [&] {
    QToolTip::showText(button->mapToGlobal(button->rect().center()), button->toolTip(), button);
    return cvtest::waitUntil([&] { return shownToolTip(); });
  };
  auto hide = [&] {
    QToolTip::hideText();
    return cvtest::waitUntil([&] { return !shownToolTip(); });
  };
  std::map<ThemeMode, Look> looks;
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    theme.apply(mode);
    ASSERT_TRUE(show());
    looks[mode] = look(shownToolTip());
    ASSERT_TRUE(hide());
    EXPECT_GT(looks[mode].textContrast, 100) << "the text reads, " << toShortString(mode).toStdString();
  }
  const QColor page = MyTheme::darkTheme().palette.color(QPalette::Window);
  EXPECT_LT(looks[ThemeMode::dark].background.lightness(), 128) << looks[ThemeMode::dark].background.name().toStdString();
  EXPECT_NE(looks[ThemeMode::dark].background, page) << "it stands out from the page";

  // The theme changes while one is up: it changes with it.
  for (ThemeMode from : {ThemeMode::dark, ThemeMode::light}) {
    const ThemeMode to = from == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark;
    SCOPED_TRACE(toShortString(to).toStdString());
    theme.apply(from);
    ASSERT_TRUE(show());
    theme.apply(to);
    ASSERT_NE(shownToolTip(), nullptr);
    EXPECT_EQ(look(shownToolTip()).background, looks[to].background);
    ASSERT_TRUE(hide());
  }
}
