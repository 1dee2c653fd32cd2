// The application's own popup menu: opened at an anchor over a window, sized to its widest item,
// kept inside the window by the view padding only, shown and hidden without transition.
#pragma once

#include <QFrame>
#include <QFuture>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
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

// The menu body: a card with the items in a vertical list, 8 px of room above and below.
class PopupMenu : public QFrame {
  Q_OBJECT
 public:
  PopupMenu(std::vector<PopupMenuItem> items, QWidget *parent = nullptr);
  // The laid-out size of each item.
  const QList<QSize> &itemSizes() const { return itemSizes_; }

 signals:
  void itemPressed();

 protected:
  // The card is painted from the palette it has now, so it follows the window's theme whenever
  // that palette arrives (a style sheet's palette colour is fixed when the sheet is first applied).
  void paintEvent(QPaintEvent *event) override;

 private:
  QList<QSize> itemSizes_;
};

// Opens a menu over the window of `context`, anchored at `anchor` (window coordinates). The future
// completes (with no value) when the menu closes: an item was pressed or the barrier was clicked.
QFuture<void> showMenu(QWidget *context, std::vector<PopupMenuItem> items, const QRect &anchor,
                       std::optional<double> elevation = std::nullopt);

// Closes the popup menu that holds `item` (with no result); false when it is in none.
bool closePopupMenuOf(QWidget *item);

// The open menu's barrier over the window, if any (tests and callers that close it).
QWidget *openPopupBarrier(QWidget *window);
