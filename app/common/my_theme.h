// The light and dark themes of the application and the window's theme mode (light, dark or
// following the desktop), kept in the local option "theme" and applied as palette + style sheet.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "color_theme_extension.h"
#include "tabbar_theme.h"

namespace cv {
class WindowContext;
}

class QAbstractScrollArea;
class QPainter;

enum class ThemeMode { system, light, dark };

// "system", "light" or "dark".
QString toShortString(ThemeMode mode);
// Exactly "light" or "dark" select those modes; every other text follows the system.
ThemeMode themeModeFromText(const QString &text);

// One of the two themes.
struct ThemeData {
  bool dark = false;
  QPalette palette;
  QString styleSheet;
  ColorThemeExtension color;
  TabbarTheme tabbar;
  int dialogRadius = 12;
};

class MyTheme : public QObject {
  Q_OBJECT
 public:
  static constexpr QRgb kAccent = 0xFF4A7ABD;
  static constexpr QRgb kAccentTranslucent = 0xAA4A7ABD;
  // The edge of a popup menu's card, light and dark (the desktop menus' sheet draws the same).
  static constexpr QRgb kMenuBorderLight = 0xFFECECEC;
  static constexpr QRgb kMenuBorderDark = 0x3DFFFFFF;
  // The one red of error texts, failure marks and destructive entries, in both themes.
  static constexpr QRgb kErrorRed = 0xFFF44336;
  // kErrorRed as a style-sheet colour ("#f44336").
  static QString errorRedName() { return QColor(kErrorRed).name(); }

  // The window's instance, created on first use.
  static MyTheme &of(cv::WindowContext &ctx);

  static const ThemeData &lightTheme();
  static const ThemeData &darkTheme();

  // The extensions of the theme in force at `widget` (read from its window's palette).
  static bool isDark(const QWidget *widget);
  static const ColorThemeExtension &color(const QWidget *widget);
  static const TabbarTheme &tabbar(const QWidget *widget);
  // The popup-menu border of the theme in force at `widget`.
  static QColor menuBorder(const QWidget *widget);

  // The desktop's own brightness, derived from the application palette.
  static bool platformIsDark();

  // The ring that shows which control has the keyboard's focus, inside `rect` of what `painter`
  // paints on, with rounded corners of `radius`: in the text colour of `widget`, which stands out
  // from the control and from what lies around it alike.
  static void drawFocusRing(QPainter &painter, const QRectF &rect, const QWidget *widget, qreal radius = 4);
  // The corner radius of the ring the theme draws in a button that has this property: a button
  // with rounder corners of its own keeps the ring inside them.
  static constexpr const char *kFocusRingRadius = "cvFocusRingRadius";
  // How far inside a button with this property its ring is drawn, in pixels: on a filled button
  // the ring lies on the fill, which then frames it, rather than on its edge, where a ring of the
  // page's own colour would only make the button look smaller.
  static constexpr const char *kFocusRingInset = "cvFocusRingInset";
  // The ring round the whole viewport of a scrolling view, while it shows the focus; from the
  // view's paint event, after the view has painted.
  static void drawViewFocusRing(QAbstractScrollArea *view);
  // Whether `widget` has the focus and its window shows where: once the keyboard has moved the
  // focus there (Tab), not after a click or the window's own choice as it opens.
  static bool showsFocusRing(const QWidget *widget);

  // Paddings of the dialog frame.
  static QMargins dialogTitlePadding();
  static QMargins dialogContentPadding(bool hasActions);
  static QMargins dialogActionsPadding();
  static QMargins dialogButtonPadding();

  // The stored preference ("theme" local option).
  ThemeMode getThemeModePreference();
  // Light or dark: the preference, or the desktop's brightness for system.
  ThemeMode currentThemeMode();

  // Applies the mode to the window now; in the main window also stores the preference and tells
  // the core, which passes the choice on to the other windows.
  QCoro::Task<> changeDarkMode(ThemeMode mode);
  // The handler of the core's "theme" event in windows other than the main window; an event
  // without "dark" changes nothing.
  void handleThemeEvent(const nlohmann::json &event);

  // Only the main window stores the choice and tells the core; its start-up marks it.
  void setMainWindow(bool main) { mainWindow_ = main; }
  bool isMainWindow() const { return mainWindow_; }

  // The mode applied to the window, and whether it is drawn dark now.
  ThemeMode appliedMode() const { return appliedMode_; }
  bool appliedDark() const { return appliedDark_; }
  // Switches the window's root view to the mode (no store, no core call).
  void apply(ThemeMode mode);

  // Paints a widget tree with one of the themes.
  static void applyTo(QWidget *root, const ThemeData &theme);
  // A dialog window of Qt's own (a colour or folder picker) opened from a themed window takes that
  // window's colours, now and after each change of its theme: a window of its own is handed
  // nothing, and the sheet's dark fields then held the desktop's dark text.
  static void themeDialog(QWidget *dialog);

 signals:
  void themeChanged(bool dark);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit MyTheme(cv::WindowContext &ctx);
  void watch(QWidget *window);
  void followPlatform();

  cv::WindowContext &ctx_;
  QPointer<QWidget> watched_;
  ThemeMode appliedMode_ = ThemeMode::system;
  bool appliedDark_ = false;
  bool mainWindow_ = false;
  bool applying_ = false;
};
