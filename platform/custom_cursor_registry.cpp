/*
 * Turns raw pixel buffers into cursors kept by key, one set per window registry, made when first
 * asked for.
 */
#include "custom_cursor_registry.h"

#include <QImage>
#include <QPixmap>
#include <cmath>
#include <memory>

#include "window_context.h"

namespace cv {

CustomCursorRegistry &CustomCursorRegistry::of(WindowContext &ctx) {
  auto found = ctx.registry().find<CustomCursorRegistry>();
  if (!found) found = ctx.registry().put(std::make_shared<CustomCursorRegistry>());
  return *found;
}

bool CustomCursorRegistry::registerCursor(const QString &key, const QByteArray &bgra, int width, int height,
                                          double hotx, double hoty) {
  // Widened before multiplying so that large sizes do not overflow int; a 32 x 32 cursor needs
  // exactly 4096 bytes.
  if (width <= 0 || height <= 0 || bgra.size() != qsizetype(width) * height * 4) return false;
  // BGRA bytes are the little-endian layout of 0xAARRGGBB words; the cursor pixels are not
  // premultiplied.
  QImage image(reinterpret_cast<const uchar *>(bgra.constData()), width, height, width * 4, QImage::Format_ARGB32);
  // The image only borrows the caller's bytes, so copy() gives it pixels of its own first.
  const QPixmap pixmap = QPixmap::fromImage(image.copy());
  const int hx = std::clamp(int(std::lround(hotx)), 0, width - 1);
  // Rounded, then kept inside the picture: at height 32, 40 becomes 31 and -2 becomes 0.
  const int hy = std::clamp(int(std::lround(hoty)), 0, height - 1);
  cursors_.insert(key, QCursor(pixmap, hx, hy));
  ++registrations_;
  return true;
}

void CustomCursorRegistry::deleteCursor(const QString &key) { cursors_.remove(key); }

std::optional<QCursor> CustomCursorRegistry::cursor(const QString &key) const {
  auto it = cursors_.constFind(key);
  if (it == cursors_.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace cv
