/*
 * Turns pointer positions inside the remote image into relative moves for the peer and holds the
 * local cursor there meanwhile. A move is measured against lastPointerPosition, its whole pixels
 * are summed in pendingDx and pendingDy, and a timer sends the sum as one message; a successful
 * send may then recentre the cursor. Steps that wait run as coroutines holding a QPointer, since
 * the model may be gone when they resume, and enableGeneration tells the current enable from
 * outdated ones. Leaving the mode releases the cursor clip before the state is reset, because the
 * reset forgets that a clip exists.
 */
#include "relative_mouse_model.h"

#include <cmath>
#include <qcoro/qcorofuture.h>

#include "log.h"
#include "models/input_model.h"
#include "utils/task_helpers.h"

namespace {

QString errorOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

}  // namespace

// Truncates toward zero and keeps the rest with its sign: 0.6 twice makes 1.2, which sends 1 and
// keeps 0.2; -0.6 twice sends -1 and keeps -0.2. A jump of 25000 yields 10000 and leaves 15000 for
// later calls.
std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy) {
  // A NaN or infinity added once would stay in the remainder and spoil every later move.
  if (std::isfinite(dx)) remainderX += dx;
  if (std::isfinite(dy)) remainderY += dy;
  const double tx = std::trunc(remainderX), ty = std::trunc(remainderY);
  if (tx == 0 && ty == 0) return std::nullopt;
  const int ix = static_cast<int>(std::clamp(tx, double(-kMaxDelta), double(kMaxDelta)));
  const int iy = static_cast<int>(std::clamp(ty, double(-kMaxDelta), double(kMaxDelta)));
  remainderX -= ix;
  remainderY -= iy;
  return RelativeMouseDelta{ix, iy};
}

RelativeMouseModel::RelativeMouseModel(cv::Observable<bool> &mode, Hooks hooks, QObject *parent)
    : QObject(parent), mode_(mode), hooks_(std::move(hooks)) {
  flushTimer_.setSingleShot(true);
  connect(&flushTimer_, &QTimer::timeout, this, [this] { spawnLogged(flushPendingDelta(), QStringLiteral("[RelMouse] flush")); });
}

// Destruction sends no off marker and releases no clip; dispose does both and has to run first.
RelativeMouseModel::~RelativeMouseModel() = default;

// Needs a peer that does not report Linux and whose version is at least 1.4.5. An empty version, a
// missing compare hook or a failed compare counts as unsupported; an unknown platform alone does
// not.
bool RelativeMouseModel::isSupported() const {
  const auto platform = hooks_.getPeerPlatform ? hooks_.getPeerPlatform() : std::nullopt;
  if (platform && *platform == QLatin1String("Linux")) return false;
  const QString version = hooks_.getPeerVersion ? hooks_.getPeerVersion() : QString();
  if (version.isEmpty() || !hooks_.versionCmp) return false;
  try {
    return hooks_.versionCmp(version, QStringLiteral("1.4.5")) >= 0;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("[RelMouse] version compare failed: ") + errorOf(e));
    return false;
  }
}

double RelativeMouseModel::edgeThreshold(QSizeF size) {
  // An 800x600 image gives 60; 1920x1080 would give 108 and is cut to 100; a shorter side of 150
  // would give 15 and is raised to 20.
  return std::clamp(std::min(size.width(), size.height()) * 0.1, 20.0, 100.0);
}

bool RelativeMouseModel::setRelativeMouseMode(bool enable) {
  if (!enable) {
    // Bypasses the keyboard permission, so that the peer still hears the off marker after the
    // permission was withdrawn.
    sendAndForget(input_messages::relativeModeOff(hooks_.modifiers()), true, false);
    // Must come before resetState, which clears cursorClipActive; releaseCursorClip does nothing
    // once that flag is down.
    releaseCursorClip();
    setMode(false);
    resetState();
    // A disable outdates every enable still under way.
    ++enableGeneration;
    if (onDisabled) onDisabled();
    return true;
  }
  if (!hooks_.hasKeyboardPermission()) return false;
  if (hooks_.isViewCamera()) return false;
  if (!imageViewSize) {
    if (hooks_.toast) hooks_.toast(QStringLiteral("rel-mouse-not-ready-tip"), false);
    return false;
  }
  if (!isSupported()) {
    if (hooks_.toast) hooks_.toast(QStringLiteral("rel-mouse-not-supported-peer-tip"), false);
    return false;
  }
  try {
    // The new number makes any enable chain still waiting outdated, so quick repeated requests
    // complete at most once.
    const int generation = ++enableGeneration;
    if (!hooks_.isPointerInsideImage()) releaseCursorClip();
    spawnLogged(enableChain(generation), QStringLiteral("[RelMouse] enable"));
  } catch (const std::exception &) {
    disableWithCleanup();
    return false;
  }
  return true;
}

