// The remote cursor of a session: the peer's cursor bitmaps by id, the current one with its hot
// spot, the cursor position in the peer's desktop coordinates, and whether the peer's own user is
// moving the pointer (peer-control protection). It also maps view positions to remote ones
// through the session's canvas.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/cursor_data.h"
#include "models/remote_window_coords.h"

class FFI;

class CursorModel : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;
  // The largest cursor bitmap accepted from a peer, in pixels per side.
  static constexpr int kMaxCursorSide = 512;

  explicit CursorModel(std::weak_ptr<FFI> parent);

  std::weak_ptr<FFI> parent;
  QString peerId;     // set by the session for remote-control sessions
  QString id = QStringLiteral("-1");  // the current cursor id
  double x = -10000;  // the cursor in the peer's desktop coordinates
  double y = -10000;
  double hotx = 0, hoty = 0;
  double displayOriginX = 0;
  double displayOriginY = 0;
  bool localTakeover = true;
  bool gestureBlocked = false;
  // Touch input blocking; nothing changes these from their initial values.
  bool blockAll = false;
  QList<QRectF> blockingRects;
  std::optional<QRectF> reservedRect;
  // For a touch drag that leaves the window: this window's frame and the other remote windows,
  // collected when the pan starts and forgotten when it ends.
  std::optional<QRectF> currentWindowFrame;
  QList<RemoteWindowCoords> remoteWindowCoords;
  // The clock of the 2 s and 1 s rules; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // The canvas the view positions map through: its offset, scale and view size. By default the
  // session's canvas model (offset 0, scale 1 and no size without one); tests replace it.
  struct CanvasView {
    QPointF offset;
    double scale = 1.0;
    QSizeF size;
  };
  std::function<CanvasView()> canvasView;

  // The current bitmap, none until a cursor_data of the current id decoded.
  const std::optional<QImage> &image() const { return image_; }
  // The record of the current id (none when absent).
  CursorData *cache() { return cache_ ? &*cache_ : nullptr; }
  const QHash<QString, CursorData> &cachedCursorData() const { return cachedCursorData_; }
  int cachedImageCount() const { return static_cast<int>(cachedImages_.size()); }
  const QSet<QString> &registeredKeys() const { return registeredKeys_; }
  void addKey(const QString &key) { registeredKeys_.insert(key); }
  QPointF offset() const { return {x, y}; }

  // A cursor_data event (id, hotx, hoty, width, height, colors). A bitmap outside 1..512 px per
  // side or whose colours are not exactly width x height x 4 values is dropped with a log line;
  // the current cursor stays.
  QCoro::Task<> updateCursorData(nlohmann::json evt);
  // A cursor_id event: the cached bitmap of `id` becomes current.
  void updateCursorId();
  // A cursor_position event: the peer's pointer moved.
  QCoro::Task<> updateCursorPosition(nlohmann::json evt, QString peerId);

  // Whether the position events of the first two seconds are still arriving.
  bool isConnIn2Secs();
  // The peer's user moved the pointer less than a second ago.
  bool isPeerControlProtected() const;

  void updateDisplayOrigin(double ox, double oy, bool updateCursorPos = true);
  QRectF getVisibleRect() const;
  QPointF viewToRemote(QPointF view) const;
  std::optional<QPointF> getRemotePosInRect(QPointF view) const;
  bool isInRemoteRect(QPointF view) const { return getRemotePosInRect(view).has_value(); }
  QCoro::Task<bool> move(double x, double y);
  void moveLocal();
  bool shouldBlock(double x, double y) const;
  // A touch pan: the cursor follows the finger, kept on the shown displays and in the view. A
  // finger outside this window over another remote window moves that window's remote pointer to
  // the point under it instead (`position` is in this window's logical pixels).
  QCoro::Task<> updatePan(QPointF delta, QPointF position, bool touchMode);
  // On the next turn of the event loop, collects the other remote windows for a touch pan.
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();
  void disposeImages();
  void clear();

 signals:
  void changed();

 private:
  struct CachedImage {
    QImage image;
    double hotx = 0, hoty = 0;
  };
  bool updateCurData();
  CanvasView canvas() const;
  std::optional<QRectF> shownRect() const;
  void sendMoveMouse(double rx, double ry);
  // The cross-window step of a touch pan; true when it took the position.
  bool panInOtherWindow(QPointF position);

  std::optional<QImage> image_;
  QHash<QString, CachedImage> cachedImages_;
  std::optional<CursorData> cache_;
  QHash<QString, CursorData> cachedCursorData_;
  QSet<QString> registeredKeys_;
  std::optional<Clock::time_point> firstPositionTime_;
  Clock::time_point lastPeerMouse_;
};
