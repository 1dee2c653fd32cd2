/*
 * Turns plain entry records into the toolbar's popup menus, and paints the icons and buttons that
 * open them. A click on a submenu button asks its getter for entries, setEntries rebuilds the
 * menu's actions from them, and the handlers of those actions run the entry's callback. The
 * session is held through weak pointers, so pointer positions are recorded and re-sent just while
 * it still exists. State kept on the actions as dynamic properties (indent, stay open) is written
 * while the entries are built and read back by the painting, mouse and key handlers. Icons come
 * from a picture on disk, a drawn glyph or a letter, in that order.
 */
#include "toolbar_kit.h"

#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QWidgetAction>
#include <algorithm>

#include "common/colors.h"
#include "common/my_theme.h"
#include "desktop/widgets/action_icon.h"
#include "models/input_model.h"
#include "models/session_ffi.h"
#include "common/glyph_canvas.h"

// ---- Theme ----

QColor ToolbarTheme::borderColor(const QWidget *w) { return MyTheme::color(w).toolbarBorder; }
QColor ToolbarTheme::dividerColor(const QWidget *w) { return MyTheme::color(w).divider; }
// The window's theme, not the palette of the page under the toolbar (a session page paints black).
QColor ToolbarTheme::menuBarBackground(const QWidget *w) {
  // Without a widget the fallback is white here and black in foreground(), so the pair stays
  // readable together.
  return w ? w->window()->palette().color(QPalette::Window) : QColor(Qt::white);
}
QColor ToolbarTheme::foreground(const QWidget *w) {
  return w ? w->window()->palette().color(QPalette::WindowText) : QColor(Qt::black);
}

// ---- Icons ----