// The asynchronous half of an enable. `self` is tested after each wait before a member is touched,
// and a failure resets the state only if no newer enable or disable has taken over.
QCoro::Task<> RelativeMouseModel::enableChain(int generation) {
  QPointer<RelativeMouseModel> self(this);
  try {
    // The window settles its layout first: the request completes on a later turn of the loop.
    if (!co_await cv::sleepFor(0) || !self) co_return;
    co_await updatePointerLockCenter();
    if (!self) co_return;
    co_await recenterMouse();
    if (!self) co_return;
    // Only the latest request completes, and only while the keyboard is still granted.
    if (enableGeneration == generation && hooks_.hasKeyboardPermission()) completeEnable();
  } catch (const std::exception &e) {
    if (!self) co_return;
    cv::log(QStringLiteral("[RelMouse] Platform setup failed: ") + errorOf(e));
    if (enableGeneration == generation) resetState();
  }
}

// No clip is in place yet, since updatePointerLockCenter clips only while the mode is on; the next
// move or button brings it through ensurePointerLockEngaged. A marker that fails to send is logged
// and the mode stays on.
void RelativeMouseModel::completeEnable() {
  setMode(true);
  if (hooks_.toast) hooks_.toast(QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip"), true);
  try {
    sendAndForget(input_messages::relativeModeOn(hooks_.modifiers()), false, false);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("[RelMouse] Failed to send enable marker: ") + errorOf(e));
  }
}

// Answers true only when the core call finished without an error. `text` is taken by value because
// the coroutine outlives the caller's string while it waits.
QCoro::Task<bool> RelativeMouseModel::send(QString text, bool bypassKeyboardPerm, bool disableOnError) {
  if (!bypassKeyboardPerm && !hooks_.hasKeyboardPermission()) co_return false;
  if (hooks_.isViewCamera()) co_return false;
  QPointer<RelativeMouseModel> self(this);
  try {
    QFuture<void> call = hooks_.sendMouse(text);
    co_await call;
    call.waitForFinished();  // finished by now; raises the call's failure
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("[RelMouse] Error sending mouse message: ") + errorOf(e));
    // The mode may have been switched off, or the model destroyed, during the wait; only a live
    // model still in the mode is cleaned up.
    if (self && disableOnError && on()) disableWithCleanup();
    co_return false;
  }
  co_return true;
}

void RelativeMouseModel::sendAndForget(const QString &text, bool bypassKeyboardPerm, bool disableOnError) {
  // Captures nothing: the closure dies when this method returns, while the parameters live on in
  // the coroutine's frame.
  auto task = [](QPointer<RelativeMouseModel> self, QString t, bool bypass, bool disable) -> QCoro::Task<> {
    if (!self) co_return;
    co_await self->send(t, bypass, disable);
  };
  spawnLogged(task(QPointer<RelativeMouseModel>(this), text, bypassKeyboardPerm, disableOnError),
              QStringLiteral("[RelMouse] send"));
}

