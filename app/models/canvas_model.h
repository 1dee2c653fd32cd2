// The geometry of the view that shows a session's remote screen.
#pragma once

#include <QFuture>
#include <QObject>
#include <QSizeF>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "canvas_geometry.h"
#include "observable.h"

class CorvaneImpl;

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
  void clear();

  // Saves the canvas state of a closing session as the session option "canvas".
  static QFuture<void> setCanvasConfig(CorvaneImpl &bind, const QUuid &sessionId, int currentDisplay,
                                       double xCursor, double yCursor, double xCanvas, double yCanvas,
                                       double scale);
  // Nothing restores a saved canvas: sessions start from the view style.
  static std::optional<QString> getCanvasConfig() { return std::nullopt; }

  static QCoro::Task<double> getSessionCustomScale(CorvaneImpl &bind, const QUuid &sessionId);

 signals:
  void changed();

 private:
  void resetCanvasOffset(int displayWidth, int displayHeight);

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
