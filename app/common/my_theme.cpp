#include "my_theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyleOption>
#include <QTabBar>
#include <algorithm>
#include <memory>

#include "colors.h"
#include "log.h"
#include "models/native_model.h"
#include "option_helpers.h"
#include <qcoro/qcorofuture.h>

namespace {

// The desktop style with the theme's own check boxes and radio buttons. The plain style draws
// their outline a shade darker than the window, which vanishes on a dark page; these are drawn
// from the palette in force (an outline in the text colour, the accent when on), so they read on
// both themes. The buttons that have the theme's focus ring (FocusRings below) or a focus rule in
// the theme's sheet have no focus frame of the style's. Everything else is the desktop style's.
bool hasThemeFocusRing(const QWidget *widget);
bool hasSheetFocusRule(const QWidget *widget);

class ThemeStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    // Those would show two.
    if (element == PE_FrameFocusRect && (hasThemeFocusRing(widget) || hasSheetFocusRule(widget))) return;
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool partial = option->state & State_NoChange;
    QColor accent = argb(MyTheme::kAccent);
    QColor edge = option->palette.color(QPalette::WindowText);
    accent.setAlphaF(enabled ? 1.0 : 0.38);
    edge.setAlphaF(enabled ? 0.6 : 0.3);
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    const qreal side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (element == PE_IndicatorRadioButton) {
      painter->setBrush(Qt::NoBrush);
      painter->setPen(QPen(on ? accent : edge, std::max<qreal>(1.5, side / 9)));
      painter->drawEllipse(square.adjusted(1, 1, -1, -1));
      if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent);
        painter->drawEllipse(square.center(), side / 4, side / 4);
      }
      painter->restore();
      return;
    }
    const qreal radius = std::min<qreal>(5, side * 5 / 18);
    if (on || partial) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(accent);
      painter->drawRoundedRect(square, radius, radius);
      QPen mark(Qt::white, std::max<qreal>(1.5, side / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      painter->setPen(mark);
      painter->setBrush(Qt::NoBrush);
      auto at = [&](qreal x, qreal y) { return QPointF(square.left() + x * side, square.top() + y * side); };
      if (partial) {
        painter->drawLine(at(0.25, 0.5), at(0.75, 0.5));
      } else {
        const QPointF tick[] = {at(0.22, 0.52), at(0.42, 0.72), at(0.78, 0.3)};
        painter->drawPolyline(tick, 3);
      }
    } else {
      painter->setPen(QPen(edge, std::max<qreal>(1.5, side / 9)));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(square.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    }
    painter->restore();
  }
};

// The colours that differ between the two style sheets.
struct SheetColors {
  QColor dialogBackground, dialogBorder;
  int dialogRadius;
  QColor inputFill, inputBorder;
  QColor outlinedBackground, outlinedBorder, outlinedText;
  QColor filledText, filledDisabledText, filledDisabledBackground;
  QColor textButtonText;
  QColor menuBackground, menuBorder;
  QColor thumbDragged, thumbHovered, thumb;
  QColor tooltipBackground, tooltipText, tooltipBorder;
  QColor menuSelectedText;
  QColor menuDivider;
};

