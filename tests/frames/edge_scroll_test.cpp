// Edge scrolling: pushing the pointer into the border strip scrolls the image toward that edge and
// pushes the system pointer back through the main window; after a refusal a 16 ms ticker scrolls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "models/canvas_model.h"

namespace {

struct Host : CanvasHost {
  QSizeF windowSize() const override { return {1000, 700 + CanvasModel::kTabBarHeight}; }
  double devicePixelRatio() const override { return 1.0; }
  bool fullScreen() const override { return false; }
  std::optional<QSize> displaySize() const override { return QSize(1500, 1000); }
};

class EdgeScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas.applyViewStyle(QStringLiteral("original"), 1.0);
    canvas.setScrollStyle(ScrollStyle::scrolledge);
    ASSERT_EQ(canvas.size(), QSizeF(1000, 700));
    canvas.bumpMouse = [this](int dx, int dy) -> QCoro::Task<bool> {
      bumps.append(QPoint(dx, dy));
      co_return bumpAnswer;
    };
  }
  void scrollTo(double px) { canvas.setScrollPercent(px / 1500, 0); }
  double position() const { return canvas.getScrollInfo().first.position; }
  void mouse(double x, double y) { canvas.edgeScrollMouse(x, y); }  // runs to its end: the fake answers at once

  Host host;
  CanvasModel canvas{QUuid::createUuid(), nullptr, &host};
  QList<QPoint> bumps;
  bool bumpAnswer = true;
};

TEST_F(EdgeScrollTest, APointerEnteringAtTheBorderWaitsForTheInnerAreaFirst) {
  canvas.rearmEdgeScroll();
  scrollTo(50);
  mouse(30, 350);
  EXPECT_EQ(canvas.edgeScrollState, EdgeScrollState::armed);
  EXPECT_TRUE(bumps.isEmpty());
  mouse(500, 350);
  EXPECT_EQ(canvas.edgeScrollState, EdgeScrollState::active);
  // 30 px from the left edge: 70 px deep, clamped to the 50 px the scroll can still go.
  mouse(30, 350);
  EXPECT_EQ(bumps, QList<QPoint>{QPoint(51, 0)});
  EXPECT_EQ(position(), 0);
  // At the far left already: nothing to scroll, nothing sent.
  mouse(0, 350);
  EXPECT_EQ(bumps.size(), 1);
  canvas.disableEdgeScroll();
  mouse(30, 350);
  EXPECT_EQ(bumps.size(), 1);
}

TEST_F(EdgeScrollTest, AThicknessOfHalfTheViewLeavesNoInnerArea) {
  canvas.updateEdgeScrollEdgeThickness(350);
  canvas.rearmEdgeScroll();
  for (double x : {0.0, 349.0, 350.0, 500.0, 999.0}) mouse(x, 350);
  EXPECT_EQ(canvas.edgeScrollState, EdgeScrollState::armed);
}

TEST_F(EdgeScrollTest, AfterARefusalTheTickerScrollsAFractionOfTheVelocityPerFrame) {
  canvas.rearmEdgeScroll();
  mouse(500, 350);
  scrollTo(100);
  bumpAnswer = false;
  mouse(80, 350);  // velocity (−20, 0)
  EXPECT_FALSE(canvas.bumpMouseAvailable);
  EXPECT_TRUE(canvas.edgeScrollFallbackRunning());
  canvas.emitTick(1000);  // the first tick only takes the time
  EXPECT_DOUBLE_EQ(position(), 100);
  canvas.emitTick(1016);
  EXPECT_NEAR(position(), 100 - 1.92, 1e-9);
  canvas.emitTick(1032);
  EXPECT_NEAR(position(), 100 - 3.84, 1e-9);
  // Later pushes go to the ticker without asking the main window again.
  mouse(70, 350);
  EXPECT_EQ(bumps.size(), 1);
  EXPECT_EQ(canvas.edgeScrollVelocity(), QPointF(-30, 0));
  // Back out of the strip: the ticker stops.
  mouse(500, 350);
  EXPECT_FALSE(canvas.edgeScrollFallbackRunning());
}

}  // namespace