namespace {

// Draws the glyph called `name` in a 32 x 32 box; false when there is none of that name.
bool paintToolbarGlyph(QPainter &p, const QString &name, const QColor &color) {
  // Coordinates and pen widths are in units of the 32 x 32 box, not pixels; the caller scales the
  // painter. At size 16 the scale is 0.5 and this pen comes out 1.1 pixels wide.
  QPen pen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The brush stays set for the rest of the call, so fill() has to come after the shapes meant to
  // be outlines and before the solid ones.
  const auto fill = [&p, &color] {
    p.setBrush(color);
  };
  if (name == QLatin1String("pinned") || name == QLatin1String("unpinned")) {
    QPainterPath head;
    head.addRoundedRect(QRectF(11, 6, 10, 10), 2, 2);
    if (name == QLatin1String("pinned")) fill();
    p.drawPath(head);
    p.drawLine(QPointF(8, 17), QPointF(24, 17));
    p.drawLine(QPointF(16, 17), QPointF(16, 27));
    if (name == QLatin1String("unpinned")) p.drawLine(QPointF(7, 7), QPointF(25, 25));
  } else if (name == QLatin1String("actions_mobile")) {
    p.drawRoundedRect(QRectF(10, 5, 12, 22), 2, 2);
    p.drawPoint(QPointF(16, 23));
  } else if (name == QLatin1String("chat")) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(6, 7, 20, 14), 4, 4);
    p.drawPath(bubble);
    p.drawLine(QPointF(11, 21), QPointF(9, 26));
    p.drawLine(QPointF(9, 26), QPointF(15, 21));
  } else if (name == QLatin1String("call_wait") || name == QLatin1String("voice_call")) {
    QPainterPath handset;
    handset.moveTo(8, 9);
    handset.cubicTo(8, 18, 14, 24, 23, 24);
    // The handset needs a thick stroke; the shared pen is put back afterwards, or the clock and
    // the sound arc would be drawn 4 units wide too.
    p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handset);
    p.setPen(pen);
    if (name == QLatin1String("call_wait")) {
      p.drawEllipse(QRectF(18, 5, 9, 9));
      p.drawLine(QPointF(22.5, 7), QPointF(22.5, 9.5));
    } else {
      // QPainter counts arc angles in sixteenths of a degree: 90 * 16 is a quarter turn, from
      // three o'clock up to twelve.
      p.drawArc(QRectF(16, 6, 10, 10), 0, 90 * 16);
    }
  } else if (name == QLatin1String("rec")) {
    fill();
    p.drawEllipse(QRectF(9, 9, 14, 14));
  } else if (name == QLatin1String("close")) {
    p.drawLine(QPointF(10, 10), QPointF(22, 22));
    p.drawLine(QPointF(22, 10), QPointF(10, 22));
  } else if (name == QLatin1String("display")) {
    p.drawRoundedRect(QRectF(6, 7, 20, 14), 2, 2);
    p.drawLine(QPointF(12, 25), QPointF(20, 25));
    p.drawLine(QPointF(16, 21), QPointF(16, 25));
  } else if (name == QLatin1String("actions")) {
    p.drawEllipse(QRectF(11, 11, 10, 10));
    // Eight strokes 45 degrees apart around the centre (16, 16). save() and restore() keep the
    // turns from adding up: each pass starts again from the unrotated box.
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(16, 16);
      p.rotate(i * 45);
      p.drawLine(QPointF(0, -7), QPointF(0, -10));
      p.restore();
    }
  } else if (name == QLatin1String("keyboard")) {
    p.drawRoundedRect(QRectF(5, 10, 22, 13), 2, 2);
    // Gives four key dots, at x = 9, 13, 17 and 21; the next step, 25, is past the limit.
    for (int x = 9; x <= 23; x += 4) p.drawPoint(QPointF(x, 14));
    p.drawLine(QPointF(11, 19), QPointF(21, 19));
  } else if (name == QLatin1String("keyboard_mouse")) {
    p.drawRoundedRect(QRectF(3, 12, 19, 12), 2, 2);
    for (int x = 7; x <= 18; x += 4) p.drawPoint(QPointF(x, 16));
    p.drawLine(QPointF(8, 20), QPointF(17, 20));
    p.drawRoundedRect(QRectF(24, 9, 6, 11), 3, 3);
    p.drawLine(QPointF(27, 9), QPointF(27, 13));
  } else if (name == QLatin1String("settings")) {
    // A gear: eight teeth around a ring with a hole.
    p.setPen(QPen(color, 3.2, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(16, 16);
      p.rotate(i * 45);
      p.drawLine(QPointF(0, -7), QPointF(0, -11));
      p.restore();
    }
    // Back to the thinner pen for the rings. The teeth start at radius 7, just inside the 7.5
    // ring, so no gap shows between them.
    p.setPen(pen);
    p.drawEllipse(QPointF(16, 16), 7.5, 7.5);
    p.drawEllipse(QPointF(16, 16), 3, 3);
  } else if (name == QLatin1String("fullscreen") || name == QLatin1String("fullscreen_exit")) {
    const bool exit = name == QLatin1String("fullscreen_exit");
    // Each row is a corner point and the signs that lead from it into the box. For {25, 7, -1, 1}
    // the arms are dx = -5 and dy = 5: entering draws (25,12), (25,7), (20,7) with the bend at the
    // corner, leaving draws (20,7), (20,12), (25,12) with the bend inside.
    const double corners[4][4] = {{7, 7, 1, 1}, {25, 7, -1, 1}, {7, 25, 1, -1}, {25, 25, -1, -1}};
    for (const auto &c : corners) {
      const double x = c[0], y = c[1], dx = c[2] * 5, dy = c[3] * 5;
      if (exit)
        p.drawPolyline(QPolygonF({{x + dx, y}, {x + dx, y + dy}, {x, y + dy}}));
      else
        p.drawPolyline(QPolygonF({{x, y + dy}, {x, y}, {x + dx, y}}));
    }
  } else if (name == QLatin1String("minimize")) {
    p.drawLine(QPointF(8, 22), QPointF(24, 22));
  } else if (name == QLatin1String("drag_h") || name == QLatin1String("drag_v")) {
    fill();
    p.setPen(Qt::NoPen);
    const bool h = name == QLatin1String("drag_h");
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) {
        // Six dots in two lines of three: 10, 16, 22 along the handle and 13, 19 across it. The
        // vertical handle uses the same numbers with x and y swapped.
        const double along = 10 + i * 6, across = 13 + j * 6;
        p.drawEllipse(QPointF(h ? along : across, h ? across : along), 1.8, 1.8);
      }
  } else if (name.startsWith(QLatin1String("arrow_"))) {
    // Drops the six characters of "arrow_". Any rest other than up, down or left gives the
    // right-pointing chevron, so a name with this prefix counts as known.
    const QString dir = name.mid(6);
    QPolygonF chevron;
    if (dir == QLatin1String("up")) chevron = {{9, 20}, {16, 12}, {23, 20}};
    else if (dir == QLatin1String("down")) chevron = {{9, 12}, {16, 20}, {23, 12}};
    else if (dir == QLatin1String("left")) chevron = {{20, 9}, {12, 16}, {20, 23}};
    else chevron = {{12, 9}, {20, 16}, {12, 23}};
    p.drawPolyline(chevron);
  } else {
    // Nothing has been drawn at this point, though pen and brush are already changed; toolbarIcon
    // sets its own pen before it falls back to a letter.
    return false;
  }
  return true;
}

}  // namespace

