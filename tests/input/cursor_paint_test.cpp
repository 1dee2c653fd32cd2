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
  ffi->viewSize = [] { return QSizeF(1000, 728); };  // the view area the page gives the picture
  ffi->ffiModel()->rect = QRectF(0, 0, 2000, 1000);
  CanvasModel &canvas = *ffi->canvasModel();
  CursorModel &cursor = *ffi->cursorModel();
  CursorPaint paint(*ctx, cursor, canvas, *ffi->ffiModel(), [&zoom] { return zoom; });
  cursor.x = 1000;
  cursor.y = 500;

  // Original style with scroll bars: the image keeps its 2000 x 1000 pixels, scrolled 0.4 of its
  // width to the left (800 px) and not at all down. No bitmap from the peer: the default dot, 32 x 32
  // with its hot spot in the middle (16, 16). x = 1000 - 16 - 800 = 184, y = 500 - 16 = 484.
  canvas.applyViewStyle(QStringLiteral("original"), 1.0);
  canvas.setScrollStyle(ScrollStyle::scrollbar);
  canvas.setScrollPercent(0.4, 0);
  auto p = paint.placement();
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->scale, 1.0);
  EXPECT_EQ(p->position, QPointF(184, 484));
  EXPECT_EQ(p->image->size(), QSize(32, 32));

  // Shrunk to fit: scale min(1000 / 2000, 728 / 1000) = 0.5, the 1000 x 500 image centred 114 px
  // down ((728 - 500) / 2). Without zoom cursor the bitmap keeps its size and only its place
  // scales: x = 984 * 0.5 = 492, y = 484 * 0.5 + 114 = 356.
  canvas.setScrollStyle(ScrollStyle::scrollauto);
  canvas.applyViewStyle(QStringLiteral("adaptive"), 1.0);
  EXPECT_DOUBLE_EQ(canvas.scale(), 0.5);
  p = paint.placement();
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->scale, 1.0);
  EXPECT_EQ(p->position, QPointF(492, 356));
  // With zoom cursor the painter scales by 0.5, so the place is in image pixels: x = 984 + 0 / 0.5,
  // y = 484 + 114 / 0.5 = 712.
  zoom = true;
  p = paint.placement();
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->scale, 0.5);
  EXPECT_EQ(p->position, QPointF(984, 712));
}
