/*
 * Walks up the parent chain from the widget itself, closing menus it meets.
 */
#include "desktop/widgets/close_toolbar_menu.h"

#include <QMenu>

bool closeToolbarMenuOf(QWidget *w) {
  bool closed = false;
  for (; w; w = w->parentWidget())
    if (auto *menu = qobject_cast<QMenu *>(w)) {
      menu->close();
      closed = true;
    }
  return closed;
}
