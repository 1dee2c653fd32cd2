/*
 * Converts view positions to points on the peer's desktop and fits such points to the remote
 * rectangle. The functions keep no state of their own, and an empty optional means there is no
 * point to use.
 */
#include "pointer_fit.h"

#include <cmath>

std::optional<QPointF> getPointInRemoteRect(bool strict, const QString &peerPlatform, const QString &kind,
                                            const QString &type, const QRectF &rect, int buttons, double x, double y,
                                            bool anyButtonUp) {
  // For a rectangle at 0 and 1920 wide, the right limit is 1920 with "Windows" and 1919 otherwise.
  const double inset = peerPlatform == QLatin1String("Windows") ? 0 : 1;
  const double left = rect.left(), top = rect.top();
  const double right = rect.left() + rect.width() - inset;
  const double bottom = rect.top() + rect.height() - inset;
  const auto snap = [](double v, double low, double high) {
    // The snap distance is inclusive: with low at 0, -5 becomes 0 and -5.1 stays outside.
    if (v >= low - kRemoteSnapDistance && v < low) return low;
    if (v > high && v <= high + kRemoteSnapDistance) return high;
    return v;
  };
  x = snap(x, left, right);
  y = snap(y, top, bottom);
  const bool inX = x >= left && x <= right;
  const bool inY = y >= top && y <= bottom;
  if (strict) {
    if (kind != QLatin1String("mouse") || (inX && inY)) return QPointF(x, y);
    // A release outside still goes, so that no button stays down on the peer.
    const bool release = type == QLatin1String("up") && (buttons == 1 || (anyButtonUp && buttons != 0));
    if (release) return QPointF(x, y);
    return std::nullopt;
  }
  if (!inX && !inY) return std::nullopt;
  // std::clamp needs low <= high; a zero-width rectangle with an inset of 1 has right below left.
  return QPointF(std::clamp(x, left, std::max(left, right)), std::clamp(y, top, std::max(top, bottom)));
}

QPointF setNearestEdge(const QRectF &rect, double x, double y) {
  const double dl = x - rect.left();
  const double dr = (rect.left() + rect.width() - 1) - x;
  const double dt = y - rect.top();
  const double db = (rect.top() + rect.height() - 1) - y;
  const double d[4] = {dl, dr, dt, db};
  for (int i = 0; i < 4; ++i) {
    bool smallest = true;
    for (int j = 0; j < 4; ++j)
      if (j != i && !(d[i] < d[j])) smallest = false;
    if (!smallest) continue;
    switch (i) {
      case 0: return {rect.left(), y};
      case 1: return {rect.left() + rect.width() - 1, y};
      case 2: return {x, rect.top()};
      default: return {x, rect.top() + rect.height() - 1};
    }
  }
  return {x, y};
}

std::optional<QPointF> viewToRemotePoint(const CanvasState &state, const QRectF &remoteRect, QPointF view) {
  // Written as a negation so that NaN is refused too.
  if (!(state.scale > 0) || !std::isfinite(state.scale)) return std::nullopt;
  const ImagePlacement placement = placeImage(state);
  QPointF r = placement.toImage(view);
  if (state.scale < 1) {
    // A shrunk image hides the last column and row between two view pixels.
    const double extra = 1 / state.scale - 1;
    if (state.viewSize.width() - view.x() < 3) r.rx() += extra;
    if (state.viewSize.height() - view.y() < 3) r.ry() += extra;
  }
  return r + remoteRect.topLeft();
}
