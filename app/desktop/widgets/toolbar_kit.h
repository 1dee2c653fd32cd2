// The building blocks of the session toolbar, shared by every toolbar menu: the look
// (ToolbarTheme), the plain icon button, the icon button that opens a menu, and the menu entries
// (action, check box, radio, nested submenu, divider, a row holding any widget such as a slider).
// Entries are plain records; ToolbarMenu turns them into one menu. Every entry records the pointer
// position over it in the session's input model, and an entry that acts and closes its menu first
// re-sends that position to the peer (while a menu is open the image receives no pointer moves).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FFI;

namespace ToolbarTheme {
inline const QColor accent{0xFF4A7ABD};           // active buttons and every submenu button
inline const QColor inactiveColor{0xFF424242};
inline const QColor hoverInactiveColor{0xFF303030};
inline const QColor red{0xFFC62828};              // alarming buttons (recording, close, waiting call)
inline const QColor hoverRed{0xFFB71C1C};
inline const QMargins menuPadding{4, 12, 4, 12};
inline constexpr int menuBorderRadius = 5;
inline constexpr int dividerSpaceToAction = 8;
// The theme's toolbar-border, divider and menu-bar background colours for the window of `w`.
QColor borderColor(const QWidget *w);
QColor dividerColor(const QWidget *w);
QColor menuBarBackground(const QWidget *w);
QColor foreground(const QWidget *w);
}  // namespace ToolbarTheme

// A monochrome icon for an asset path such as "assets/pinned.svg": the picture from the program's
// assets folder when there is one, else a drawn glyph of the same meaning (a letter for a name
// without a glyph), in `color`.
QIcon toolbarIcon(const QString &svg, const QColor &color = Qt::white, int size = 32);
// Whether `svg` has a picture or a drawn glyph, so that no letter stands in for it.
bool hasToolbarPicture(const QString &svg);

// One entry of a toolbar menu. An entry whose callback is absent is shown disabled and does nothing.
struct ToolbarMenuEntry {
  enum class Kind { action, checkbox, radio, submenu, divider, widget };
  Kind kind = Kind::action;
  QString text;                                        // the label, already translated
  QIcon trailingIcon;
  std::function<void()> onPressed;                     // action
  std::optional<bool> value;                           // check box
  std::function<void(bool)> onChanged;                 // check box: receives the new value
  QVariant radioValue, groupValue;                     // radio: selected when equal
  std::function<void(const QVariant &)> onSelected;    // radio: receives radioValue
  bool closeOnActivate = true;                         // radio: false keeps the menu open
  std::vector<ToolbarMenuEntry> children;              // submenu
  std::function<QWidget *()> buildWidget;              // widget row: made each time the menu is built
  QString objectName;                                  // for tests and automation
  int indent = 0;                                      // pixels the label stands further in

  bool enabled() const;
};

// The entry kinds under the names the menus use.
struct ToolbarMenuButton : ToolbarMenuEntry {
  ToolbarMenuButton(QString text, std::function<void()> onPressed, QIcon trailingIcon = {});
};
struct CkbMenuButton : ToolbarMenuEntry {
  CkbMenuButton(QString text, std::optional<bool> value, std::function<void(bool)> onChanged);
};
struct RdoMenuButton : ToolbarMenuEntry {
  RdoMenuButton(QString text, QVariant value, QVariant groupValue, std::function<void(const QVariant &)> onChanged,
                bool closeOnActivate = true);
};
struct SubmenuButton : ToolbarMenuEntry {
  SubmenuButton(QString text, std::vector<ToolbarMenuEntry> children);
};
struct MenuDivider : ToolbarMenuEntry {
  MenuDivider();
};
struct MenuWidgetRow : ToolbarMenuEntry {
  explicit MenuWidgetRow(std::function<QWidget *()> build);
};

// Stores a hover position (window coordinates) as the session's last pointer position.
void recordMenuPointer(const std::weak_ptr<FFI> &ffi, QPointF windowPos);
// Re-sends the last pointer position to the peer as a move with no button.
void menuDismissCallback(const std::weak_ptr<FFI> &ffi);

// A menu made of entries. `anchor` gives the window whose coordinates hover positions use.
class ToolbarMenu : public QMenu {
  Q_OBJECT
 public:
  ToolbarMenu(std::weak_ptr<FFI> ffi, QWidget *anchor, QWidget *parent = nullptr);
  void setEntries(const std::vector<ToolbarMenuEntry> &entries);
  // The action of the entry labelled `text` (this menu only), for tests.
  QAction *actionByText(const QString &text) const;
  // Where a check-box entry's box is drawn.
  QRect checkBoxRect(const QAction *action) const;

 protected:
  void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
  void paintEvent(QPaintEvent *e) override;
  bool event(QEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;

 private:
  // The toolbar's menu look: a 1-pixel border in the theme's toolbar-border colour, rounded.
  void applyLook();
  bool activateKeepingOpen(QAction *action);
  std::weak_ptr<FFI> ffi_;
  QPointer<QWidget> anchor_;
};

// A square icon button on a rounded fill (radius 8): `color`, or `hoverColor` under the pointer.
class IconMenuButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconMenuButton(const QString &svg, QString tooltip, QColor color, QColor hoverColor,
                 std::function<void()> onPressed, QWidget *parent = nullptr);
  void setLook(const QString &svg, const QString &tooltip, QColor color, QColor hoverColor);
  void setOnPressed(std::function<void()> onPressed);
  void setIconView(const QIcon &icon);
  int hMargin = 2;
  int vMargin = 6;
  int buttonWidth = 32;
  bool hovered() const { return hovered_; }
  QColor fill() const { return hovered_ ? hoverColor_ : color_; }
  QString svg() const { return svg_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *) override;
  void enterEvent(QEnterEvent *) override;
  void leaveEvent(QEvent *) override;

 private:
  QString svg_;
  QIcon iconView_;
  QColor color_, hoverColor_;
  std::function<void()> onPressed_;
  bool hovered_ = false;
};

// An icon button that opens a menu of the entries `menuChildrenGetter` gives each time the menu is
// built. Entries may call `rebuild` to refresh the open menu (a radio that keeps it open).
class IconSubmenuButton : public IconMenuButton {
  Q_OBJECT
 public:
  using ChildrenGetter = std::function<std::vector<ToolbarMenuEntry>(IconSubmenuButton &button)>;
  IconSubmenuButton(std::weak_ptr<FFI> ffi, ChildrenGetter menuChildrenGetter, const QString &tooltip,
                    const QString &svg, QWidget *parent = nullptr);
  // Opens the menu under (or beside) the button.
  void openMenu();
  void rebuild();
  ToolbarMenu *menu() const { return menu_; }
  bool menuOpen() const { return menu_ && menu_->isVisible(); }
  // Where the menu opens relative to the button: below (top edge), above, left or right.
  enum class Side { below, above, left, right };
  Side side = Side::below;

 private:
  std::weak_ptr<FFI> ffi_;
  ChildrenGetter getter_;
  QPointer<ToolbarMenu> menu_;
};