QString styleSheetFor(const SheetColors &c) {
  const QString accent = cssRgba(argb(MyTheme::kAccent));
  const QString accentTranslucent = cssRgba(argb(MyTheme::kAccentTranslucent));
  QString sheet;
  // No general text or background colours here: every widget takes them from the palette, which
  // reaches the whole tree (see applyTo). A colour rule here would override the palettes that
  // views set on purpose, such as the tab strip's selected and unselected labels.
  // Every dialog frame by its class: a dialog that names itself for tests keeps its panel.
  sheet += QStringLiteral(
               "CustomAlertDialog { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
               .arg(cssRgba(c.dialogBackground), cssRgba(c.dialogBorder))
               .arg(c.dialogRadius);
  sheet += QStringLiteral(
               "QPushButton[cvButton=\"filled\"] { background: %1; color: %2; border: none; border-radius: 8px;"
               " padding: 6px 16px; min-height: 20px; }\n"
               "QPushButton[cvButton=\"filled\"]:hover { background: %3; }\n"
               "QPushButton[cvButton=\"filled\"]:focus { border: 2px solid %6; padding: 4px 14px; }\n"
               "QPushButton[cvButton=\"filled\"]:pressed { background: %3; }\n"
               "QPushButton[cvButton=\"filled\"]:disabled { background: %4; color: %5; }\n")
               // The ring in the dialog's text colour stands out from the button and the dialog alike.
               .arg(accent, cssRgba(c.filledText), accentTranslucent, cssRgba(c.filledDisabledBackground),
                    cssRgba(c.filledDisabledText), cssRgba(c.outlinedText));
  sheet += QStringLiteral(
               "QPushButton[cvButton=\"outlined\"] { background: %1; color: %2; border: %3; border-radius: 8px;"
               " padding: 6px 16px; min-height: 20px; }\n"
               "QPushButton[cvButton=\"outlined\"]:focus { border: 2px solid %4; padding: %5; }\n"
               "QPushButton[cvButton=\"outlined\"]:pressed { border: 1px solid %4; }\n"
               // Dimmed as a filled button's text is when disabled: the same colour as enabled
               // left a button that does nothing looking like one that does.
               "QPushButton[cvButton=\"outlined\"]:disabled { color: %6; }\n")
               .arg(cssRgba(c.outlinedBackground), cssRgba(c.outlinedText),
                    c.outlinedBorder.alpha() ? QStringLiteral("1px solid ") + cssRgba(c.outlinedBorder) : QStringLiteral("none"),
                    accent,
                    // The ring takes the place of the border and padding: the button keeps its size.
                    c.outlinedBorder.alpha() ? QStringLiteral("5px 15px") : QStringLiteral("4px 14px"),
                    cssRgba(c.filledDisabledText));
  sheet += QStringLiteral("QPushButton[cvButton=\"text\"] { background: transparent; color: %1; border: none;"
                          " border-radius: 18px; padding: 6px 12px; }\n")
               .arg(cssRgba(c.textButtonText));
  sheet += QStringLiteral(
               "QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox { background: %1; border: 1px solid %2;"
               " border-radius: 8px; padding: 4px 8px; }\n"
               "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 1px solid %3; }\n")
               .arg(cssRgba(c.inputFill), cssRgba(c.inputBorder), accent);
  sheet += QStringLiteral("QMenuBar { background: %1; }\n"
                          "QMenu { background: %1; border: 1px solid %2; border-radius: 8px; padding: 4px 0; }\n"
                          // The text of the row under the pointer keeps the menu's text colour:
                          // the highlighted-text colour is meant for the full accent, not this veil.
                          "QMenu::item:selected { background: %3; color: %4; }\n"
                          // The theme's divider colour: the style's own separator is a shade of the
                          // window colour, all but invisible on the dark menu.
                          "QMenu::separator { height: 1px; background: %5; margin: 4px 0; }\n")
               .arg(cssRgba(c.menuBackground), cssRgba(c.menuBorder), accentTranslucent, cssRgba(c.menuSelectedText),
                    cssRgba(c.menuDivider));
  sheet += QStringLiteral("QToolTip { background: %1; color: %2; border: %3; padding: 4px; }\n")
               .arg(cssRgba(c.tooltipBackground), cssRgba(c.tooltipText),
                    c.tooltipBorder.alpha() ? QStringLiteral("1px solid ") + cssRgba(c.tooltipBorder) : QStringLiteral("none"));
  sheet += QStringLiteral(
               "QScrollBar:vertical { width: 14px; margin: 0; background: transparent; }\n"
               "QScrollBar:horizontal { height: 14px; margin: 0; background: transparent; }\n"
               "QScrollBar::handle { background: %1; border-radius: 3px; margin: 4px; min-height: 20px; min-width: 20px; }\n"
               "QScrollBar::handle:hover { background: %2; }\n"
               "QScrollBar::handle:pressed { background: %3; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
               .arg(cssRgba(c.thumb), cssRgba(c.thumbHovered), cssRgba(c.thumbDragged));
  // Check box indicators are left to the application style (ThemeStyle above): styling only a
  // part of the indicator here would make the style sheet draw it, and it would draw nothing but
  // the part given.
  return sheet;
}

ThemeData buildLight() {
  ThemeData t;
  t.dark = false;
  t.color = ColorThemeExtension::light();
  t.tabbar = TabbarTheme::light();
  t.dialogRadius = 12;
  QPalette &p = t.palette;
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, argb(0xFFEFEFF2));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::Button, argb(0xFFEFEFF2));
  p.setColor(QPalette::ButtonText, argb(0xDD000000));
  p.setColor(QPalette::Highlight, argb(0xFF2196F3));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, argb(0xFFAAAAAA));
  p.setColor(QPalette::ToolTipBase, argb(0xE6616161));
  p.setColor(QPalette::ToolTipText, Qt::white);
  p.setColor(QPalette::Link, argb(MyTheme::kAccent));
  p.setColor(QPalette::BrightText, argb(0xFFB00020));
  p.setColor(QPalette::Mid, argb(0xFFE0E0E0));
  p.setColor(QPalette::Light, Qt::white);
  p.setColor(QPalette::Midlight, argb(0xFFEFEFF2));
  p.setColor(QPalette::Dark, argb(0xFFA0A0A0));
  p.setColor(QPalette::Shadow, argb(0xFF767676));
  p.setColor(QPalette::Disabled, QPalette::WindowText, argb(0x61000000));
  p.setColor(QPalette::Disabled, QPalette::Text, argb(0x61000000));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, argb(0x61000000));
  t.styleSheet = styleSheetFor({Qt::white, argb(0xFFEFEFF2), 12, argb(0xFFEFEFF2), argb(0xFFDDDDDD),
                                argb(0xFFEFEFF2), QColor(0, 0, 0, 0), argb(0xDD000000), Qt::white,
                                argb(0x61000000), argb(0x1F000000), argb(0xDD000000), Qt::white,
                                argb(MyTheme::kMenuBorderLight), argb(0xFF212121), argb(0xFF616161), argb(0xFF9E9E9E),
                                argb(0xE6616161), Qt::white, QColor(0, 0, 0, 0), argb(0xDD000000), t.color.divider});
  return t;
}

