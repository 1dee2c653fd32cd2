// The docking of one toolbar view: the edge and fraction it shows, their synchronisation with the
// peer's stored options (guarded by a generation counter and a drag epoch so a late answer never
// overwrites a newer place), and the handle's drag: preview while moving, commit at the drop.
// Widget-free: the view reports the window size, the measured toolbar size and the pointer.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/toolbar_docking.h"
#include "observable.h"

namespace cv {
class WindowContext;
}

class ToolbarDocking : public QObject {
  Q_OBJECT
 public:
  struct Env {
    std::function<bool()> peerInfoSet;    // the session's peer information has arrived
    std::function<QSizeF()> windowSize;   // the logical size the toolbar is placed in
  };
  ToolbarDocking(cv::WindowContext &ctx, QUuid sessionId, Env env, QObject *parent = nullptr);
  // Voids every synchronisation still waiting for the core.
  ~ToolbarDocking() override;

  cv::Observable<double> dockFraction{0.5};
  cv::Observable<ToolbarEdge> dockEdge{ToolbarEdge::top};
  cv::Observable<bool> dragging{false};
  cv::Observable<std::optional<ToolbarEdge>> previewEdge;
  cv::Observable<std::optional<double>> previewFraction;
  cv::Observable<std::optional<QSizeF>> toolbarSize;
  cv::Observable<bool> appliedMultiEdge{false};
  cv::Observable<bool> dockingReady{false};
  bool dockingSyncPending() const { return syncPending_; }
  int dockingSyncGeneration() const { return syncGeneration_; }
  int toolbarDragEpoch() const { return dragEpoch_; }

  // Start-up: takes the session's cached docking unless it was cached with multi-edge docking on
  // and that is now off. Answers the `force` of the first synchronisation.
  bool applyCachedDocking();
  // Reads the stored options and applies them (see the header comment for the guards).
  QCoro::Task<> syncDockingOptions(bool force);
  void deferDockingOptionsSync();
  // Runs a deferred synchronisation after the next turn of the event loop.
  void syncDockingOptionsAfterDragIfNeeded();
  void markToolbarDragEpoch();
  // The laid-out size of the toolbar (ignored while a drag runs).
  void setMeasuredSize(QSizeF size);
  // The window's multi-edge option now ("Y" only).
  bool multiEdgeOption() const;

  // ---- The handle's drag ----
  // The horizontal bounds from the local options; a text that is not a number is written back as
  // "0.0" / "1.0" and the default used.
  void loadDragBounds();
  double dragLeft() const { return dragLeft_; }
  double dragRight() const { return dragRight_; }
  void pointerDown(QPointF windowPos);
  // `multiEdge`: the handle's multi-edge value, used for the whole drag and its commit.
  void dragStart(bool multiEdge);
  void dragUpdate(QPointF windowPos);
  void dragEnd();
  std::optional<QPointF> dragGrabOffset() const { return grabOffset_; }

 private:
  void ensureDragGrabOffset(QPointF pos);
  void resetDragTracking();
  void writeOption(const char *key, const QString &value);

  QPointer<cv::WindowContext> ctx_;
  QUuid sessionId_;
  QString sessionKey_;
  Env env_;
  bool syncPending_ = false;
  int syncGeneration_ = 0;
  int dragEpoch_ = 0;
  bool dragMultiEdge_ = false;
  double dragLeft_ = 0.0;
  double dragRight_ = 1.0;
  std::optional<QPointF> lastPointerDown_;
  std::optional<QPointF> grabOffset_;
  std::optional<double> grabAlongEdge_;
  std::optional<QSizeF> dragToolbarSize_;
};
