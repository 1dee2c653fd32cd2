/*
 * Works out where the session's cursor bitmap lands over the remote image and draws it there.
 * placement() reads the cursor, canvas and peer models afresh at each call, and paint() turns its
 * answer into one drawImage call. Scale and position belong together: the position is in the
 * coordinates of the painter after it has been scaled.
 */
#include "cursor_paint.h"

#include <QPainter>
#include <cmath>

#include "log.h"
#include "models/cursor_data.h"
#include "models/ffi_model.h"

CursorPaint::CursorPaint(cv::WindowContext &ctx, CursorModel &cursor, CanvasModel &canvas, FfiModel &ffiModel,
                         std::function<bool()> zoomCursor)
    : ctx_(ctx), cursor_(&cursor), canvas_(&canvas), ffiModel_(&ffiModel), zoomCursor_(std::move(zoomCursor)) {}

std::optional<CursorPaint::Placement> CursorPaint::placement() const {
  if (!cursor_ || !canvas_ || !ffiModel_) return std::nullopt;
  const CursorModel &m = *cursor_;
  const QImage *image = m.image() ? &*m.image() : nullptr;
  double hx = m.hotx, hy = m.hoty;
  if (!image) {
    const auto &fallback = PredefinedCursor::of(ctx_, PredefinedCursor::Kind::defaultCursor).drawableImage();
    if (!fallback) return std::nullopt;
    image = &*fallback;
    hx = image->width() / 2.0;
    hy = image->height() / 2.0;
  }
  double cx = canvas_->x(), cy = canvas_->y();
  const bool original = canvas_->viewStyle().style == QLatin1String("original");
  // In this case a negative offset is replaced by the scroll bar's share of the scaled rectangle:
  // width 2000, scale 1 and scrollX 0.25 give cx = -500.
  if (original && canvas_->scrollStyle() == ScrollStyle::scrollbar) {
    const auto rect = ffiModel_->rect;
    if (!rect) {
      cv::log(QStringLiteral("unreachable! The displays rect is null."));
      return std::nullopt;
    }
    if (cx < 0) cx = -(rect->width() * canvas_->scale()) * canvas_->scrollX();
    if (cy < 0) cy = -(rect->height() * canvas_->scale()) * canvas_->scrollY();
  }
  const double s = canvas_->scale();
  const double ox = m.displayOriginX, oy = m.displayOriginY;
  // The painter is scaled by s here, so the canvas offset is divided by it: with s = 2, cx = 10
  // and an image position of 100, 105 is drawn at 210, the same point as 100 * 2 + 10 below.
  if ((zoomCursor_ && zoomCursor_()) || original)
    return Placement{image, QPointF(std::trunc(m.x - ox - hx + cx / s), std::trunc(m.y - oy - hy + cy / s)), s};
  return Placement{image, QPointF(std::trunc((m.x - ox - hx) * s + cx), std::trunc((m.y - oy - hy) * s + cy)), 1.0};
}

void CursorPaint::paint(QPainter &painter) const {
  const auto p = placement();
  if (!p) return;
  painter.save();
  painter.scale(p->scale, p->scale);
  painter.drawImage(p->position, *p->image);
  painter.restore();
}