ThemeData buildDark() {
  ThemeData t;
  t.dark = true;
  t.color = ColorThemeExtension::dark();
  t.tabbar = TabbarTheme::dark();
  t.dialogRadius = 18;
  QPalette &p = t.palette;
  p.setColor(QPalette::Window, argb(0xFF18191E));
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, argb(0xFF121212));
  p.setColor(QPalette::AlternateBase, argb(0xFF24252B));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::Button, argb(0xFF24252B));
  p.setColor(QPalette::ButtonText, argb(0xB3FFFFFF));
  p.setColor(QPalette::Highlight, argb(0xFF2196F3));
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::PlaceholderText, argb(0x99FFFFFF));
  // A dark tooltip, a step lighter than the page and edged like a menu: a white one glared out of
  // the dark window as if it belonged to the light theme.
  p.setColor(QPalette::ToolTipBase, argb(0xFF2D2E35));
  p.setColor(QPalette::ToolTipText, Qt::white);
  p.setColor(QPalette::Link, argb(MyTheme::kAccent));
  p.setColor(QPalette::BrightText, argb(0xFFCF6679));
  p.setColor(QPalette::Mid, argb(0xFF2D2E35));
  // Frame lines are drawn in these: without them a divider on the dark page is the desktop's white.
  p.setColor(QPalette::Light, argb(0xFF3A3B42));
  p.setColor(QPalette::Midlight, argb(0xFF2D2E35));
  p.setColor(QPalette::Dark, argb(0xFF0E0F12));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Disabled, QPalette::WindowText, argb(0x62FFFFFF));
  p.setColor(QPalette::Disabled, QPalette::Text, argb(0x62FFFFFF));
  // Disabled texts at the same 38 % as the light theme's: at the enabled 70 % a button that does
  // nothing looked like one that does.
  p.setColor(QPalette::Disabled, QPalette::ButtonText, argb(0x61FFFFFF));
  t.styleSheet = styleSheetFor({argb(0xFF18191E), argb(0xFF24252B), 18, argb(0xFF24252B), argb(0xFF3A3B42),
                                argb(0xFF24252B), argb(0x1FFFFFFF), argb(0xB3FFFFFF), Qt::white,
                                argb(0x61FFFFFF), argb(0x1AFFFFFF), argb(0xB3FFFFFF), argb(0xFF121212),
                                argb(MyTheme::kMenuBorderDark), argb(0xFFF5F5F5), argb(0xFFE0E0E0), argb(0xFF9E9E9E),
                                argb(0xFF2D2E35), Qt::white, argb(0x3DFFFFFF), Qt::white, t.color.divider});
  return t;
}

