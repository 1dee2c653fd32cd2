#include "cursor_model.h"

#include "models/canvas_model.h"
#include "models/session_ffi.h"

void CursorModel::moveLocal() {
  // The view point (0, 0) in remote coordinates: ((0 - cx) / s + origin x, (0 - cy) / s + origin y).
  double cx = 0, cy = 0, s = 1;
  if (auto ffi = parent.lock(); ffi && ffi->canvasModel()) {
    const CanvasModel &canvas = *ffi->canvasModel();
    cx = canvas.x();
    cy = canvas.y();
    if (canvas.scale() != 0) s = canvas.scale();
  }
  x = -cx / s + displayOriginX;
  y = -cy / s + displayOriginY;
  emit changed();
}