bool hasToolbarPicture(const QString &svg) {
  if (QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath(svg))) return true;
  // The glyph is drawn on a throwaway pixmap just to learn whether the name is known, so the list
  // of names lives in paintToolbarGlyph alone and cannot drift from a second copy.
  QPixmap scratch(32, 32);
  QPainter p(&scratch);
  return paintToolbarGlyph(p, QFileInfo(svg).completeBaseName(), Qt::white);
}

// The key holds the three inputs the lambda uses. A further parameter that changes the look has to
// join the key, or two different icons would share one entry.
QIcon toolbarIcon(const QString &svg, const QColor &color, int size) {
  // Painted with every paint of a button: made once per picture, colour and size.
  return iconMadeOnce(QStringLiteral("toolbar/%1/%2/%3").arg(svg).arg(color.rgba()).arg(size), [&] {
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(svg);
    QPixmap pm(size, size);
    // A new pixmap has undefined contents, and the recolouring below relies on the alpha left by
    // the picture alone, so it must start out transparent.
    pm.fill(Qt::transparent);
    if (QFileInfo::exists(file)) {
      // A monochrome picture: its shape in the wanted colour.
      const QPixmap picture = QIcon(file).pixmap(size, size);
      // A file that exists but yields no pixmap falls through to the drawn glyph, on a pixmap that
      // is still empty.
      if (!picture.isNull()) {
        QPainter p(&pm);
        p.drawPixmap(0, 0, picture);
        // SourceIn takes the fill's colour and multiplies it by the alpha already there: a
        // half-transparent edge pixel stays half transparent in the new colour, and empty areas
        // stay empty.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), color);
        p.end();
        return QIcon(GlyphCanvas::withoutPainter(pm));
      }
    }
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 32-unit box to the wanted size: for 24 pixels the scale is 0.75, so a point at 16
    // lands at 12. The letter's 16-unit font shrinks with it.
    p.scale(size / 32.0, size / 32.0);
    const QString name = QFileInfo(svg).completeBaseName();
    if (!paintToolbarGlyph(p, name, color)) {
      p.setPen(color);
      QFont f = p.font();
      f.setPixelSize(16);
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, name.left(1).toUpper());
    }
    // The painter must let go of the pixmap before it is handed on; it would otherwise still be
    // active on it.
    p.end();
    return QIcon(GlyphCanvas::withoutPainter(pm));
  });
}

// ---- Entries ----

bool ToolbarMenuEntry::enabled() const {
  // An entry with a callback of its own kind is enabled by that callback's presence. Submenus,
  // dividers and widget rows have no such condition and count as enabled.
  switch (kind) {
    case Kind::action: return static_cast<bool>(onPressed);
    case Kind::checkbox: return static_cast<bool>(onChanged);
    case Kind::radio: return static_cast<bool>(onSelected);
    default: return true;
  }
}

// This and the following entry types add no fields to ToolbarMenuEntry; they just fill in the
// base. That is why they can be copied into a vector of ToolbarMenuEntry without losing anything,
// and a new field belongs in the base.
ToolbarMenuButton::ToolbarMenuButton(QString t, std::function<void()> pressed, QIcon trailing) {
  kind = Kind::action;
  text = std::move(t);
  onPressed = std::move(pressed);
  trailingIcon = std::move(trailing);
}