// Computes the image's centre in image and in screen coordinates, then sets or releases the clip
// to match. Without usable geometry the mode is switched off if it is on; if it is off, the method
// just returns.
QCoro::Task<> RelativeMouseModel::updatePointerLockCenter() {
  try {
    const std::optional<WindowGeometry> g = hooks_.windowGeometry ? hooks_.windowGeometry() : std::nullopt;
    if (!g) {
      if (on()) disableWithCleanup();
      co_return;
    }
    const QRectF &f = g->frame;
    // Written as !(x > 0) so that a NaN size is refused too.
    if (!(f.width() > 0) || !(f.height() > 0) || !imageViewSize) {
      if (on()) disableWithCleanup();
      co_return;
    }
    pointerLockCenterLocal = QPointF(imageViewSize->width() / 2, imageViewSize->height() / 2);
    if (!g->hasView) {
      cv::log(QStringLiteral("[RelMouse] No view available for coordinate calculation"));
      if (on()) disableWithCleanup();
      co_return;
    }
    const double r = g->ratio;
    const QPointF frameCentre(f.left() + f.width() / 2, f.top() + f.height() / 2);
    if (pointerRegionTopLeftGlobal && r > 0) {
      const QPointF p = *pointerRegionTopLeftGlobal + *pointerLockCenterLocal;
      // The frame's extra width is split into two side borders, and the extra height less one such
      // border is the title bar. A frame of 816x639 around a view of 800x600 gives b = 8, hv = 39
      // and t = 31.
      const double b = std::max(0.0, (f.width() - g->viewSize.width()) / 2);
      const double hv = f.height() - g->viewSize.height();
      const double t = hv > b ? hv - b : 0;
      const QPointF c(f.left() + b + p.x() * r, f.top() + t + p.y() * r);
      const bool inside = c.x() >= f.left() && c.x() <= f.left() + f.width() && c.y() >= f.top() &&
                          c.y() <= f.top() + f.height();
      // A centre outside the window's frame is replaced by the frame's own centre.
      pointerLockCenterScreen = inside ? c : frameCentre;
    } else {
      pointerLockCenterScreen = frameCentre;
    }
    if (on() && hooks_.isPointerInsideImage())
      applyCursorClipForFrame(*g);
    else if (on() && cursorClipActive)
      releaseCursorClip();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("[RelMouse] lock centre: ") + errorOf(e));
    if (on()) {
      disableWithCleanup();
    } else {
      pointerLockCenterLocal.reset();
      pointerLockCenterScreen.reset();
    }
  }
  co_return;
}

// Clips to the image when its place is known, otherwise to the frame without borders and title
// bar. With the frame at (100, 50), b = 8, t = 31, ratio 1.25, region top-left (10, 20) and image
// 600x400, the clip runs from (120, 106) to (870, 606).
void RelativeMouseModel::applyCursorClipForFrame(const WindowGeometry &g) {
  const QRectF &f = g.frame;
  const double r = g.hasView ? g.ratio : 1.0;
  const QSizeF view = g.hasView ? g.viewSize : QSizeF(0, 0);
  const double b = std::max(0.0, (f.width() - view.width()) / 2);
  const double hv = f.height() - view.height();
  const double t = hv > b ? hv - b : 0;
  double l, tp, rt, bt;
  if (pointerRegionTopLeftGlobal && imageViewSize && r > 0) {
    l = std::trunc(f.left() + b + pointerRegionTopLeftGlobal->x() * r);
    tp = std::trunc(f.top() + t + pointerRegionTopLeftGlobal->y() * r);
    rt = std::trunc(l + imageViewSize->width() * r);
    bt = std::trunc(tp + imageViewSize->height() * r);
  } else {
    l = std::trunc(f.left() + b);
    tp = std::trunc(f.top() + t);
    rt = std::trunc(f.left() + f.width() - b);
    bt = std::trunc(f.top() + f.height() - b);
  }
  // A refused clip leaves the flag down, so ensurePointerLockEngaged tries again at the next move.
  cursorClipActive = hooks_.clipCursor && hooks_.clipCursor(int(l), int(tp), int(rt), int(bt), true);
}

void RelativeMouseModel::releaseCursorClip() {
  if (!cursorClipActive) return;
  cursorClipActive = false;
  if (hooks_.clipCursor) hooks_.clipCursor(0, 0, 0, 0, false);
}

