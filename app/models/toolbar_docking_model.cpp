/*
 * Keeps a toolbar's edge and fraction in step with the peer's stored options and the window's
 * cache, and runs the handle's drag. A synchronisation waits for the core several times, so it
 * takes a new generation number and notes the drag epoch at its start: a newer run voids it, and a
 * drag in between makes it start over later. A drag changes only the preview values until the
 * drop, which commits them to the observables, the cache and the options. The calls come as
 * pointerDown, dragStart, dragUpdate, dragEnd; applyCachedDocking goes before the first
 * synchronisation.
 */
#include "toolbar_docking_model.h"

#include <algorithm>

#include <QTimer>
#include <qcoro/qcorofuture.h>

#include "common/option_helpers.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_options.h"
#include "utils/task_helpers.h"
#include "window_context.h"

ToolbarDocking::ToolbarDocking(cv::WindowContext &ctx, QUuid sessionId, Env env, QObject *parent)
    : QObject(parent), ctx_(&ctx), sessionId_(sessionId), sessionKey_(sessionId.toString(QUuid::WithoutBraces)),
      env_(std::move(env)) {}

ToolbarDocking::~ToolbarDocking() { ++syncGeneration_; }

bool ToolbarDocking::multiEdgeOption() const {
  if (!ctx_) return false;
  try {
    return mainGetLocalBoolOptionSync(*ctx_, QString::fromLatin1(kToolbarMultiEdgeOption));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read ") + QString::fromLatin1(kToolbarMultiEdgeOption) + QStringLiteral(": ") +
            QString::fromUtf8(e.what()));
    return false;
  }
}

bool ToolbarDocking::applyCachedDocking() {
  if (!ctx_) return true;
  const auto cached = ToolbarDockingCache::of(*ctx_).get(sessionKey_);
  const bool multiEdge = multiEdgeOption();
  // Cached with multi-edge docking on, the edge may be one that single-edge docking does not use;
  // the other way round the cached place stays valid. A stale entry changes nothing here, so
  // dockingReady waits for the synchronisation.
  const bool stale = cached && cached->allowMultiEdge && !multiEdge;
  if (cached && !stale) {
    dockEdge.set(cached->edge);
    dockFraction.set(cached->fraction);
    appliedMultiEdge.set(multiEdge);
    dockingReady.set(true);
  }
  return !cached || stale;
}

