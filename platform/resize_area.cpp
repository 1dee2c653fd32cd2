#include "resize_area.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "multi_window.h"

namespace cv {

ResizeArea::ResizeArea(QWidget *content, int enabledEdges, QWidget *parent) : QWidget(parent), edges_(enabledEdges) {
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(content);
  qApp->installEventFilter(this);
}

Qt::Edges ResizeArea::edgesAt(const QPoint &pos) const {
  const QRect area = rect().marginsRemoved(insets_);
  if (edgeWidth_ <= 0 || !area.contains(pos)) return {};
  const bool left = pos.x() < area.left() + edgeWidth_, right = pos.x() > area.right() - edgeWidth_;
  const bool top = pos.y() < area.top() + edgeWidth_, bottom = pos.y() > area.bottom() - edgeWidth_;
  int edge = 0;
  if (top && left) edge = EdgeTopLeft;
  else if (top && right) edge = EdgeTopRight;
  else if (bottom && left) edge = EdgeBottomLeft;
  else if (bottom && right) edge = EdgeBottomRight;
  else if (top) edge = EdgeTop;
  else if (bottom) edge = EdgeBottom;
  else if (left) edge = EdgeLeft;
  else if (right) edge = EdgeRight;
  if (!(edge & edges_)) return {};
  Qt::Edges out;
  if (edge & (EdgeTopLeft | EdgeTop | EdgeTopRight)) out |= Qt::TopEdge;
  if (edge & (EdgeBottomLeft | EdgeBottom | EdgeBottomRight)) out |= Qt::BottomEdge;
  if (edge & (EdgeTopLeft | EdgeLeft | EdgeBottomLeft)) out |= Qt::LeftEdge;
  if (edge & (EdgeTopRight | EdgeRight | EdgeBottomRight)) out |= Qt::RightEdge;
  return out;
}

bool ResizeArea::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
  auto *w = qobject_cast<QWidget *>(watched);
  if (!w || (w != this && !isAncestorOf(w)) || !isVisible()) return false;
  // The rest of the press that began a resize is the resize's: the moves with the button held and
  // the release that the window gets once the system has finished it would otherwise reach the
  // page under the edge (in a session, the peer as a click). A move without a button held or a new
  // press ends it in any case.
  if (pressTaken_) {
    const bool held = static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton;
    if (type == QEvent::MouseMove && held) return true;
    pressTaken_ = false;
    if (type == QEvent::MouseButtonRelease) return true;
  }
  if (type == QEvent::MouseButtonRelease) return false;
  auto *me = static_cast<QMouseEvent *>(event);
  const Qt::Edges edges = edgesAt(mapFromGlobal(me->globalPosition().toPoint()));
  if (event->type() == QEvent::MouseMove) {
    if (edges && !me->buttons()) {
      const bool diagonal = (edges & (Qt::TopEdge | Qt::BottomEdge)) && (edges & (Qt::LeftEdge | Qt::RightEdge));
      const bool fall = (edges == (Qt::TopEdge | Qt::LeftEdge)) || (edges == (Qt::BottomEdge | Qt::RightEdge));
      setCursor(diagonal ? (fall ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                         : ((edges & (Qt::TopEdge | Qt::BottomEdge)) ? Qt::SizeVerCursor : Qt::SizeHorCursor));
      cursorSet_ = true;
    } else if (cursorSet_ && !edges) {
      unsetCursor();
      cursorSet_ = false;
    }
    return false;
  }
  if (!edges || me->button() != Qt::LeftButton) return false;
  QWindow *handle = window()->windowHandle();
  if (!handle) return false;
  handle->startSystemResize(edges);
  pressTaken_ = true;
  return true;
}

}  // namespace cv
