// The rectangular value thumb and the edge-thickness slider that draws it.
#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "desktop/widgets/edge_thickness_control.h"
#include "desktop/widgets/rect_value_thumb_shape.h"

// Checks how a slider position from 0 to 1 turns into a label, a fill colour and painted pixels,
// and how the edge-thickness control turns mouse drags into reported values. The shape is tested
// on its own first, then through the slider that uses it. User drags go to the callback, while
// values set from code change the slider silently.
TEST(RectValueThumb, LabelsTheValueAtThePositionWithItsUnit) {
  const RectValueThumbShape plain(20, 150, QStringLiteral("px"));
  // The formatter replaces the range calculation: position 0.2 gives 0.2 x 250 + 50 = 100.
  const RectValueThumbShape formatted(0, 1, QStringLiteral("%"),
                                      [](double p) { return QString::number(static_cast<int>(p * 250 + 50)); });
  const struct {
    const RectValueThumbShape *shape;
    double position;
    const char *label;
  } cases[] = {
      {&plain, 0.0, "20px"},   {&plain, 0.5, "85px"},      {&plain, 1.0, "150px"},
      {&plain, -3.0, "20px"},  {&plain, 7.0, "150px"},     {&formatted, 0.2, "100%"},
      {&formatted, 1.0, "300%"},
  };
  // Without a formatter the label interpolates the range, 20 + 0.5 x 130 = 85, and positions
  // outside 0 to 1 are held at the ends.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.shape->label(c.position), QString::fromLatin1(c.label));
  }
  EXPECT_EQ(plain.preferredSize(), QSizeF(52, 24));
}

TEST(RectValueThumb, FillFollowsTheEnableStateAndFallsBackToBlue) {
  const QColor on(0, 100, 200), off(100, 100, 100);
  EXPECT_EQ(RectValueThumbShape::fillColor(on, off, 1.0), on);
  EXPECT_EQ(RectValueThumbShape::fillColor(on, off, 0.0), off);
  // Each channel is blended separately, so red goes halfway between 100 and 0.
  EXPECT_EQ(RectValueThumbShape::fillColor(on, off, 0.5), QColor(50, 100, 150));
  EXPECT_EQ(RectValueThumbShape::fillColor(std::nullopt, std::nullopt, 1.0), RectValueThumbShape::kFallbackBlue);
  // With no disabled colour the enabled one is used even at 0.
  EXPECT_EQ(RectValueThumbShape::fillColor(on, std::nullopt, 0.0), on);

  // The box is painted around the centre, in the fill colour, at its own size.
  QImage image(80, 40, QImage::Format_ARGB32);
  image.fill(Qt::black);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter p(&image);
    RectValueThumbShape(20, 150, QStringLiteral("px")).paint(p, QPointF(40, 20), 0.5, on);
  }
  // A 52x24 box centred on (40, 20) covers x from 14 to 66 and y from 8 to 32.
  EXPECT_EQ(image.pixelColor(16, 9), on);     // inside, near the top-left corner
  EXPECT_EQ(image.pixelColor(12, 20), Qt::black);  // left of the box
  EXPECT_EQ(image.pixelColor(40, 5), Qt::black);   // above it
}

TEST(EdgeThicknessControlTest, ReportsWholePixelsWithinItsRangeAndIsDisabledWithoutCallback) {
  std::vector<double> reported;
  EdgeThicknessControl control(85.4, [&](double v) { reported.push_back(v); });
  control.resize(300, 40);
  control.show();
  RectValueSlider *slider = control.slider();
  // The starting 85.4 is rounded to a whole pixel.
  EXPECT_EQ(slider->value(), 85);
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_EQ(slider->shape().label(slider->position()), QStringLiteral("85px"));

  // A drag to the far ends stops at 20 and 150.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(0, slider->height() / 2));
  QTest::mouseMove(slider, QPoint(slider->width() + 50, slider->height() / 2));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
  // Guards front() and back(), which are undefined on an empty vector.
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(reported.front(), 20.0);
  EXPECT_EQ(reported.back(), 150.0);
  for (double v : reported) EXPECT_EQ(v, std::round(v));
  EXPECT_EQ(slider->shape().label(slider->position()), QStringLiteral("150px"));

  // Showing a value from outside reports nothing; out-of-range values are held at the bounds.
  reported.clear();
  control.setValue(5);
  EXPECT_EQ(slider->value(), 20);
  control.setValue(std::nan(""));
  // NaN cannot be clamped, so it falls back to 100.
  EXPECT_EQ(slider->value(), 100);
  EXPECT_TRUE(reported.empty());

  EdgeThicknessControl fixed(60, nullptr);
  EXPECT_FALSE(fixed.slider()->isEnabled());
}
