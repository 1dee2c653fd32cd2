// The application's own popup menu: opened at an anchor over a window, sized to its widest item,
// kept inside the window by the view padding only, shown and hidden without transition.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QFuture>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

struct PopupMenuItem {
  std::function<void()> onTap;
  bool enabled = true;
  int height = 20;
  QMargins padding{16, 0, 16, 0};
  QString text;                // shown when there is no child
  QWidget *child = nullptr;    // owned by the menu once shown; spans the row when its "cvFillRow" is true
  bool divider = false;
  // Pressing the item closes the menu after its action; without it the action closes the menu
  // when it is done (or leaves it open).
  bool dismissOnClicked = true;
};

PopupMenuItem PopupMenuDivider(int height);

// Where the menu's top-left corner goes: the anchor's top-left (or, right-to-left, its right edge
// less the menu width), pushed inside `overlay` less `padding`. A menu taller than the room left is
// placed at the top padding (it scrolls).
QPoint popupMenuPosition(const QRect &overlay, const QMargins &padding, const QRect &anchor, const QSize &menu,
                         bool rightToLeft = false);

class QKeyEvent;
class QScrollArea;

// The menu body: a card with the items in a vertical list, 8 px of room above and below. While it
// is open the keys move through its rows as through a desktop menu's: Down and Up (round the
// ends), Home and End, Tab and Shift+Tab, which stay inside the menu; Return, Enter and Space press
// the row that has the keys.
class PopupMenu : public QFrame {
  Q_OBJECT
 public:
  PopupMenu(std::vector<PopupMenuItem> items, QWidget *parent = nullptr);
  // The laid-out size of each item.
  const QList<QSize> &itemSizes() const { return itemSizes_; }
  // Moves the keys to the next (or previous) pressable row, from the one that has them or, when
  // none has, from the menu's start (or end). False when no row can be pressed.
  bool moveKeyFocus(bool forward);

 signals:
  void itemPressed();

 protected:
  // The card is painted from the palette it has now, so it follows the window's theme whenever
  // that palette arrives (a style sheet's palette colour is fixed when the sheet is first applied).
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // A row and what the keys press in it: the row's own pressable view (a menu entry's) or the row.
  struct KeyStop {
    QPointer<QAbstractButton> row;
    QPointer<QAbstractButton> target;
  };
  QList<QAbstractButton *> pressableTargets() const;
  int keyFocusIndex(const QList<QAbstractButton *> &targets) const;
  void giveKeysTo(QAbstractButton *target, Qt::FocusReason reason);
  bool handleKey(QKeyEvent *event);

  QList<QSize> itemSizes_;
  QList<KeyStop> keyStops_;
  QScrollArea *scroll_ = nullptr;
};

// Opens a menu over the window of `context`, anchored at `anchor` (window coordinates). The future
// completes (with no value) when the menu closes: an item was pressed or the barrier was clicked.
QFuture<void> showMenu(QWidget *context, std::vector<PopupMenuItem> items, const QRect &anchor,
                       std::optional<double> elevation = std::nullopt);

// A menu's items made with the action that closes the menu (for items that close it themselves);
// the action does nothing once the menu is gone.
using MenuBuilder = std::function<std::vector<PopupMenuItem>(std::function<void()> dismiss)>;
// Makes the items with `builder` and opens them with `open` (which shows them over the window of
// `context`), handing the builder the action that closes that menu.
QFuture<void> openBuiltMenu(QWidget *context, const MenuBuilder &builder,
                            const std::function<QFuture<void>(std::vector<PopupMenuItem>)> &open);
// The menu of `builder`'s items with its top-left corner at the global point `at` (kept inside the
// window).
QFuture<void> showMenuAt(QWidget *context, const MenuBuilder &builder, QPoint at, std::optional<double> elevation = std::nullopt);
// Closes the menu that lies on `barrier` (openPopupBarrier), as a click beside it does.
void dismissPopupBarrier(QWidget *barrier);

// Closes the popup menu that holds `item` (with no result); false when it is in none.
bool closePopupMenuOf(QWidget *item);

// The open menu's barrier over the window, if any (tests and callers that close it).
QWidget *openPopupBarrier(QWidget *window);
