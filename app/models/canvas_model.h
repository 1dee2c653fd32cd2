// The geometry of the view that shows a session's remote screen.
#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <functional>
#include <QSizeF>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "canvas_geometry.h"
#include "observable.h"

class CorvaneImpl;

// Edge scrolling: `inactive` while the pointer is off the image, `armed` once it entered, `active`
// once it has been inside the inner area (away from the edges).
enum class EdgeScrollState { inactive, armed, active };

// What the canvas needs of its session and window. The session object implements it.
class CanvasHost {
 public:
  virtual ~CanvasHost() = default;
  virtual QSizeF windowSize() const = 0;       // the whole window, logical pixels
  // The size the view that paints the image has been laid out to, once there is one. It is the
  // view area itself: the window's tab bar and borders are already off it.
  virtual std::optional<QSizeF> viewAreaSize() const { return std::nullopt; }
  virtual double devicePixelRatio() const = 0;  // of the window
  virtual bool fullScreen() const = 0;
  virtual std::optional<QSize> displaySize() const = 0;  // the shown rectangle, when known
  virtual void refreshMousePos() {}
  // The local pointer takes over from the peer's: clears the peer's "remote cursor moved" flag.
  // With `onlyWhileControlling` only when the session may control the peer (not view-only, keyboard
  // allowed).
  virtual void clearRemoteCursorMoved(bool onlyWhileControlling) { Q_UNUSED(onlyWhileControlling); }
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  static constexpr double kTabBarHeight = 28;
  static constexpr double kWindowBorderWidth = 0;

  CanvasModel(const QUuid &sessionId, CorvaneImpl *bind, CanvasHost *host, QObject *parent = nullptr);

  // Insets of the view area in the window: the border and the tab bar (none in full screen).
  double tabBarHeight() const;
  double leftToEdge() const { return kWindowBorderWidth; }
  double rightToEdge() const { return kWindowBorderWidth; }
  double topToEdge() const { return tabBarHeight() + kWindowBorderWidth; }
  double bottomToEdge() const { return kWindowBorderWidth; }

  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }
  double devicePixelRatio() const { return devicePixelRatio_; }
  QSizeF size() const { return size_; }
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  const ViewStyle &viewStyle() const { return viewStyle_; }
  cv::Observable<bool> &imageOverflow() { return imageOverflow_; }

  // The view area: the laid-out view's own size when there is a view, else the window less the
  // insets; never negative.
  QSizeF getSize() const;
  QSizeF updateSize();
  int getDisplayWidth() const;   // 1080 without a known display
  int getDisplayHeight() const;  // 720 without a known display

  // What the view paints and the pointer maps through.
  CanvasState state() const;
  ImagePlacement placement() const { return placeImage(state()); }

  // Re-reads the view style from the core and recomputes scale and offset.
  QCoro::Task<> updateViewStyle(bool refreshMousePos = true);
  // The computing part: applies `style` with the custom scale given. Returns false when nothing
  // changed.
  bool applyViewStyle(const QString &style, double customScale);
  QCoro::Task<> updateScrollStyle();
  void setScrollStyle(ScrollStyle style);

  void setScrollPercent(double x, double y);
  void resetOffset();
  void moveDesktopMouse(double px, double py);
  // A local pointer move over the picture: the local cursor shows again while the session
  // controls the peer.
  void updateLocalCursor() {
    if (host_) host_->clearRemoteCursorMoved(true);
  }
  // The same without the control checks (the first picture of a connection).
  void activateLocalCursor() {
    if (host_) host_->clearRemoteCursorMoved(false);
  }
  void clear();

  // Saves the canvas state of a closing session as the session option "canvas".
  static QFuture<void> setCanvasConfig(CorvaneImpl &bind, const QUuid &sessionId, int currentDisplay,
                                       double xCursor, double yCursor, double xCanvas, double yCanvas,
                                       double scale);
  // Nothing restores a saved canvas: sessions start from the view style.
  static std::optional<QString> getCanvasConfig() { return std::nullopt; }

  static QCoro::Task<double> getSessionCustomScale(CorvaneImpl &bind, const QUuid &sessionId);

  // ---- Edge scrolling (scroll style scrolledge) ----
  int edgeScrollEdgeThickness = 100;
  EdgeScrollState edgeScrollState = EdgeScrollState::inactive;
  bool bumpMouseAvailable = true;
  // Asks the main window to move the system pointer by (dx, dy); answers whether it did. Without
  // one, every edge scroll goes through the ticker.
  std::function<QCoro::Task<bool>(int dx, int dy)> bumpMouse;
  QCoro::Task<> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int pixels);
  void rearmEdgeScroll() { edgeScrollState = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll() { stopEdgeScrollFallback(); }
  // One pointer move at view-area position (x, y).
  QCoro::Task<> edgeScrollMouse(double x, double y);
  void performEdgeScroll(QPointF v);
  // Per axis: whether it scrolls, its position and maximum in view pixels.
  struct ScrollAxis {
    bool attached = false;
    double position = 0;
    double maximum = 0;
  };
  std::pair<ScrollAxis, ScrollAxis> getScrollInfo() const;
  // The fallback ticker: one tick per 16 ms while it runs, each with the time since it started.
  static constexpr int kTickMs = 16;
  bool edgeScrollFallbackRunning() const { return tickTimer_.isActive(); }
  QPointF edgeScrollVelocity() const { return velocity_; }
  void emitTick(qint64 elapsedMs);

 signals:
  void changed();

 private:
  void resetCanvasOffset(int displayWidth, int displayHeight);
  void startEdgeScrollFallback();
  void stopEdgeScrollFallback() { tickTimer_.stop(); }
  QTimer tickTimer_;
  QElapsedTimer tickClock_;
  qint64 lastElapsed_ = 0;
  bool firstTick_ = true;
  QPointF velocity_;

  QUuid sessionId_;
  CorvaneImpl *bind_;
  CanvasHost *host_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1;
  double devicePixelRatio_ = 1;
  QSizeF size_;
  double scrollX_ = 0;
  double scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  ViewStyle viewStyle_;
  cv::Observable<bool> imageOverflow_{false};
};
