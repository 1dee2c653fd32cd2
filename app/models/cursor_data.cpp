/*
 * Turns a cursor image into bytes that a window can register as a mouse cursor at the wanted zoom.
 * A CursorData record keeps the unscaled image and resizes from it, so repeated zooming does not
 * add up losses. buildCursorOfCache drives the work: it lets the record settle its scale, takes
 * the key of the result, registers the bitmap if the cursor model does not list that key yet, and
 * returns the registered cursor. The built-in cursors use the same record, decoded once per window
 * and kept in its registry.
 */
#include "cursor_data.h"

#include <cmath>
#include <memory>

#include "custom_cursor_registry.h"
#include "log.h"
#include "models/cursor_model.h"
#include "window_context.h"

namespace {

constexpr double kKeyResolution = 10000000.0;
constexpr int kMinScaledWidth = 12;

// Rounds half away from zero, as the key needs.
long long roundKey(double v) { return std::llround(v * kKeyResolution); }

// A 32 x 32 dot of 16 px diameter, blue at about 40 % opacity.
const char kDefaultPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAASUlEQVR42u2VsQ0AIAzDei2fcDc8wABVIRGypc72lEYAAGTooy1P"
    "Jn4Ssiu/EnEqL4+QBmTlZREEECAPYAcsptjiGVm8YwD4kQkAVo4wMeWdzwAAAABJRU5ErkJggg==";
// A 32 x 32 indexed-colour no-entry sign with an arrow over its lower right.
const char kForbiddenPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAAADFBMVEUAAADYHgb///8AAABgcqglAAAAAXRSTlMAQObYZgAAAHRJ"
    "REFUeNq90dsKACEIBFBt/v+f92ZWMOMGCztPYqcgNduLR16OFXGvxdTmYrlIwPo0eeLqrIKASQgwhAIpJOhCgxAUDAHng8gKUJOM"
    "Eg1eLgutoVznCaiwGXARuUElHlCIAFp0IEUCJbYBPn2zmpMBsN9zAEedAaTN8p9ZAAAAAElFTkSuQmCC";

struct PredefinedCursors {
  std::unique_ptr<PredefinedCursor> defaultCursor;
  std::unique_ptr<PredefinedCursor> forbidden;
};

}  // namespace

// The key holds the scaled size rather than the scale: 32 x 32 at 0.5 gives 160000000 twice, after
// the peer and the id.
QString cursorCacheKey(const QString &peerId, const QString &id, int width, int height, double s) {
  return peerId + QLatin1Char('_') + id + QLatin1Char('_') + QString::number(roundKey(width * s)) +
         QLatin1Char('_') + QString::number(roundKey(height * s));
}

QByteArray bgraBytes(const QImage &image) {
  // Converting to ARGB32 first gives straight (not premultiplied) alpha and pixels that QRgb can
  // read, whatever format came in. A pixel 0x80FF0010 is written as 10, 00, FF, 80.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QByteArray out;
  out.resize(qsizetype(argb.width()) * argb.height() * 4);
  for (int y = 0; y < argb.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
    auto *dst = reinterpret_cast<uchar *>(out.data()) + qsizetype(y) * argb.width() * 4;
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = row[x];
      dst[x * 4 + 0] = uchar(qBlue(p));
      dst[x * 4 + 1] = uchar(qGreen(p));
      dst[x * 4 + 2] = uchar(qRed(p));
      dst[x * 4 + 3] = uchar(qAlpha(p));
    }
  }
  return out;
}

CursorData CursorData::fromRgba(const QString &peerId, const QString &id, const QImage &rgba, double hotx,
                                double hoty) {
  CursorData d;
  d.peerId = peerId;
  d.id = id;
  d.image = rgba.convertToFormat(QImage::Format_RGBA8888);
  d.scale = 1.0;
  d.data = bgraBytes(d.image);
  // The origin pair stays unscaled; checkUpdateScale multiplies from it, not from the last scaled
  // spot.
  d.hotxOrigin = d.hotx = hotx;
  d.hotyOrigin = d.hoty = hoty;
  d.width = rgba.width();
  d.height = rgba.height();
  return d;
}