// An unset value is shown as unchecked, and activating the entry then sends true.
CkbMenuButton::CkbMenuButton(QString t, std::optional<bool> v, std::function<void(bool)> changed) {
  kind = Kind::checkbox;
  text = std::move(t);
  value = v;
  onChanged = std::move(changed);
}

RdoMenuButton::RdoMenuButton(QString t, QVariant v, QVariant group, std::function<void(const QVariant &)> changed,
                             bool close) {
  kind = Kind::radio;
  text = std::move(t);
  radioValue = std::move(v);
  groupValue = std::move(group);
  onSelected = std::move(changed);
  closeOnActivate = close;
}

SubmenuButton::SubmenuButton(QString t, std::vector<ToolbarMenuEntry> c) {
  kind = Kind::submenu;
  text = std::move(t);
  children = std::move(c);
}

MenuDivider::MenuDivider() { kind = Kind::divider; }

// Takes a builder rather than a finished widget because the menu deletes its rows when it is
// cleared, so a new widget is needed for the next build.
MenuWidgetRow::MenuWidgetRow(std::function<QWidget *()> build) {
  kind = Kind::widget;
  buildWidget = std::move(build);
}

// Does nothing once the session has gone or while it has no input model. The locked pointer keeps
// the session alive for the length of the call; menuDismissCallback works the same way.
void recordMenuPointer(const std::weak_ptr<FFI> &ffi, QPointF windowPos) {
  if (auto s = ffi.lock(); s && s->inputModel()) s->inputModel()->lastMousePos = windowPos;
}

void menuDismissCallback(const std::weak_ptr<FFI> &ffi) {
  if (auto s = ffi.lock(); s && s->inputModel()) s->inputModel()->refreshMousePos();
}

// ---- Menu ----

namespace {
// Names of dynamic properties on the actions. An action without them reads as false and 0, so
// entries that need neither do not set them.
constexpr const char *kKeepOpen = "cvToolbarKeepOpen";
constexpr const char *kIndent = "cvToolbarIndent";

// The buttons of a menu row that the keys can reach, left to right.
QList<QAbstractButton *> rowButtons(QWidget *row) {
  QList<QAbstractButton *> buttons;
  if (!row) return buttons;
  // Hidden and disabled buttons are left out, as are those that refuse Tab focus. A row whose menu
  // is not on screen yields an empty list, since its buttons are not visible yet.
  for (auto *b : row->findChildren<QAbstractButton *>())
    if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus)) buttons << b;
  // findChildren returns the order of the object tree, not of the screen. Positions are mapped to
  // the row because buttons in nested containers have an x relative to their own parent.
  std::sort(buttons.begin(), buttons.end(),
            [row](QWidget *a, QWidget *b) { return a->mapTo(row, QPoint()).x() < b->mapTo(row, QPoint()).x(); });
  return buttons;
}

// Left and Right move between the buttons of a menu row (the menu's own keys only go from entry
// to entry, so a row's second button could not be reached); at either end the menu has the key.
// The buttons take the keys themselves (a button's own arrow keys go to the menu's next entry).
class RowArrowKeys : public QObject {
 public:
  static void install(QWidget *row) {
    // The filter is a child of the row and goes away with it. It covers the buttons present now;
    // one added to the row later would need it installed separately.
    auto *filter = new RowArrowKeys(row);
    for (auto *b : row->findChildren<QAbstractButton *>()) b->installEventFilter(filter);
  }

 protected:
  explicit RowArrowKeys(QWidget *row) : QObject(row), row_(row) {}

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Left && key->key() != Qt::Key_Right) || key->modifiers() != Qt::NoModifier) return false;
    const QList<QAbstractButton *> buttons = rowButtons(row_);
    const qsizetype at = buttons.indexOf(qobject_cast<QAbstractButton *>(watched));
    if (at < 0) return false;
    const qsizetype next = at + (key->key() == Qt::Key_Right ? 1 : -1);
    // With three buttons and the focus on the last, Right gives next = 3, which is out of range:
    // the focus stays where it is, and the key still counts as handled.
    if (next >= 0 && next < buttons.size()) buttons[next]->setFocus(Qt::TabFocusReason);
    return true;
  }

 private:
  QWidget *row_;
};
}

