// Cursor bitmaps prepared for the window's custom mouse cursors: the record of one remote or
// built-in cursor, its cache key at a scale, the 12-pixel minimum of a scaled cursor, the two
// built-in cursors (a default dot and a forbidden sign) and the routine that turns a record into
// the mouse cursor the image view shows.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QString>
#include <optional>

namespace cv {
class WindowContext;
}
class CursorModel;

// One cursor bitmap. `image` keeps the unscaled pixels; `data` is the bitmap at `scale` in BGRA
// byte order, rebuilt only when a key is asked for at another scale (to 1e-7).
struct CursorData {
  QString peerId;  // "" for the built-in cursors
  QString id;      // "-1" default built-in, "-2" forbidden built-in, else the peer's id
  QImage image;    // unscaled, Format_RGBA8888
  double scale = 1.0;
  QByteArray data;
  double hotxOrigin = 0, hotyOrigin = 0;
  double hotx = 0, hoty = 0;
  int width = 0, height = 0;

  // A record at scale 1 from an RGBA image and its hot spot.
  static CursorData fromRgba(const QString &peerId, const QString &id, const QImage &rgba, double hotx, double hoty);

  // The effective scale for `s`: at s != 1 a cursor narrower than 12 px is raised to 12 px (only
  // the width is tested). Rebuilds `data` when the scale changed and sets the scaled hot spot.
  double checkUpdateScale(double s);
  // checkUpdateScale, then the cache key at the resulting scale.
  QString updateGetKey(double s);
  // peerId_id_round(width*s*1e7)_round(height*s*1e7).
  QString keyAt(double s) const;
  int scaledWidth() const;
  int scaledHeight() const;
};

// The cache key of a cursor of that peer, id and size at scale s.
QString cursorCacheKey(const QString &peerId, const QString &id, int width, int height, double s);

// The BGRA bytes of an image (any format), rows top first, no padding.
QByteArray bgraBytes(const QImage &image);

// A built-in cursor of a window, made from an embedded PNG on first use.
class PredefinedCursor {
 public:
  enum class Kind { defaultCursor, forbidden };
  // The window's instance of the kind, created on first use.
  static PredefinedCursor &of(cv::WindowContext &ctx, Kind kind);
  explicit PredefinedCursor(Kind kind);

  const QString &id() const { return id_; }
  // None when the PNG did not decode.
  const std::optional<QImage> &drawableImage() const { return drawable_; }
  CursorData *cache() { return cache_ ? &*cache_ : nullptr; }

 private:
  QString id_;
  std::optional<QImage> drawable_;  // premultiplied, for painting
  std::optional<CursorData> cache_;
};

// The mouse cursor for `data` at `scale`: the window's registered cursor of its key, registering
// it first (with the log line "Register custom cursor with key ...") when this session's cursor
// model has not registered that key. None (defer to the views underneath) without a record.
std::optional<QCursor> buildCursorOfCache(cv::WindowContext &ctx, CursorModel &cursorModel, CursorData *data,
                                          double scale);