// Puts the cursor on the lock centre, trying up to kRecenterTries times with a pause between. The
// flag keeps a second call from warping the cursor while one is still retrying.
QCoro::Task<> RelativeMouseModel::recenterMouse() {
  if (recenterInProgress) co_return;
  recenterInProgress = true;
  QPointer<RelativeMouseModel> self(this);
  try {
    if (on() && hooks_.isPointerInsideImage() && pointerLockCenterScreen) {
      bool moved = false;
      for (int attempt = 0; attempt < kRecenterTries && !moved; ++attempt) {
        if (attempt > 0) {
          if (!co_await cv::sleepFor(recenterRetryMs) || !self) co_return;
        }
        // Checked again on each attempt, because the pause leaves time for the mode to end or the
        // pointer to leave.
        if (!on() || !hooks_.isPointerInsideImage() || !pointerLockCenterScreen) break;
        if (hooks_.setCursorPosition(int(std::trunc(pointerLockCenterScreen->x())),
                                     int(std::trunc(pointerLockCenterScreen->y())))) {
          // The warp comes back as a pointer move. Counted as real, a jump from x = 790 to 400
          // would send the peer -390.
          skipNextMove = true;
          moved = true;
        } else if (attempt == kRecenterTries - 1) {
          // After the last refusal the mode ends, since the cursor could otherwise stop at an edge
          // and movement with it.
          disableWithCleanup();
          if (hooks_.toast) hooks_.toast(QStringLiteral("rel-mouse-lock-failed-tip"), false);
        }
      }
    }
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("[RelMouse] Unexpected error in _recenterMouse: ") + errorOf(e) + QStringLiteral("\n"));
  }
  if (self) recenterInProgress = false;
}

bool RelativeMouseModel::handleRelativeMouseMove(QPointF local) {
  if (!on()) return false;
  ensurePointerLockEngaged();
  if (skipNextMove) {
    // The echo of the cursor warp.
    skipNextMove = false;
    lastPointerPosition = local;
    return true;
  }
  const std::optional<QPointF> prev = lastPointerPosition;
  lastPointerPosition = local;
  // The first position only sets the base; there is nothing to measure it against.
  if (!prev) return true;
  const QPointF d = local - *prev;
  if (d.x() == 0 && d.y() == 0) return true;
  sendRelativeMouseMove(d.x(), d.y());
  return true;
}

// Runs on each move and button, and starts the coroutine only while a centre or the clip is
// missing. This is how the lock returns after a focus change.
void RelativeMouseModel::ensurePointerLockEngaged() {
  if (!on()) return;
  hooks_.setPointerInsideImage(true);
  if (pointerLockCenterLocal && pointerLockCenterScreen && cursorClipActive) return;
  auto engage = [](QPointer<RelativeMouseModel> self) -> QCoro::Task<> {
    try {
      co_await self->updatePointerLockCenter();
      if (!self) co_return;
      co_await self->recenterMouse();
    } catch (const std::exception &e) {
      if (!self) co_return;
      cv::log(QStringLiteral("[RelMouse] updatePointerLockCenter failed: ") + errorOf(e) + QStringLiteral("\n"));
      self->disableWithCleanup();
    }
  };
  spawnLogged(engage(QPointer<RelativeMouseModel>(this)), QStringLiteral("[RelMouse] engage"));
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const auto delta = accumulator.add(dx, dy);
  if (delta) {
    pendingDx += delta->dx;
    pendingDy += delta->dy;
  }
  // A running timer is not restarted: steady movement would otherwise keep postponing the send. It
  // also starts when only a fraction was added, and the flush then sends nothing.
  if (!flushTimer_.isActive()) flushTimer_.start(kFlushMs);
}

QCoro::Task<> RelativeMouseModel::flushPendingDelta() {
  if (pendingDx == 0 && pendingDy == 0) co_return;
  // Emptied before the wait, so that moves arriving during the send collect in a fresh sum and
  // none is sent twice.
  const int dx = std::exchange(pendingDx, 0);
  const int dy = std::exchange(pendingDy, 0);
  QPointer<RelativeMouseModel> self(this);
  const bool sent = co_await send(input_messages::relativeMove(dx, dy, hooks_.modifiers()));
  if (self && sent) recenterIfNearEdge();
}

// With an 800x600 image the margin is 60: x below 60 or above 740, or y below 60 or above 540,
// recentres.
void RelativeMouseModel::recenterIfNearEdge() {
  if (!lastPointerPosition || !imageViewSize) return;
  const double m = edgeThreshold(*imageViewSize);
  const QPointF p = *lastPointerPosition;
  if (p.x() < m || p.x() > imageViewSize->width() - m || p.y() < m || p.y() > imageViewSize->height() - m)
    spawnLogged(recenterMouse(), QStringLiteral("[RelMouse] recenter"));
}