ToolbarMenu::ToolbarMenu(std::weak_ptr<FFI> ffi, QWidget *anchor, QWidget *parent)
    : QMenu(parent), ffi_(std::move(ffi)), anchor_(anchor) {
  // Without tracking, moves arrive just while a button is pressed, and event() could not record
  // hover positions.
  setMouseTracking(true);
  setContentsMargins(ToolbarTheme::menuPadding);
}

void ToolbarMenu::applyLook() {
  // The theme may have changed since the last opening: the border follows the window's theme now.
  const QWidget *themed = anchor_ ? anchor_.data() : this;
  const QString sheet = QStringLiteral("QMenu { border: 1px solid %1; border-radius: %2px; }")
                            .arg(cssRgba(ToolbarTheme::borderColor(themed)))
                            .arg(ToolbarTheme::menuBorderRadius);
  // applyLook runs with each rebuild, and setting a style sheet makes Qt restyle the widget, so an
  // unchanged sheet is not set again.
  if (styleSheet() != sheet) setStyleSheet(sheet);
}

void ToolbarMenu::resizeEvent(QResizeEvent *e) {
  QMenu::resizeEvent(e);
  // A popup is a plain rectangle on screen: the rounded corners are cut out of it.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), ToolbarTheme::menuBorderRadius, ToolbarTheme::menuBorderRadius);
  // A mask does not follow the widget's size, so it is computed again at each resize.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void ToolbarMenu::setEntries(const std::vector<ToolbarMenuEntry> &entries) {
  applyLook();
  // Deletes the actions of the previous build, widget rows included, so it must not run inside a
  // handler of one of them; IconSubmenuButton::rebuild defers the call for that reason.
  clear();
  // Radio groups are children of the menu rather than actions, so clear() leaves them behind.
  // deleteLater leaves the child list unchanged while it is being walked.
  for (QObject *child : children())
    if (auto *group = qobject_cast<QActionGroup *>(child)) group->deleteLater();
  // The radio entries at this level share one group, made when the first one is met. Nested
  // submenus run their own setEntries and so have their own group.
  QActionGroup *radios = nullptr;
  for (const ToolbarMenuEntry &entry : entries) {
    using Kind = ToolbarMenuEntry::Kind;
    if (entry.kind == Kind::divider) {
      addSeparator();
      continue;
    }
    if (entry.kind == Kind::submenu) {
      // The nested menu gets the same session and anchor, so positions hovered in it are recorded
      // in the coordinates of the same window.
      auto *sub = new ToolbarMenu(ffi_, anchor_, this);
      sub->setTitle(entry.text);
      sub->setEntries(entry.children);
      QAction *a = addMenu(sub);
      if (!entry.objectName.isEmpty()) a->setObjectName(entry.objectName);
      continue;
    }
    if (entry.kind == Kind::widget) {
      auto *wa = new QWidgetAction(this);
      // The action takes ownership of the widget. A missing builder, or one that returns null,
      // leaves the row without a widget, which the code below allows for.
      if (entry.buildWidget) wa->setDefaultWidget(entry.buildWidget());
      if (QWidget *row = wa->defaultWidget()) RowArrowKeys::install(row);
      if (!entry.objectName.isEmpty()) wa->setObjectName(entry.objectName);
      addAction(wa);
      // The keys reach a row of its own as any entry: highlighted, its first button takes the
      // keys (and shows it), and Return runs the entry's action, as a click on the row's label.
      if (entry.onPressed) {
        // The handler gets its own copies of the weak session pointer and the callback: the
        // entries may be a temporary of the caller, and the menu should not keep the session
        // alive.
        const std::weak_ptr<FFI> ffi = ffi_;
        connect(wa, &QAction::triggered, this, [ffi, cb = entry.onPressed] {
          menuDismissCallback(ffi);
          cb();
        });
      }
      connect(wa, &QAction::hovered, this, [this, wa] {
        // hovered also fires for the mouse. The focus moves just for the active row, with no mouse
        // button down and the pointer elsewhere, so pointing at a row does not pull the focus to
        // its first button.
        if (activeAction() != wa || QApplication::mouseButtons() != Qt::NoButton) return;
        QWidget *row = wa->defaultWidget();
        if (!row || row->underMouse()) return;
        if (auto *first = row->findChild<QAbstractButton *>(); first && first->isEnabled()) first->setFocus(Qt::TabFocusReason);
      });
      continue;
    }
    QAction *a = addAction(entry.text);
    if (!entry.objectName.isEmpty()) a->setObjectName(entry.objectName);
    if (entry.indent > 0) a->setProperty(kIndent, entry.indent);
    if (!entry.trailingIcon.isNull()) a->setIcon(entry.trailingIcon);
    a->setEnabled(entry.enabled());
    const std::weak_ptr<FFI> ffi = ffi_;
    if (entry.kind == Kind::action) {
      connect(a, &QAction::triggered, this, [ffi, cb = entry.onPressed] {
        if (!cb) return;
        menuDismissCallback(ffi);
        cb();
      });
    } else if (entry.kind == Kind::checkbox) {
      a->setCheckable(true);
      a->setChecked(entry.value.value_or(false));
      // Fixed when the menu is built, from the entry's value rather than the action's tick: true
      // sends false, false or unset sends true. The value sent does not change until the entries
      // are set again.
      const bool next = !entry.value.value_or(false);
      connect(a, &QAction::triggered, this, [ffi, cb = entry.onChanged, next] {
        if (!cb) return;
        menuDismissCallback(ffi);
        cb(next);
      });
    } else if (entry.kind == Kind::radio) {
      if (!radios) {
        radios = new QActionGroup(this);
        // This policy also allows a group with no radio checked, as when groupValue matches none
        // of the entries.
        radios->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
      }
      a->setCheckable(true);
      a->setChecked(entry.radioValue == entry.groupValue);
      a->setActionGroup(radios);
      // Read by activateKeepingOpen, which is what actually holds the menu open.
      a->setProperty(kKeepOpen, !entry.closeOnActivate);
      // The pointer position is re-sent just when the menu closes; with the menu staying open the
      // pointer is still over it, not over the image.
      connect(a, &QAction::triggered, this, [ffi, cb = entry.onSelected, v = entry.radioValue, close = entry.closeOnActivate] {
        if (!cb) return;
        if (close) menuDismissCallback(ffi);
        cb(v);
      });
    }
  }
}