void ToolbarDocking::writeOption(const char *key, const QString &value) {
  if (!ctx_) return;
  try {
    forgetLogged(PlatformFFI::of(*ctx_).bind().sessionPeerOption(sessionId_, QString::fromLatin1(key), value),
                 QStringLiteral("session_peer_option"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_peer_option failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> ToolbarDocking::syncDockingOptions(bool force) {
  // Raised before the drag check, so even a run that only defers voids the ones still waiting.
  const int generation = ++syncGeneration_;
  if (dragging()) {
    deferDockingOptionsSync();
    co_return;
  }
  if (!ctx_) co_return;
  QPointer<ToolbarDocking> self(this);
  const int epoch = dragEpoch_;
  const bool multiEdge = multiEdgeOption();
  const auto cached = ToolbarDockingCache::of(*ctx_).get(sessionKey_);
  if (!cached && !(env_.peerInfoSet && env_.peerInfoSet())) co_return;
  const bool cachedMultiEdge = cached ? cached->allowMultiEdge : appliedMultiEdge();
  if (!(force || !cached || multiEdge != cachedMultiEdge)) {
    syncPending_ = false;
    co_return;
  }
  // self is tested first, as the object may be destroyed during a wait; no member may be touched
  // after a co_await before this check.
  const auto gone = [&] { return !self || !self->ctx_ || self->syncGeneration_ != generation; };

  CorvaneImpl *bind = &PlatformFFI::of(*ctx_).bind();
  const QUuid sid = sessionId_;
  QString frac = (co_await bind->sessionGetOption(sid, QString::fromLatin1(kToolbarFracOption))).value_or(QString());
  if (gone()) co_return;
  const QString dragX = (co_await bind->sessionGetOption(sid, QString::fromLatin1(kToolbarDragXOption))).value_or(QString());
  if (gone()) co_return;

  ToolbarEdge edge = ToolbarEdge::top;
  bool edgeFromCache = false;
  if (multiEdge) {
    // When multi-edge docking was just switched on, the place cached under single-edge docking is
    // kept: a cached top at 0.3 gives edge top and frac "0.3", and the resulting place is written
    // back below.
    if (force || cachedMultiEdge || !cached) {
      const QString text = (co_await bind->sessionGetOption(sid, QString::fromLatin1(kToolbarEdgeOption))).value_or(QString());
      if (gone()) co_return;
      edge = SessionOptions::toolbarEdge(text, true);
    } else {
      edge = cached->edge;
      frac = toolbarFractionText(cached->fraction);
      edgeFromCache = true;
    }
  }
  QString left, right;
  try {
    left = bind->mainGetLocalOption(QString::fromLatin1(kToolbarDragLeftOption));
    right = bind->mainGetLocalOption(QString::fromLatin1(kToolbarDragRightOption));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the toolbar bounds: ") + QString::fromUtf8(e.what()));
  }
  const double fraction = resolveToolbarFraction(edge, dragX, multiEdge, frac, left, right);

  if (gone()) co_return;
  // A drag that began and ended during the waits leaves dragging false but has raised the epoch
  // twice, so both are checked; the values read may then be older than the drop.
  if (dragging() || dragEpoch_ != epoch) {
    deferDockingOptionsSync();
    co_return;
  }
  dockEdge.set(edge);
  dockFraction.set(fraction);
  appliedMultiEdge.set(multiEdge);
  dockingReady.set(true);
  ToolbarDockingCache::of(*ctx_).put(sessionKey_, edge, multiEdge, fraction);
  syncPending_ = false;
  // Skipped when edge and fraction were just read from these same options.
  if (!multiEdge || edgeFromCache) {
    writeOption(kToolbarEdgeOption, SessionOptions::edgeName(edge));
    writeOption(kToolbarFracOption, toolbarFractionText(fraction));
  }
}

void ToolbarDocking::deferDockingOptionsSync() {
  syncPending_ = true;
  if (!dragging()) syncDockingOptionsAfterDragIfNeeded();
}

void ToolbarDocking::syncDockingOptionsAfterDragIfNeeded() {
  if (!syncPending_) return;
  QPointer<ToolbarDocking> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) spawnLogged(self->syncDockingOptions(false), QStringLiteral("Toolbar docking synchronisation"));
  });
}

void ToolbarDocking::markToolbarDragEpoch() { ++dragEpoch_; }

void ToolbarDocking::setMeasuredSize(QSizeF size) {
  if (dragging() || size.isEmpty()) return;
  toolbarSize.set(size);
}

void ToolbarDocking::loadDragBounds() {
  if (!ctx_) return;
  try {
    CorvaneImpl &bind = PlatformFFI::of(*ctx_).bind();
    // A number out of range is only limited for use and its stored text stays: "1.5" counts as
    // 1.0. Bounds in the wrong order are kept that way, since fractionForAlignedDrag swaps them.
    const auto load = [&bind](const char *key, double fallback, const QString &fallbackText) {
      // A bound beyond 0..1 would let a drag put the toolbar off the window.
      if (auto v = parseToolbarFraction(bind.mainGetLocalOption(QString::fromLatin1(key)))) return std::clamp(*v, 0.0, 1.0);
      forgetLogged(bind.mainSetLocalOption(QString::fromLatin1(key), fallbackText), QStringLiteral("main_set_local_option"));
      return fallback;
    };
    dragLeft_ = load(kToolbarDragLeftOption, 0.0, QStringLiteral("0.0"));
    dragRight_ = load(kToolbarDragRightOption, 1.0, QStringLiteral("1.0"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the toolbar bounds: ") + QString::fromUtf8(e.what()));
  }
}

void ToolbarDocking::pointerDown(QPointF windowPos) { lastPointerDown_ = windowPos; }

void ToolbarDocking::dragStart(bool multiEdge) {
  dragMultiEdge_ = multiEdge;
  markToolbarDragEpoch();
  // The grab offset is taken from the press, not from the first move, so the toolbar does not jump
  // by the way the pointer went before the drag began.
  if (lastPointerDown_) ensureDragGrabOffset(*lastPointerDown_);
  dragging.set(true);
  previewEdge.set(dockEdge());
  previewFraction.set(dockFraction());
}

void ToolbarDocking::ensureDragGrabOffset(QPointF pos) {
  if (grabOffset_) return;
  const QSizeF window = env_.windowSize ? env_.windowSize() : QSizeF();
  dragToolbarSize_ = toolbarSizeForEdge(dockEdge(), toolbarSize());
  // Top edge, window 1000 wide, toolbar 360 x 40, fraction 0.5: the corner is at (320, 0), so a
  // press at (420, 10) gives (100, 10), of which 100 lies along the edge. It stays fixed until
  // resetDragTracking.
  const QPointF offset = pos - toolbarOffsetForEdge(dockEdge(), window, *dragToolbarSize_, dockFraction());
  grabOffset_ = offset;
  grabAlongEdge_ = isHorizontalEdge(dockEdge()) ? offset.x() : offset.y();
}

void ToolbarDocking::dragUpdate(QPointF pos) {
  ensureDragGrabOffset(pos);
  const QSizeF window = env_.windowSize ? env_.windowSize() : QSizeF();
  const ToolbarEdge edge = nearestToolbarEdge(pos, window, dragMultiEdge_, dockEdge(), previewEdge());
  previewEdge.set(edge);
  const QSizeF turned = toolbarSizeForEdge(edge, dragToolbarSize_);
  const double grab = dragGrabOffsetForEdge(edge, turned, grabAlongEdge_);
  double fraction;
  if (isHorizontalEdge(edge))
    fraction = fractionForAlignedDrag(pos.x(), grab, dragLeft_, window.width(), dragRight_, turned.width());
  else
    fraction = fractionForAlignedDrag(pos.y(), grab, 0, window.height(), 1, turned.height());
  previewFraction.set(fraction);
}

void ToolbarDocking::dragEnd() {
  const std::optional<ToolbarEdge> edge = previewEdge();
  const std::optional<double> fraction = previewFraction();
  previewEdge.set(std::nullopt);
  previewFraction.set(std::nullopt);
  dragging.set(false);
  markToolbarDragEpoch();
  resetDragTracking();
  // The timer starts the run only after this method has returned, so it finds the drop committed
  // below already in the cache.
  syncDockingOptionsAfterDragIfNeeded();
  // Without a dragStart the previews are empty and nothing is committed.
  if (!edge || !fraction) return;
  dockEdge.set(*edge);
  dockFraction.set(*fraction);
  if (ctx_) ToolbarDockingCache::of(*ctx_).put(sessionKey_, *edge, dragMultiEdge_, *fraction);
  const QString text = toolbarFractionText(*fraction);
  writeOption(kToolbarEdgeOption, SessionOptions::edgeName(*edge));
  writeOption(kToolbarFracOption, text);
  if (!dragMultiEdge_) writeOption(kToolbarDragXOption, text);
}

void ToolbarDocking::resetDragTracking() {
  lastPointerDown_.reset();
  grabOffset_.reset();
  grabAlongEdge_.reset();
  dragToolbarSize_.reset();
}