QCoro::Task<> RelativeMouseModel::sendRelativeMouseButton(QString type, int buttons) {
  if (!on()) co_return;
  ensurePointerLockEngaged();
  QString kind;
  if (type == QLatin1String("mousedown")) kind = QStringLiteral("down");
  else if (type == QLatin1String("mouseup")) kind = QStringLiteral("up");
  else co_return;
  const QString name = input_messages::buttonName(buttons);
  if (name.isEmpty()) co_return;
  co_await send(input_messages::buttonMouse(kind, name, hooks_.modifiers()));
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  imageViewSize = size;
  // The screen centre is left as it was until updatePointerLockCenter runs again.
  if (on()) pointerLockCenterLocal = QPointF(size.width() / 2, size.height() / 2);
}

void RelativeMouseModel::onEnterOrLeaveImage(bool enter) {
  if (!on()) return;
  hooks_.setPointerInsideImage(enter);
  if (enter) {
    auto chain = [](QPointer<RelativeMouseModel> self) -> QCoro::Task<> {
      co_await self->updatePointerLockCenter();
      if (self) co_await self->recenterMouse();
    };
    spawnLogged(chain(QPointer<RelativeMouseModel>(this)), QStringLiteral("[RelMouse] enter"));
  } else {
    releaseCursorClip();
  }
}

// `alt` and `ctrl` tell which modifier is already held when the other goes down; the unnamed
// command flag plays no part. Returning true marks the key as used up by the exit.
bool RelativeMouseModel::handleKeyEvent(const KeyInput &key, bool alt, bool, bool ctrl) {
  if (!hooks_.hasKeyboardPermission() || hooks_.isViewCamera() || !on()) return false;
  if (key.type != KeyInput::Type::down) return false;
  const bool isCtrl = key.qtKey == Qt::Key_Control;
  const bool isAlt = key.qtKey == Qt::Key_Alt || key.qtKey == Qt::Key_AltGr;
  if ((isCtrl && alt) || (isAlt && ctrl)) {
    setRelativeMouseMode(false);
    return true;
  }
  return false;
}

void RelativeMouseModel::onWindowBlur() {
  if (!on()) return;
  hooks_.setPointerInsideImage(false);
  releaseCursorClip();
}

// The pointer counts as outside until a move or an enter says otherwise, so this update computes
// the centre without clipping.
void RelativeMouseModel::onWindowFocus() {
  if (!on()) return;
  if (!imageViewSize) {
    disableWithCleanup();
    return;
  }
  hooks_.setPointerInsideImage(false);
  releaseCursorClip();
  spawnLogged(updatePointerLockCenter(), QStringLiteral("[RelMouse] focus"));
}

// Movement not yet sent is handed to a last message instead of being lost. The clip is only
// forgotten here, not released, so callers holding one release it first.
void RelativeMouseModel::resetState() {
  if (flushTimer_.isActive() || pendingDx != 0 || pendingDy != 0) {
    flushTimer_.stop();
    if (pendingDx != 0 || pendingDy != 0) {
      const int dx = std::exchange(pendingDx, 0);
      const int dy = std::exchange(pendingDy, 0);
      sendAndForget(input_messages::relativeMove(dx, dy, hooks_.modifiers()), false, false);
    }
  }
  accumulator.reset();
  pointerLockCenterLocal.reset();
  pointerLockCenterScreen.reset();
  pointerRegionTopLeftGlobal.reset();
  lastPointerPosition.reset();
  skipNextMove = false;
  hooks_.setPointerInsideImage(false);
  cursorClipActive = false;
}

// Both this marker and the last move go with disableOnError false; a failing send could otherwise
// call disableWithCleanup again from inside the cleanup.
void RelativeMouseModel::performCleanupCore() {
  sendAndForget(input_messages::relativeModeOff(hooks_.modifiers()), true, false);
  releaseCursorClip();
  resetState();
}

// The exit the model takes by itself on a failure. Raising the generation also stops an enable
// still waiting from switching the mode back on.
void RelativeMouseModel::disableWithCleanup() {
  performCleanupCore();
  setMode(false);
  ++enableGeneration;
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::dispose() {
  if (disposed) return;
  disposed = true;
  performCleanupCore();
  imageViewSize.reset();
  setMode(false);
  ++enableGeneration;
  if (onDisabled) {
    // Moved out before the call, so the hook runs at most once even if it reaches back into the
    // model.
    auto hook = std::move(onDisabled);
    onDisabled = nullptr;
    hook();
  }
}