// Returns the first match. Submenus are matched by title as well, but their own entries are not
// searched.
QAction *ToolbarMenu::actionByText(const QString &text) const {
  for (QAction *a : actions())
    if (a->text() == text || (a->menu() && a->menu()->title() == text)) return a;
  return nullptr;
}


// The indent is added to the larger of the icon and indicator widths: with 16, 13 and an indent of
// 20 the column becomes 36. Radios belong to an action group and keep the style's own mark; check
// boxes have none, which is how they are told apart here and in paintEvent.
void ToolbarMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const {
  QMenu::initStyleOption(option, action);
  // The themed menu draws a label after a column as wide as the widest icon, and at least as wide
  // as a check mark: an indented entry widens its own column, so its label (not its check mark)
  // moves in.
  if (const int indent = action ? action->property(kIndent).toInt() : 0)
    option->maxIconWidth = std::max(option->maxIconWidth, style()->pixelMetric(QStyle::PM_IndicatorWidth, option, this)) + indent;
  // Under the menu's style sheet an unchecked check box is a white square on the white menu: the
  // box is drawn by paintEvent instead, in both states (its column stays reserved).
  if (action && action->isCheckable() && !action->actionGroup()) {
    option->checkType = QStyleOptionMenuItem::NotCheckable;
    option->checked = false;
  }
}

// The side is the row height less 10, held between 10 and 13: a height of 16 gives 10, 22 gives
// 12, 30 gives 13. For a row at left 1, top 40, height 22, the centre is y = 50 and the box starts
// at (3, 44). paintEvent draws in this same rectangle.
QRect ToolbarMenu::checkBoxRect(const QAction *action) const {
  const QRect row = actionGeometry(const_cast<QAction *>(action));
  // Where the style puts a check mark: at the start of the row's check column, before the label.
  const int side = std::min(13, std::max(10, row.height() - 10));
  return {row.left() + 2, row.center().y() - side / 2, side, side};
}