double CursorData::checkUpdateScale(double s) {
  // A 32 x 32 cursor at 0.25 would be 8 wide, so s becomes 12/32 = 0.375. The larger of the two
  // ratios is taken: 10 x 20 at 0.5 gets max(1.2, 0.6) = 1.2 and ends at 12 x 24.
  if (s != 1.0 && width > 0 && height > 0 && int(std::trunc(width * s)) < kMinScaledWidth)
    s = std::max(double(kMinScaledWidth) / width, double(kMinScaledWidth) / height);
  if (roundKey(scale) != roundKey(s)) {
    // Truncated and held at 1 or more, just as in scaledWidth and scaledHeight. The formulas must
    // agree, because those two give the size that is registered with these bytes.
    const int w = std::max(1, int(std::trunc(width * s)));
    const int h = std::max(1, int(std::trunc(height * s)));
    data = bgraBytes(image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  scale = s;
  hotx = hotxOrigin * s;
  hoty = hotyOrigin * s;
  return s;
}

QString CursorData::updateGetKey(double s) { return keyAt(checkUpdateScale(s)); }

QString CursorData::keyAt(double s) const { return cursorCacheKey(peerId, id, width, height, s); }

int CursorData::scaledWidth() const { return std::max(1, int(std::trunc(width * scale))); }
int CursorData::scaledHeight() const { return std::max(1, int(std::trunc(height * scale))); }

PredefinedCursor &PredefinedCursor::of(cv::WindowContext &ctx, Kind kind) {
  auto all = ctx.registry().find<PredefinedCursors>();
  if (!all) all = ctx.registry().put(std::make_shared<PredefinedCursors>());
  auto &slot = kind == Kind::defaultCursor ? all->defaultCursor : all->forbidden;
  // The instance is kept even when its PNG did not decode; cache() then stays null and
  // buildCursorOfCache returns none.
  if (!slot) slot = std::make_unique<PredefinedCursor>(kind);
  return *slot;
}

PredefinedCursor::PredefinedCursor(Kind kind) {
  const bool isDefault = kind == Kind::defaultCursor;
  id_ = isDefault ? QStringLiteral("-1") : QStringLiteral("-2");
  const QByteArray png = QByteArray::fromBase64(isDefault ? QByteArray(kDefaultPng) : QByteArray(kForbiddenPng));
  QImage raster;
  if (!raster.loadFromData(png, "PNG")) return;
  // The forbidden cursor is an indexed-colour PNG: four 8-bit channels from here on.
  raster = raster.convertToFormat(QImage::Format_RGBA8888);
  if (raster.isNull()) {
    cv::log(QStringLiteral("decodeImageFromPixels failed, pre-defined cursor ") + id_);
    return;
  }
  drawable_ = raster.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The dot points with its centre, (16, 16) for 32 x 32, the sign with its top left corner.
  const double hotx = isDefault ? raster.width() / 2.0 : 0.0;
  const double hoty = isDefault ? raster.height() / 2.0 : 0.0;
  cache_ = CursorData::fromRgba(QString(), id_, raster, hotx, hoty);
}

std::optional<QCursor> buildCursorOfCache(cv::WindowContext &ctx, CursorModel &cursorModel, CursorData *data,
                                          double scale) {
  if (!data) return std::nullopt;
  // Has to come first: it may raise the scale, and it updates the bytes, size and hot spot that
  // are registered below.
  const QString key = data->updateGetKey(scale);
  auto &facility = cv::CustomCursorRegistry::of(ctx);
  if (!cursorModel.registeredKeys().contains(key)) {
    cv::log(QStringLiteral("Register custom cursor with key ") + key + QStringLiteral(" (") +
            QString::number(data->hotx) + QLatin1Char(',') + QString::number(data->hoty) + QLatin1Char(')'));
    facility.registerCursor(key, data->data, data->scaledWidth(), data->scaledHeight(), data->hotx, data->hoty);
    cursorModel.addKey(key);
  }
  return facility.cursor(key);
}