// Marks a top-level window that carries one of the themes.
constexpr const char *kThemedWindow = "cvThemedWindow";
// Marks a popup that took the theme of the window it was opened from.
constexpr const char *kThemedPopup = "cvThemedPopup";

// Under a style sheet Qt hands a widget made after the sheet was set (or made without a parent
// and added later) the application's palette instead of its parent's. This points it back at its
// parent's: the roles the widget set itself stay, every other role comes from the parent.
void inheritParentPalette(QWidget *widget) {
  widget->setPalette(widget->testAttribute(Qt::WA_SetPalette) ? widget->palette() : QPalette());
}

// The same for a whole tree, parents before their children; child windows keep their own.
void inheritParentPalettes(QWidget *root) {
  for (QObject *child : root->children()) {
    auto *widget = qobject_cast<QWidget *>(child);
    if (!widget || widget->isWindow()) continue;
    inheritParentPalette(widget);
    inheritParentPalettes(widget);
  }
}

// The themed window a popup (a menu, or a submenu of a menu) was opened from, if any.
QWidget *themedWindowOfPopup(QWidget *popup) {
  for (QWidget *p = popup->parentWidget(); p; p = p->parentWidget())
    if (p->window()->property(kThemedWindow).toBool()) return p->window();
  return nullptr;
}

// A widget inside a popup of a themed window. A combo box's list draws its rows with the menu
// look, which takes every colour its own palette does not set from the application's menu
// palette: it gets the whole palette of the window, or a dark combo box drops down a light list.
void themePopupWidget(QWidget *widget, const QPalette &palette) {
  if (qobject_cast<QAbstractItemView *>(widget))
    widget->setPalette(palette);
  else
    inheritParentPalette(widget);
}

// A popup and what it holds take the colours of the window it was opened from. Its children may
// have been polished before it was first shown (a combo box makes its list early), under another
// theme.
void themePopup(QWidget *popup, const QPalette &palette) {
  popup->setPalette(palette);
  popup->setProperty(kThemedPopup, true);
  for (QWidget *child : popup->findChildren<QWidget *>())
    if (child->window() == popup) themePopupWidget(child, palette);
}

// Popups opened before the theme changed are windows of their own that kept the old colours.
void rethemePopupsOf(QWidget *root) {
  for (QWidget *popup : QApplication::topLevelWidgets()) {
    // Only those that took the window's colours: a popup with colours of its own keeps them.
    if (popup->property(kThemedPopup).toBool() && themedWindowOfPopup(popup) == root) themePopup(popup, root->palette());
  }
}

// Catches every widget of a themed window as it is polished, the moment before it is first drawn.
// A popup is a window of its own, so nothing hands it a palette: a menu (and each submenu under
// it) takes the theme of the window it was opened from.
class InheritThemePalette : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::Polish || !watched->isWidgetType()) return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow()) {
      // Inside a popup of a themed window too: a menu row built afresh at each opening is made
      // without a parent and would keep the application's palette (dark text on a dark menu).
      QWidget *top = widget->window();
      if (top->property(kThemedWindow).toBool()) {
        inheritParentPalette(widget);
      } else if (top->windowType() == Qt::Popup || top->property(kThemedPopup).toBool()) {
        if (QWidget *themed = themedWindowOfPopup(top)) themePopupWidget(widget, themed->palette());
      }
    } else if (widget->windowType() == Qt::Popup && !widget->testAttribute(Qt::WA_SetPalette)) {
      if (QWidget *themed = themedWindowOfPopup(widget)) themePopup(widget, themed->palette());
    }
    return false;
  }
};

