// Relative mouse mode of one session: while it is on, the physical mouse's movement goes to the
// peer as whole-pixel relative moves (at most one message per 16 ms, carrying their sum) and its
// buttons go without a position; the system cursor is confined to the remote image and put back to
// the image's centre near its edges, so that programs on the peer that capture the mouse see
// endless movement. Owned by the session's InputModel, which hands in everything the model reads of
// the session and the window as callbacks (tests hand in fakes).
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QFuture>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/input_messages.h"
#include "observable.h"

struct KeyInput;

// Whole pixels of relative movement.
struct RelativeMouseDelta {
  int dx = 0;
  int dy = 0;
};

// Keeps the sub-pixel part of the movement for later moves.
class RelativeMouseAccumulator {
 public:
  static constexpr int kMaxDelta = 10000;  // per call and axis; the rest waits for later calls
  double remainderX = 0;
  double remainderY = 0;
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() { remainderX = remainderY = 0; }
};

class RelativeMouseModel : public QObject {
  Q_OBJECT
 public:
  // The window the image is shown in: its frame and first view in physical screen pixels.
  struct WindowGeometry {
    QRectF frame;        // physical pixels
    bool hasView = false;
    double ratio = 1.0;  // the view's device pixel ratio
    QSizeF viewSize;     // the view's size, physical pixels
  };
  struct Hooks {
    std::function<bool()> hasKeyboardPermission;
    std::function<bool()> isViewCamera;
    std::function<QString()> getPeerVersion;
    std::function<std::optional<QString>()> getPeerPlatform;
    std::function<input_messages::Modifiers()> modifiers;
    std::function<bool()> isPointerInsideImage;
    std::function<void(bool)> setPointerInsideImage;
    // session_send_mouse of a text; the future fails when the core call fails.
    std::function<QFuture<void>(const QString &)> sendMouse;
    std::function<bool(int left, int top, int right, int bottom, bool enable)> clipCursor;
    std::function<bool(int x, int y)> setCursorPosition;
    // None: the window has no id; throws when the frame cannot be read.
    std::function<std::optional<WindowGeometry>()> windowGeometry;
    // Negative, zero or positive as version a is lower, equal or higher than b.
    std::function<qint64(const QString &a, const QString &b)> versionCmp;
    // Shows the translated text of a key as a toast (`centered`: in the middle of the window).
    std::function<void(const QString &key, bool centered)> toast;
  };

  static constexpr int kFlushMs = 16;
  static constexpr int kRecenterTries = 3;

  RelativeMouseModel(cv::Observable<bool> &mode, Hooks hooks, QObject *parent = nullptr);
  ~RelativeMouseModel() override;

  // Pause between refused recentrings; tests shorten it.
  int recenterRetryMs = 100;
  // Run whenever the model switches the mode off.
  std::function<void()> onDisabled;

  bool on() const { return mode_(); }
  bool isSupported() const;
  // Answers whether the request was taken; an enable turns the mode on only once the lock centre
  // is computed.
  bool setRelativeMouseMode(bool enable);
  // A pointer move at `local` (image coordinates); true when the mode took it.
  bool handleRelativeMouseMove(QPointF local);
  void sendRelativeMouseMove(double dx, double dy);
  // A button of InputModel's event map ("mousedown"/"mouseup", a one-button mask).
  QCoro::Task<> sendRelativeMouseButton(QString type, int buttons);
  // The pointer region's top-left in window coordinates: an event's position less its local one.
  void updatePointerRegionTopLeftGlobal(QPointF position, QPointF localPosition) {
    pointerRegionTopLeftGlobal = position - localPosition;
  }
  void updateImageWidgetSize(QSizeF size);
  QCoro::Task<> updatePointerLockCenter();
  void onEnterOrLeaveImage(bool enter);
  // The exit shortcut: Control going down while Alt is held, or Alt while Control is held.
  bool handleKeyEvent(const KeyInput &key, bool alt, bool command, bool ctrl);
  void onWindowBlur();
  void onWindowFocus();
  void dispose();

  // ---- State (read by tests) ----
  RelativeMouseAccumulator accumulator;
  std::optional<QPointF> pointerLockCenterLocal;
  std::optional<QPointF> pointerLockCenterScreen;
  std::optional<QPointF> pointerRegionTopLeftGlobal;
  std::optional<QPointF> lastPointerPosition;
  std::optional<QSizeF> imageViewSize;
  bool cursorClipActive = false;
  bool recenterInProgress = false;
  bool skipNextMove = false;
  bool disposed = false;
  int enableGeneration = 0;
  int pendingDx = 0;
  int pendingDy = 0;
  bool flushPending() const { return flushTimer_.isActive(); }

  // The recentring margin: a tenth of the image's shorter side, 20 to 100 px.
  static double edgeThreshold(QSizeF imageSize);

 private:
  QCoro::Task<> enableChain(int generation);
  void completeEnable();
  QCoro::Task<bool> send(QString text, bool bypassKeyboardPerm = false, bool disableOnError = true);
  void sendAndForget(const QString &text, bool bypassKeyboardPerm, bool disableOnError);
  QCoro::Task<> recenterMouse();
  QCoro::Task<> flushPendingDelta();
  void recenterIfNearEdge();
  void ensurePointerLockEngaged();
  void applyCursorClipForFrame(const WindowGeometry &g);
  void releaseCursorClip();
  void resetState();
  void performCleanupCore();
  void disableWithCleanup();
  void setMode(bool on) { mode_.set(on); }

  cv::Observable<bool> &mode_;
  Hooks hooks_;
  QTimer flushTimer_;
};
