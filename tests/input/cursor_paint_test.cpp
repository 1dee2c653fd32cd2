// Where the remote cursor layer draws the cursor bitmap for the canvas's style, scale and scroll.
#include "desktop/widgets/cursor_paint.h"
#include "input_fixture.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"

using namespace inputtest;

namespace {
class CursorPaintTest : public InputTest {};
}  // namespace

TEST_F(CursorPaintTest, TheBitmapFollowsTheScaleOnlyWithZoomCursorOrTheOriginalStyle) {
  bool zoom = false;
  ffi->viewSize = [] { return QSizeF(1000, 728); };  // a view area of 1000 x 700 below the tab bar
  ffi->ffiModel()->rect = QRectF(0, 0, 2000, 1000);
  CanvasModel &canvas = *ffi->canvasModel();
  CursorModel &cursor = *ffi->cursorModel();
  CursorPaint paint(*ctx, cursor, canvas, *ffi->ffiModel(), [&zoom] { return zoom; });
  cursor.x = 1000;
  cursor.y = 500;

  // Original style with scroll bars: the offset comes from the scroll position, 0.4 of 2000 px.
  canvas.applyViewStyle(QStringLiteral("original"), 1.0);
  canvas.setScrollStyle(ScrollStyle::scrollbar);
  canvas.setScrollPercent(0.4, 0);
  ASSERT_LT(canvas.x(), 0);
  auto p = paint.placement();
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->scale, 1.0);
  // No bitmap from the peer: the default dot with its hot spot in the middle (16, 16).
  EXPECT_EQ(p->position.x(), 1000 - 16 - 800);
  EXPECT_EQ(p->image->size(), QSize(32, 32));

  // Shrunk to fit: without zoom cursor the bitmap keeps its size, only its place scales.
  canvas.setScrollStyle(ScrollStyle::scrollauto);
  canvas.applyViewStyle(QStringLiteral("adaptive"), 1.0);
  const double s = canvas.scale();
  ASSERT_LT(s, 1.0);
  p = paint.placement();
  EXPECT_DOUBLE_EQ(p->scale, 1.0);
  EXPECT_EQ(p->position.x(), std::trunc((1000 - 16) * s + canvas.x()));
  zoom = true;
  p = paint.placement();
  EXPECT_DOUBLE_EQ(p->scale, s);
  EXPECT_EQ(p->position.x(), std::trunc(1000 - 16 + canvas.x() / s));
}
