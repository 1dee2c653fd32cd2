// Fitting a session window to its remote display: the frame that shows the display at the canvas
// scale without scroll bars or margins, on the screen that holds the window. Pure computation;
// the ScreenAdjustor gathers the inputs and applies the result.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <optional>
#include <qcoro/qcorotask.h>

// The screen that holds a window, in physical pixels: its frame, the part of it not reserved by task
// bars and docks, and its physical pixels per logical pixel.
struct ScreenInfo {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1;
};

struct WindowFitInput {
  QSizeF viewSize;        // the window's view, logical pixels
  QRectF windowFrame;     // the window's frame, physical pixels
  ScreenInfo screen;
  bool forMenu = false;   // deciding whether to offer the fit (full screen: assume the usual frame)
  bool fullscreen = false;
  double displayWidth = 1080;
  double displayHeight = 720;
  double canvasScale = 1;
  double chromeWidth = 0;   // the window's own insets around the image, logical pixels
  double chromeHeight = 0;
};

// The fitting frame, centred on the old one and kept inside the visible area; none when the
// measured window frame is inconsistent, the fit would be under 300 pixels on a side or larger
// than the visible area. The values keep their fractions.
std::optional<QRectF> fittedWindowFrame(const WindowFitInput &in);

// What the resolution menu needs of the window fitter after a resolution change.
class WindowFitter {
 public:
  virtual ~WindowFitter() = default;
  virtual QCoro::Task<bool> isWindowCanBeAdjusted() = 0;
  // None when the window facility cannot tell.
  virtual std::optional<bool> isWindowMaximized() = 0;
  virtual bool isFullscreen() = 0;
  virtual QCoro::Task<> doAdjustWindow() = 0;
};