void ToolbarMenu::paintEvent(QPaintEvent *e) {
  QMenu::paintEvent(e);
  // Created after the base class has painted, so the boxes land on top of the rows.
  QPainter p(this);
  for (QAction *a : actions()) {
    if (!a->isVisible() || !a->isCheckable() || a->actionGroup()) continue;
    const QRect box = checkBoxRect(a);
    if (!box.intersects(e->rect())) continue;
    // The application's style draws the theme's check box: an outline in the text colour, the
    // accent with a tick when on.
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = box;
    // initFrom copies the state of the whole menu, such as focus or hover; it is cleared so that
    // the box reflects its own action alone.
    option.state = QStyle::State_None;
    if (a->isEnabled()) option.state |= QStyle::State_Enabled;
    option.state |= a->isChecked() ? QStyle::State_On : QStyle::State_Off;
    // The menu's own style() goes through its style sheet, so the application's style is asked
    // directly.
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p, this);
  }
}

// Records the pointer and then passes the event on, so the menu's normal handling is unaffected.
// Positions go through global coordinates: a pointer at (500, 300) over a window whose contents
// start at (100, 50) is stored as (400, 250). Once the anchor is gone nothing is recorded.
bool ToolbarMenu::event(QEvent *e) {
  if (e->type() == QEvent::MouseMove || e->type() == QEvent::HoverMove) {
    const QPointF global = e->type() == QEvent::MouseMove ? static_cast<QMouseEvent *>(e)->globalPosition()
                                                          : mapToGlobal(static_cast<QHoverEvent *>(e)->position());
    if (QWidget *w = anchor_ ? anchor_->window() : nullptr) recordMenuPointer(ffi_, w->mapFromGlobal(global));
  }
  return QMenu::event(e);
}

// Returns true when it has run the action itself; the callers then skip QMenu's handler, which
// would run the action and close the menu. Just radios with closeOnActivate off carry the
// property, so other entries give false and take the normal route.
bool ToolbarMenu::activateKeepingOpen(QAction *action) {
  if (!action || !action->isEnabled() || !action->property(kKeepOpen).toBool()) return false;
  action->trigger();
  return true;
}

void ToolbarMenu::mouseReleaseEvent(QMouseEvent *e) {
  // A release outside the entries gives a null action, which activateKeepingOpen turns down.
  if (activateKeepingOpen(actionAt(e->position().toPoint()))) return;
  QMenu::mouseReleaseEvent(e);
}

void ToolbarMenu::keyPressEvent(QKeyEvent *e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) &&
      activateKeepingOpen(activeAction()))
    return;
  // Left or Right in a menu that opens on a row of buttons, nothing chosen yet: the first key goes
  // into the row (its first or last button), as the next ones go along it.
  if ((e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) && e->modifiers() == Qt::NoModifier && !activeAction()) {
    const QList<QAction *> all = actions();
    auto *row = all.isEmpty() ? nullptr : qobject_cast<QWidgetAction *>(all.first());
    const QList<QAbstractButton *> buttons = rowButtons(row ? row->defaultWidget() : nullptr);
    if (!buttons.isEmpty()) {
      // The row is made active before the focus is set: doing so can run the hovered handler from
      // setEntries, which may focus the first button, while Left wants the last.
      setActiveAction(row);
      (e->key() == Qt::Key_Right ? buttons.first() : buttons.last())->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  QMenu::keyPressEvent(e);
}

// ---- Buttons ----

IconMenuButton::IconMenuButton(const QString &svg, QString tooltip, QColor color, QColor hoverColor,
                               std::function<void()> onPressed, QWidget *parent)
    : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover, true);
  setCursor(Qt::PointingHandCursor);
  setLook(svg, tooltip, color, hoverColor);
  setOnPressed(std::move(onPressed));
  // Connected once to a lambda that reads onPressed_ at click time, so setOnPressed can swap the
  // callback without reconnecting.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
  });
}

