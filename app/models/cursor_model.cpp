/*
 * Keeps the peer's cursor in step with session events and turns local touch input into remote
 * pointer moves. Bitmap events fill two hashes under the same id, one for painting and one for the
 * mouse cursor; updateCurData then copies the entries of the current id into the working members
 * and signals the change. Position events move x and y and, after a grace period, mark the peer's
 * user as active. In the other direction, view positions pass through the canvas offset and scale,
 * are checked against the visible and shown areas, and go out through the input model.
 */
#include "cursor_model.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "custom_cursor_registry.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

// A text or a number of the event as a double; none when absent or not a number.
std::optional<double> eventNumber(const json &evt, const char *key) {
  auto it = evt.find(key);
  if (it == evt.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  bool ok = false;
  const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

QString textField(const json &evt, const char *key) {
  auto it = evt.find(key);
  if (it == evt.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<qint64>());
  return {};
}

bool contains(const QRectF &r, QPointF p) {
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

}  // namespace

// The last peer move starts 3000 s in the past, so isPeerControlProtected is false until a
// position event has been counted.
CursorModel::CursorModel(std::weak_ptr<FFI> parent)
    : parent(std::move(parent)), lastPeerMouse_(Clock::now() - std::chrono::seconds(3000)) {}

QCoro::Task<> CursorModel::updateCursorData(json evt) {
  const QString cid = textField(evt, "id");
  const auto width = eventNumber(evt, "width");
  const auto height = eventNumber(evt, "height");
  const QString sizeText = QString::number(width.value_or(0)) + QLatin1Char('x') + QString::number(height.value_or(0));
  const auto drop = [&](const QString &why) {
    cv::log(QStringLiteral("[CursorModel] dropped cursor_data id ") + cid + QStringLiteral(" size ") + sizeText +
            QStringLiteral(": ") + why);
  };
  // Checked before the casts and the size product below; at the limit of 512 x 512 that product is
  // 1048576 values.
  if (!width || !height || *width != std::trunc(*width) || *height != std::trunc(*height) || *width < 1 ||
      *height < 1 || *width > kMaxCursorSide || *height > kMaxCursorSide) {
    drop(QStringLiteral("size out of range"));
    co_return;
  }
  const int w = int(*width), h = int(*height);
  // The colours come as a JSON text of a list of byte values (or, leniently, as the list itself).
  json colors;
  if (auto it = evt.find("colors"); it != evt.end()) {
    if (it->is_string())
      colors = parseBoundedJsonOrDiscarded(it->get<std::string>());
    else
      colors = *it;
  }
  const qsizetype expected = qsizetype(w) * h * 4;
  if (!colors.is_array() || qsizetype(colors.size()) != expected) {
    drop(QStringLiteral("expected %1 colour values").arg(expected));
    co_return;
  }
  QImage rgba(w, h, QImage::Format_RGBA8888);
  for (int row = 0; row < h; ++row) {
    uchar *line = rgba.scanLine(row);
    for (int i = 0; i < w * 4; ++i) {
      const json &v = colors[size_t(row) * w * 4 + i];
      if (!v.is_number_integer()) {
        drop(QStringLiteral("a colour value is not an integer"));
        co_return;
      }
      // Wraps into 0..255, negatives included: 300 gives 44 and -1 gives 255.
      line[i] = uchar(((v.get<int64_t>() % 256) + 256) % 256);
    }
  }
  const double hx = eventNumber(evt, "hotx").value_or(0);
  const double hy = eventNumber(evt, "hoty").value_or(0);
  cachedCursorData_.insert(cid, CursorData::fromRgba(peerId, cid, rgba, hx, hy));
  // Replacing an entry lets its old bitmap go.
  cachedImages_.insert(cid, CachedImage{rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied), hx, hy});
  // Looks up the current id, not cid: a bitmap for another id is stored and becomes current once a
  // cursor_id event selects it.
  updateCurData();
}

// With no bitmap for id, image_ and the hot spot keep the last cursor and no change is signalled,
// while cache_ follows its own hash and may be emptied. cache_ is a copy, so rescaling it through
// cache() leaves the stored record at scale 1.
bool CursorModel::updateCurData() {
  auto data = cachedCursorData_.constFind(id);
  if (data == cachedCursorData_.constEnd())
    cache_.reset();
  else
    cache_ = *data;
  auto it = cachedImages_.constFind(id);
  if (it == cachedImages_.constEnd()) return false;
  image_ = it->image;
  hotx = it->hotx;
  hoty = it->hoty;
  emit changed();
  return true;
}

void CursorModel::updateCursorId() {
  if (!updateCurData())
    cv::log(QStringLiteral("WARNING: updateCursorId ") + id + QStringLiteral(", cache is ") +
            (cache_ ? QStringLiteral("not null") : QStringLiteral("null")) +
            QStringLiteral(". without notifyListeners()"));
}

QCoro::Task<> CursorModel::updateCursorPosition(json evt, QString peer) {
  // During the grace period positions are taken over but do not count as the peer's user moving
  // the pointer, so they start no protection.
  if (!isConnIn2Secs()) {
    localTakeover = false;
    lastPeerMouse_ = now();
  }
  if (auto vx = eventNumber(evt, "x")) x = *vx;
  if (auto vy = eventNumber(evt, "y")) y = *vy;
  if (auto ffi = parent.lock()) setPeerState<RemoteCursorMovedState>(ffi->context(), peer, true);
  emit changed();
  co_return;
}

bool CursorModel::isConnIn2Secs() {
  // The first call starts the clock, so asking has a side effect. Whole seconds are compared: 1.9
  // s counts as 1 and still passes.
  if (!firstPositionTime_) {
    firstPositionTime_ = now();
    return true;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now() - *firstPositionTime_).count() < 2;
}

bool CursorModel::isPeerControlProtected() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now() - lastPeerMouse_).count() < 1000;
}

