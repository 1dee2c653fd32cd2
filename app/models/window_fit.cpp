/*
 * Works out a window frame in physical pixels: logical sizes are scaled up, unusable results are
 * refused, and the rest is centred on the old frame and pushed into the visible area.
 */
#include "models/window_fit.h"

#include <algorithm>

std::optional<QRectF> fittedWindowFrame(const WindowFitInput &in) {
  const double s = in.screen.scaleFactor;
  const QRectF &old = in.windowFrame;
  const bool assumed = in.forMenu && in.fullscreen;
  // The part of the window outside its view; a full-screen window has none to measure.
  const double frameW = assumed ? 16 : old.width() - in.viewSize.width() * s;
  const double frameH = assumed ? 9 : old.height() - in.viewSize.height() * s;
  // Leaving full screen brings the tab bar back.
  const double chromeW = assumed ? 0 : in.chromeWidth;
  const double chromeH = assumed ? 28 : in.chromeHeight;
  // A display 1920 wide at canvas scale 1, without chrome, at scale factor 1.5 and with a 16 pixel
  // frame gives 1920 * 1.5 + 16 = 2896.
  const double newW = (in.displayWidth * in.canvasScale + chromeW) * s + frameW;
  const double newH = (in.displayHeight * in.canvasScale + chromeH) * s + frameH;
  const QRectF &area = in.screen.visibleFrame;
  if (frameW < -0.1 || frameH < -0.1) return std::nullopt;
  if (newW < 300 || newH < 300) return std::nullopt;
  if (newW > area.width() || newH > area.height()) return std::nullopt;
  double left = std::max(old.left() + (old.width() - newW) / 2, area.left());
  double top = std::max(old.top() + (old.height() - newH) / 2, area.top());
  // The size check above ensures this shift cannot cross the area's left edge.
  if (left + newW > area.right()) left = area.right() - newW;
  if (top + newH > area.bottom()) top = area.bottom() - newH;
  return QRectF(left, top, newW, newH);
}
