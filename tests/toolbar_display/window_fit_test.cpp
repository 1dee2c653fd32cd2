// The frame that fits a session window to its remote display.
#include <gtest/gtest.h>

#include "models/window_fit.h"

namespace {

WindowFitInput fitCase(QRectF window, QRectF visible, double displayW = 1920, double displayH = 1080) {
  WindowFitInput in;
  in.viewSize = QSizeF(1000, 700);
  in.windowFrame = QRectF(window.topLeft(), QSizeF(1016, 739));  // 16 wider and 39 higher than the view
  if (!window.size().isEmpty()) in.windowFrame.setSize(window.size());
  in.screen = ScreenInfo{visible, visible, 1};
  in.displayWidth = displayW;
  in.displayHeight = displayH;
  in.chromeHeight = 28;
  return in;
}

}  // namespace

TEST(WindowFit, FitsCentresAndKeepsInsideTheVisibleArea) {
  const QRectF big(0, 0, 3840, 2160);
  const struct {
    const char *name;
    WindowFitInput in;
    std::optional<QRectF> frame;
  } cases[] = {
      {"centred on the old window", fitCase(QRectF(1000, 500, 0, 0), big), QRectF(540, 296, 1936, 1147)},
      {"pushed to the top-left edges", fitCase(QRectF(100, 100, 0, 0), QRectF(0, 0, 2560, 1400)), QRectF(0, 0, 1936, 1147)},
      {"pulled back from the right and bottom", fitCase(QRectF(3000, 1500, 0, 0), big), QRectF(1904, 1013, 1936, 1147)},
      {"larger than the visible area", fitCase(QRectF(0, 0, 0, 0), QRectF(0, 0, 2560, 1400), 3840, 2160), std::nullopt},
      {"taller than the visible area", fitCase(QRectF(0, 0, 0, 0), QRectF(0, 0, 2560, 1140)), std::nullopt},
      {"under 300 wide", fitCase(QRectF(0, 0, 0, 0), big, 250, 600), std::nullopt},
      {"under 300 high", fitCase(QRectF(0, 0, 0, 0), big, 600, 200), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fittedWindowFrame(c.in), c.frame);
  }
}

TEST(WindowFit, FullScreenScaleAndInconsistentMeasurements) {
  // Deciding the menu row in full screen: an assumed 16 x 9 frame and the 28 px tab bar to come back.
  WindowFitInput full = fitCase(QRectF(0, 0, 2560, 1440), QRectF(0, 0, 2560, 1440));
  full.viewSize = QSizeF(2560, 1440);
  full.fullscreen = true;
  full.forMenu = true;
  full.chromeHeight = 0;
  EXPECT_EQ(fittedWindowFrame(full), QRectF(312, 161.5, 1936, 1117));
  // Adjusting itself measures the real frame: none around a full-screen view.
  full.forMenu = false;
  EXPECT_EQ(fittedWindowFrame(full), QRectF(320, 180, 1920, 1080));

  // Two physical pixels per logical one: the display at half scale, chrome and view doubled.
  WindowFitInput hidpi = fitCase(QRectF(0, 0, 2032, 1478), QRectF(0, 0, 3840, 2160));
  hidpi.screen.scaleFactor = 2;
  hidpi.canvasScale = 0.5;
  EXPECT_EQ(fittedWindowFrame(hidpi), QRectF(40, 132, 1920 + 32, 1080 + 56 + 78));

  // A view larger than its window cannot be measured.
  WindowFitInput odd = fitCase(QRectF(0, 0, 900, 600), QRectF(0, 0, 3840, 2160));
  EXPECT_EQ(fittedWindowFrame(odd), std::nullopt);
}