CursorModel::CanvasView CursorModel::canvas() const {
  if (canvasView) return canvasView();
  auto ffi = parent.lock();
  if (!ffi || !ffi->canvasModel()) return {};
  const CanvasModel &c = *ffi->canvasModel();
  // The scale is a divisor in the mappings below, so 1 stands in for a value of 0 or less.
  return CanvasView{QPointF(c.x(), c.y()), c.scale() > 0 ? c.scale() : 1.0, c.getSize()};
}

std::optional<QRectF> CursorModel::shownRect() const {
  auto ffi = parent.lock();
  return ffi && ffi->ffiModel() ? ffi->ffiModel()->rect : std::nullopt;
}

void CursorModel::sendMoveMouse(double rx, double ry) {
  if (auto ffi = parent.lock()) ffi->inputModel()->moveMouse(rx, ry);
}

void CursorModel::updateDisplayOrigin(double ox, double oy, bool updateCursorPos) {
  displayOriginX = ox;
  displayOriginY = oy;
  if (updateCursorPos) {
    x = ox + 1;
    y = oy + 1;
    sendMoveMouse(ox, oy);
  }
  if (auto ffi = parent.lock()) ffi->canvasModel()->resetOffset();
  emit changed();
}

QRectF CursorModel::getVisibleRect() const {
  const CanvasView v = canvas();
  // With origin 100, offset -200, scale 2 and a view 800 wide, left is 100 + 200 / 2 = 200 and
  // right is 200 + 400 = 600.
  const double left = displayOriginX - v.offset.x() / v.scale;
  const double top = displayOriginY - v.offset.y() / v.scale;
  return QRectF(QPointF(left, top), QPointF(left + v.size.width() / v.scale, top + v.size.height() / v.scale));
}

QPointF CursorModel::viewToRemote(QPointF view) const {
  const CanvasView v = canvas();
  // The same mapping for one point: with those numbers view x 400 gives (400 + 200) / 2 + 100 =
  // 400, the middle of the visible area.
  return {(view.x() - v.offset.x()) / v.scale + displayOriginX, (view.y() - v.offset.y()) / v.scale + displayOriginY};
}

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF view) const {
  const QPointF remote = viewToRemote(view);
  if (!contains(getVisibleRect(), remote)) return std::nullopt;
  if (auto rect = shownRect(); rect && !contains(*rect, remote)) return std::nullopt;
  return remote;
}

QCoro::Task<bool> CursorModel::move(double px, double py) {
  if (shouldBlock(px, py)) {
    // move returns false both for a blocked point and for one outside the remote area; this flag
    // tells the two apart.
    gestureBlocked = true;
    co_return false;
  }
  gestureBlocked = false;
  const auto remote = getRemotePosInRect(QPointF(px, py));
  if (!remote) co_return false;
  x = remote->x();
  y = remote->y();
  emit changed();
  sendMoveMouse(x, y);
  co_return true;
}

