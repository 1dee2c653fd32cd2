// The remote cursor layer: draws the session's cursor bitmap over the remote image where the
// peer's pointer is. With zoom cursor (and always in the original view style) the bitmap follows
// the image's scale; otherwise it keeps its size and only its position follows the scale.
#pragma once

#include <QPointer>
#include <functional>
#include <optional>

#include "models/canvas_model.h"
#include "models/cursor_model.h"

class FfiModel;
class QPainter;
namespace cv {
class WindowContext;
}

class CursorPaint {
 public:
  CursorPaint(cv::WindowContext &ctx, CursorModel &cursor, CanvasModel &canvas, FfiModel &ffiModel,
              std::function<bool()> zoomCursor);

  // Where and how the bitmap is drawn: the painter's scale and the position in its coordinates.
  struct Placement {
    const QImage *image = nullptr;
    QPointF position;
    double scale = 1.0;
  };
  // None when there is no bitmap to draw, or no shown rectangle in the original style with scroll
  // bars.
  std::optional<Placement> placement() const;
  void paint(QPainter &painter) const;

 private:
  cv::WindowContext &ctx_;
  QPointer<CursorModel> cursor_;
  QPointer<CanvasModel> canvas_;
  QPointer<FfiModel> ffiModel_;
  std::function<bool()> zoomCursor_;
};