// A push button of the theme's kinds: the theme's sheet has its focus look.
bool hasSheetFocusRule(const QWidget *widget) {
  return qobject_cast<const QPushButton *>(widget) && widget->property("cvButton").isValid();
}

// The buttons and tab bars that FocusRings rings. Check boxes, radio buttons and the push buttons
// that the style or the theme's sheet draws show their focus themselves (the style's focus frame,
// the sheet's focus rules); a button drawn by a page's own style sheet shows nothing, nor do the
// program's own painted buttons, nor a tab bar under a sheet.
bool hasThemeFocusRing(const QWidget *widget) {
  if (qobject_cast<const QTabBar *>(widget)) return true;  // around its current tab
  if (!qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QCheckBox *>(widget) ||
      qobject_cast<const QRadioButton *>(widget))
    return false;
  const auto *push = qobject_cast<const QPushButton *>(widget);
  if (!push) return true;
  // A push button that the desktop style draws has the style's focus frame; one drawn by a style
  // sheet of its own or of its page's (and not the window's theme) may have none, nor has a flat
  // one whose card is in the accent colour the style's frame is drawn in.
  if (hasSheetFocusRule(widget)) return false;
  if (push->isFlat()) return true;
  for (const QWidget *w = widget; w && !w->property(kThemedWindow).toBool(); w = w->parentWidget())
    if (!w->styleSheet().isEmpty()) return true;
  return false;
}

// Shows where the keyboard's focus is, so that a Tab never lands on something with nothing on the
// screen to say where. A button that shows no focus of its own (hasThemeFocusRing) gets the theme's
// ring inside it while it has the focus that the keyboard brought (MyTheme::showsFocusRing), drawn
// after the button has painted itself, until a click; the style's own focus frame of these buttons
// is left out (ThemeStyle), so that none shows two. Return presses any button that the keyboard
// brought the focus to, as Space does. Where Tab lands is also scrolled into view: a scroll area
// does that for a move between two of its own widgets, not for Tab coming in from outside it (a
// column's last button reached from the one below the column stayed out of sight).
class FocusRings : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
      // The pointer has taken over: the rings go until a key moves the focus again (the toolkit
      // keeps its mark of a keyboard focus change until then).
      QWidget *window = static_cast<QWidget *>(watched)->window();
      if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        if (QWidget *focus = window->focusWidget()) {
          focus->update();
          if (auto *area = qobject_cast<QAbstractScrollArea *>(focus)) area->viewport()->update();
        }
      }
      return false;
    }
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
      // Return or Enter on a button that the keyboard brought the focus to presses it, as Space
      // does (the toolkit leaves these keys to a dialog's default button). Dialogs and menus that
      // decide what Enter does see the key first, with filters of their own.
      const auto *key = static_cast<QKeyEvent *>(event);
      const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
      auto *button = qobject_cast<QAbstractButton *>(watched);
      if (!enter || !button || !pressedByEnter(button)) return false;
      if (!key->isAutoRepeat()) button->click();
      return true;
    }
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
      const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
      if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) showInScrollAreas(static_cast<QWidget *>(watched));
      return false;
    }
    if (event->type() != QEvent::Paint || painting_ || !watched->isWidgetType()) return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!MyTheme::showsFocusRing(widget) || !hasThemeFocusRing(widget)) return false;
    painting_ = true;
    QCoreApplication::sendEvent(widget, event);  // the button's own painting, filters included
    painting_ = false;
    QPainter p(widget);
    if (auto *bar = qobject_cast<QTabBar *>(widget)) {
      if (bar->currentIndex() >= 0) MyTheme::drawFocusRing(p, bar->tabRect(bar->currentIndex()), widget);
    } else {
      const QVariant radius = widget->property(MyTheme::kFocusRingRadius);
      const int inset = widget->property(MyTheme::kFocusRingInset).toInt();
      MyTheme::drawFocusRing(p, widget->rect().adjusted(inset, inset, -inset, -inset), widget,
                             radius.isValid() ? radius.toReal() : 4);
    }
    return true;
  }

 private:
  static bool pressedByEnter(const QAbstractButton *button) {
    if (qobject_cast<const QCheckBox *>(button) || qobject_cast<const QRadioButton *>(button)) return false;
    // A dialog's own buttons take the key themselves.
    if (const auto *push = qobject_cast<const QPushButton *>(button); push && (push->autoDefault() || push->isDefault()))
      return false;
    return button->isEnabled() && button->hasFocus() && MyTheme::showsFocusRing(button);
  }

  static void showInScrollAreas(QWidget *widget) {
    for (QWidget *w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
      if (auto *scroll = qobject_cast<QScrollArea *>(w); scroll && scroll->widget() && scroll->widget()->isAncestorOf(widget))
        scroll->ensureWidgetVisible(widget);
  }

  bool painting_ = false;
};

}  // namespace