void CursorModel::moveLocal() {
  const QPointF remote = viewToRemote(QPointF(0, 0));
  x = remote.x();
  y = remote.y();
  emit changed();
}

bool CursorModel::shouldBlock(double px, double py) const {
  if (blockAll) return true;
  for (const QRectF &r : blockingRects)
    if (contains(r, QPointF(px, py))) return true;
  auto ffi = parent.lock();
  const bool touchMode = ffi && ffi->ffiModel() && ffi->ffiModel()->touchMode;
  // The reserved area blocks in touch mode alone, the blocking rectangles in both modes.
  return touchMode && reservedRect && contains(*reservedRect, QPointF(px, py));
}

void CursorModel::trySetRemoteWindowCoords() {
  auto ffi = parent.lock();
  if (!ffi) return;
  InputModel::collectRemoteWindowsLater(this, ffi->context(),
                                        [this](QList<RemoteWindowCoords> list, std::optional<QRectF> frame) {
                                          // Appends, so clearRemoteWindowCoords has to run between
                                          // two pans, or windows of the earlier one stay listed.
                                          remoteWindowCoords += list;
                                          currentWindowFrame = frame;
                                        });
}

void CursorModel::clearRemoteWindowCoords() {
  currentWindowFrame.reset();
  remoteWindowCoords.clear();
}

bool CursorModel::panInOtherWindow(QPointF position) {
  if (remoteWindowCoords.isEmpty() || !currentWindowFrame) return false;
  const double r = InputModel::kFrameRatio;
  const double px = position.x(), py = position.y();
  // The frame is divided by the ratio to reach the logical pixels of position. A finger still
  // inside this window is left to updatePan.
  if (px >= 0 && py >= 0 && px <= currentWindowFrame->width() / r && py <= currentWindowFrame->height() / r)
    return false;
  const RemoteWindowCoords *other = InputModel::findRemoteCoords(remoteWindowCoords, px, py, r);
  if (!other) return false;
  const double s = other->canvas.scale > 0 ? other->canvas.scale : 1.0;
  // Maps through the other window's canvas: with ratio 1, px 900, relative offset 800, scale 2 and
  // cursor offset 100 it gives 100 / 2 + 100 = 150. x and y of this model stay as they are.
  sendMoveMouse((px - other->relativeOffset.x() / r) / s + other->cursor.offset.x(),
                (py - other->relativeOffset.y() / r) / s + other->cursor.offset.y());
  emit changed();
  return true;
}

QCoro::Task<> CursorModel::updatePan(QPointF delta, QPointF position, bool) {
  if (panInOtherWindow(position)) co_return;
  const auto rect = shownRect();
  if (!rect) co_return;
  const double s = canvas().scale;
  QPointF n(x + delta.x() / s, y + delta.y() / s);
  const auto clampInto = [&n](const QRectF &r) {
    const bool outX = n.x() < r.left() || n.x() > r.right();
    const bool outY = n.y() < r.top() || n.y() > r.bottom();
    // Out on one axis slides along the edge; out on both cancels the pan. On a 1920 x 1080 display
    // at 0, (1930, 500) becomes (1920, 500) and (1930, 1090) is refused.
    if (outX && outY) return false;
    n.setX(std::clamp(n.x(), r.left(), r.right()));
    n.setY(std::clamp(n.y(), r.top(), r.bottom()));
    return true;
  };
  if (!clampInto(*rect)) co_return;
  // The second clamp works on the result of the first, and x and y change after both have passed,
  // so a refused pan leaves the position alone.
  if (!clampInto(getVisibleRect())) co_return;
  x = n.x();
  y = n.y();
  sendMoveMouse(x, y);
  emit changed();
}

void CursorModel::disposeImages() { cachedImages_.clear(); }

void CursorModel::clear() {
  x = -10000;
  image_.reset();
  firstPositionTime_.reset();
  localTakeover = true;
  disposeImages();
  if (auto ffi = parent.lock()) {
    auto &facility = cv::CustomCursorRegistry::of(ffi->context());
    // Deleting the cursors goes with forgetting the keys: buildCursorOfCache registers a key again
    // once it is out of this set.
    for (const QString &key : std::as_const(registeredKeys_)) {
      cv::log(QStringLiteral("deleting cursor with key ") + key);
      facility.deleteCursor(key);
    }
  }
  registeredKeys_.clear();
  cache_.reset();
  cachedCursorData_.clear();
}