void IconMenuButton::setLook(const QString &svg, const QString &tooltip, QColor color, QColor hoverColor) {
  // A different picture drops an icon set through setIconView; a change of colour or tooltip alone
  // keeps it.
  if (svg != svg_) {
    svg_ = svg;
    iconView_ = QIcon();
  }
  setToolTip(tooltip);
  // The button has no text, so screen readers need the tooltip as its name.
  setAccessibleName(tooltip);
  color_ = color;
  hoverColor_ = hoverColor;
  update();
}

void IconMenuButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  // An empty callback disables the button, and setting one enables it again, so an earlier
  // setEnabled from outside is overwritten.
  setEnabled(static_cast<bool>(onPressed_));
}

void IconMenuButton::setIconView(const QIcon &icon) {
  iconView_ = icon;
  update();
}

// With the default margins this is 32 + 4 by 32 + 12, that is 36 x 44. The margins belong to the
// widget, so they take hover and clicks although the fill leaves them bare.
QSize IconMenuButton::sizeHint() const { return {buttonWidth + 2 * hMargin, 32 + 2 * vMargin}; }

void IconMenuButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(hMargin, vMargin, width() - 2 * hMargin, height() - 2 * vMargin);
  p.setPen(Qt::NoPen);
  p.setBrush(fill());
  p.drawRoundedRect(box, 8, 8);
  const QIcon icon = iconView_.isNull() ? toolbarIcon(svg_, Qt::white, 32) : iconView_;
  const QRect iconBox(QPoint(0, 0), QSize(24, 24));
  // At 36 x 44 the fill's centre is (18, 22) and that of the 24-pixel box is (11, 11), so the icon
  // is painted from (7, 11).
  icon.paint(&p, iconBox.translated(box.center().toPoint() - iconBox.center()));
}

void IconMenuButton::enterEvent(QEnterEvent *e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void IconMenuButton::leaveEvent(QEvent *e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

IconSubmenuButton::IconSubmenuButton(std::weak_ptr<FFI> ffi, ChildrenGetter getter, const QString &tooltip,
                                     const QString &svg, QWidget *parent)
    : IconMenuButton(svg, tooltip, ToolbarTheme::accent, ToolbarTheme::accent, {}, parent), ffi_(std::move(ffi)),
      getter_(std::move(getter)) {
  // The base was built with an empty callback and is therefore disabled; this call enables it and
  // opens the menu on a click.
  setOnPressed([this] { openMenu(); });
}

void IconSubmenuButton::rebuild() {
  if (!menu_ || !getter_) return;
  QPointer<IconSubmenuButton> self(this);
  // Deferred: the entry that asks may be running inside the menu's own action.
  QTimer::singleShot(0, this, [self] {
    // Checked again because the menu or the getter may have gone between the request and the
    // timer. The open menu is refilled where it stands, without a new popup().
    if (self && self->menu_ && self->getter_) self->menu_->setEntries(self->getter_(*self));
  });
}

void IconSubmenuButton::openMenu() {
  if (!menu_) {
    // Made at the first opening as a child of the button and reused later; its object name is
    // taken from the button's name at that moment.
    menu_ = new ToolbarMenu(ffi_, this, this);
    menu_->setObjectName(objectName() + QStringLiteral("Menu"));
  }
  // The menu sits inside the remote page, whose palette is the picture's black; it takes the
  // window's theme colours instead, or its texts would be dark on dark in the dark theme.
  menu_->setPalette(window()->palette());
  menu_->setEntries(getter_ ? getter_(*this) : std::vector<ToolbarMenuEntry>{});
  // Measured after the entries are in, since popup() takes the menu's top-left corner and opening
  // above or to the left needs its size. For a 200 x 150 menu and the default margins, above gives
  // (2, -150) and left gives (-200, 6) relative to the button.
  const QSize hint = menu_->sizeHint();
  QPoint at;
  switch (side) {
    case Side::below: at = mapToGlobal(QPoint(hMargin, height())); break;
    case Side::above: at = mapToGlobal(QPoint(hMargin, -hint.height())); break;
    case Side::left: at = mapToGlobal(QPoint(-hint.width(), vMargin)); break;
    case Side::right: at = mapToGlobal(QPoint(width(), vMargin)); break;
  }
  // Returns at once while the menu is open, unlike exec(); the entries' handlers run later from
  // the event loop.
  menu_->popup(at);
}