void MyTheme::drawFocusRing(QPainter &painter, const QRectF &rect, const QWidget *widget, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(widget->palette().color(QPalette::ButtonText), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

void MyTheme::drawViewFocusRing(QAbstractScrollArea *view) {
  if (!showsFocusRing(view)) return;
  QPainter painter(view->viewport());
  drawFocusRing(painter, view->viewport()->rect(), view);
}

bool MyTheme::showsFocusRing(const QWidget *widget) {
  return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QString toShortString(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return QStringLiteral("light");
    case ThemeMode::dark:
      return QStringLiteral("dark");
    case ThemeMode::system:
      break;
  }
  return QStringLiteral("system");
}

ThemeMode themeModeFromText(const QString &text) {
  if (text == QLatin1String("light")) return ThemeMode::light;
  if (text == QLatin1String("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

MyTheme::MyTheme(cv::WindowContext &ctx) : QObject(&ctx), ctx_(ctx) {}

MyTheme &MyTheme::of(cv::WindowContext &ctx) {
  if (auto existing = ctx.registry().find<MyTheme *>()) return **existing;
  auto *theme = new MyTheme(ctx);  // owned by the context
  ctx.registry().put(std::make_shared<MyTheme *>(theme), {}, true);
  return *theme;
}

const ThemeData &MyTheme::lightTheme() {
  static const ThemeData theme = buildLight();
  return theme;
}

const ThemeData &MyTheme::darkTheme() {
  static const ThemeData theme = buildDark();
  return theme;
}

bool MyTheme::isDark(const QWidget *widget) {
  // The theme is applied to the top-level window; a view inside may paint its own background
  // (the remote screen on black, a transparent strip), which says nothing about the theme.
  const QPalette palette = widget ? widget->window()->palette() : QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < 128;
}

const ColorThemeExtension &MyTheme::color(const QWidget *widget) {
  return isDark(widget) ? ColorThemeExtension::dark() : ColorThemeExtension::light();
}

const TabbarTheme &MyTheme::tabbar(const QWidget *widget) {
  return isDark(widget) ? TabbarTheme::dark() : TabbarTheme::light();
}

QColor MyTheme::menuBorder(const QWidget *widget) { return argb(isDark(widget) ? kMenuBorderDark : kMenuBorderLight); }

bool MyTheme::platformIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

QMargins MyTheme::dialogTitlePadding() { return {24, 24, 24, 0}; }
QMargins MyTheme::dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }
QMargins MyTheme::dialogActionsPadding() { return {24, 0, 24, 20}; }
QMargins MyTheme::dialogButtonPadding() { return {24, 0, 0, 0}; }

ThemeMode MyTheme::getThemeModePreference() {
  try {
    return themeModeFromText(PlatformFFI::of(ctx_).bind().mainGetLocalOption(QStringLiteral("theme")));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("failed to read the theme option: ") + QString::fromUtf8(e.what()));
    return ThemeMode::system;
  }
}

ThemeMode MyTheme::currentThemeMode() {
  const ThemeMode preference = getThemeModePreference();
  if (preference != ThemeMode::system) return preference;
  return platformIsDark() ? ThemeMode::dark : ThemeMode::light;
}

void MyTheme::applyTo(QWidget *root, const ThemeData &theme) {
  if (!root) return;
  // Under a style sheet Qt stops handing a widget's palette down to its children, so every page
  // would keep the desktop's colours while the sheet's own rules changed. This restores the
  // ordinary inheritance for the whole process; it must hold before the sheet polishes the tree.
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  // The sheet draws with the application style underneath: make that the theme's style once.
  if (!dynamic_cast<ThemeStyle *>(QApplication::style())) QApplication::setStyle(new ThemeStyle());
  static QObject *inherit = [] {
    auto *filter = new InheritThemePalette(qApp);
    qApp->installEventFilter(filter);
    qApp->installEventFilter(new FocusRings(qApp));
    return filter;
  }();
  Q_UNUSED(inherit);
  root->setProperty(kThemedWindow, true);
  // The sheet first: re-polishing for a new sheet restores the palette the widget had before.
  root->setStyleSheet(theme.styleSheet);
  root->setPalette(theme.palette);
  inheritParentPalettes(root);
  rethemePopupsOf(root);
}

void MyTheme::themeDialog(QWidget *dialog) {
  if (!dialog) return;
  if (QWidget *themed = themedWindowOfPopup(dialog)) themePopup(dialog, themed->palette());
}

void MyTheme::apply(ThemeMode mode) {
  appliedMode_ = mode;
  const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && platformIsDark());
  const bool changed = dark != appliedDark_;
  appliedDark_ = dark;
  if (QWidget *root = ctx_.window()) {
    watch(root);
    applying_ = true;
    applyTo(root, dark ? darkTheme() : lightTheme());
    applying_ = false;
  }
  if (changed) emit themeChanged(dark);
}

QCoro::Task<> MyTheme::changeDarkMode(ThemeMode mode) {
  apply(mode);
  if (!mainWindow_) co_return;
  const QString shortName = toShortString(mode);
  try {
    CorvaneImpl &core = PlatformFFI::of(ctx_).bind();
    const QString stored = mode == ThemeMode::system ? defaultOptionTheme(ctx_) : shortName;
    co_await core.mainSetLocalOption(QStringLiteral("theme"), stored);
    co_await core.mainChangeTheme(shortName);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("failed to store the theme: ") + QString::fromUtf8(e.what()));
  }
}

void MyTheme::handleThemeEvent(const nlohmann::json &event) {
  // Without a mode named the theme stays; any text that is neither light nor dark follows the system.
  const auto it = event.is_object() ? event.find("dark") : event.end();
  if (!event.is_object() || it == event.end() || !it->is_string()) return;
  apply(themeModeFromText(QString::fromStdString(it->get<std::string>())));
}

void MyTheme::watch(QWidget *window) {
  if (watched_ == window) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = window;
  window->installEventFilter(this);
}

bool MyTheme::eventFilter(QObject *watched, QEvent *event) {
  if (watched == watched_ && !applying_ &&
      (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange))
    followPlatform();
  return QObject::eventFilter(watched, event);
}

void MyTheme::followPlatform() {
  if (appliedMode_ != ThemeMode::system) return;
  const bool dark = platformIsDark();
  if (dark == appliedDark_) return;
  apply(ThemeMode::system);
  if (!mainWindow_) return;
  // The other windows follow the explicit brightness through the core's "theme" event.
  try {
    PlatformFFI::of(ctx_).bind().mainChangeTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"))
        .onFailed([](const QException &e) {
          cv::log(QStringLiteral("failed to announce the theme: ") + QString::fromUtf8(e.what()));
        });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("failed to announce the theme: ") + QString::fromUtf8(e.what()));
  }
}
