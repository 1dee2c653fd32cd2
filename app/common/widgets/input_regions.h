// The thin views around a session's remote image that hand the local keyboard and pointer to the
// session's input model. They decide nothing about what is sent: the input model does.
#pragma once

#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "common/gestures/gesture_recognizers.h"

class FFI;
class InputModel;
class QLabel;
class QMouseEvent;
namespace cv {
class WindowContext;
}

// Takes the keyboard for a session. Its focus node ("rawkeyFocusNode") holds the child, takes the
// focus when shown and passes every key (Tab included) to the input model, counting each as
// handled so that no key reaches other views or shortcuts of the window.
class RawKeyFocusScope : public QWidget {
  Q_OBJECT
 public:
  RawKeyFocusScope(InputModel &inputModel, QWidget *child, std::function<void(bool hasFocus)> onFocusChange,
                   QWidget *parent = nullptr);
  ~RawKeyFocusScope() override;
  QWidget *focusNode() const { return node_; }
  QWidget *child() const { return child_; }

 protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<InputModel> inputModel_;
  QWidget *node_;
  QWidget *child_;
  std::function<void(bool)> onFocusChange_;
  // While the scope has the keyboard, the window system sends auto-repeat as presses alone.
  bool holdsRepeatMode_ = false;
  void holdRepeatMode(bool hold);
};

// Whether the pointer, at a leave of `area`, really went off it: out of its rectangle, or onto a
// view of the same window that lies over it (the toolbar). False when it still stands over the
// area and something else took it away, such as another window shown over it.
bool pointerLeftArea(const QWidget *area);

// Mouse, pen, trackpad and wheel input over a remote-desktop image.
class RawPointerMouseRegion : public QWidget {
  Q_OBJECT
 public:
  using PointerCallback = std::function<void(QMouseEvent &)>;
  using EnterExit = std::function<void(QPointF pos)>;
  RawPointerMouseRegion(InputModel &inputModel, QWidget *child, std::optional<QCursor> cursor = std::nullopt,
                        EnterExit onEnter = {}, EnterExit onExit = {}, PointerCallback onPointerDown = {},
                        QWidget *parent = nullptr);
  QWidget *child() const { return child_; }
  // Sets the cursor the region shows (none: the child's own); a view-only session never gets one.
  void setRegionCursor(std::optional<QCursor> cursor);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void applyCursor();

  QPointer<InputModel> inputModel_;
  QWidget *child_;
  std::optional<QCursor> cursor_;
  EnterExit onEnter_, onExit_;
  PointerCallback onPointerDown_;
  double pinchScale_ = 1.0;
};

// The little input a camera view takes: presses for the focus and hover positions.
class CameraRawPointerMouseRegion : public QWidget {
  Q_OBJECT
 public:
  using PointerCallback = std::function<void(QMouseEvent &)>;
  using EnterExit = std::function<void(QPointF pos)>;
  CameraRawPointerMouseRegion(InputModel &inputModel, QWidget *child, EnterExit onEnter = {}, EnterExit onExit = {},
                              PointerCallback onPointerDown = {}, QWidget *parent = nullptr);
  QWidget *child() const { return child_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<InputModel> inputModel_;
  QWidget *child_;
  EnterExit onEnter_, onExit_;
  PointerCallback onPointerDown_;
};

// Touch and pen gestures over a session's picture, around the page's pointer region: taps, long
// presses, pans, pinches and multi-finger gestures become the peer's mouse input. It takes every
// touch sequence (so the system makes no mouse events of it) and a pen as one pointer; mouse input
// goes on to the pointer region inside. On a camera page (`isCamera`) nothing reaches the peer.
class RawTouchGestureDetectorRegion : public QWidget {
  Q_OBJECT
 public:
  // `clock` drives the recognizers' timers; none: the event loop's.
  RawTouchGestureDetectorRegion(std::shared_ptr<FFI> ffi, QWidget *child, bool isCamera, QWidget *parent = nullptr,
                                std::unique_ptr<GestureClock> clock = nullptr);
  ~RawTouchGestureDetectorRegion() override;
  QWidget *child() const { return child_; }
  bool isCamera() const { return isCamera_; }
  GestureClock &clock() const { return *clock_; }
  CustomTouchGestureRecognizer &customRecognizer() const { return *custom_; }
  // Sets the recognizers' callbacks again (the three-finger drag follows the peer's platform).
  void initGestures();

  // The state the handlers keep.
  double lastScale() const { return lastScale_; }
  double threeFingerDragAccumulator() const { return threeFingerDragAccumulator_; }
  bool oneFingerPanActive() const { return oneFingerPanActive_; }
  std::optional<PointerDeviceKind> lastDeviceKind() const { return lastDeviceKind_; }
  // A pinch step: (scale - last scale) x 1000, toward zero.
  static int pinchStep(double lastScale, double scale);

 protected:
  bool event(QEvent *e) override;

 private:
  void makeGestures();
  void feed(const GesturePointerEvent &e);
  bool isNotTouchBasedDevice() const;
  bool isAndroid() const;
  void noteKind(std::optional<PointerDeviceKind> kind);
  InputModel *inputModel() const;
  QCoro::Task<bool> moveTo(QPointF p);
  bool onImage(QPointF p) const;
  void sendPinch(int value);
  void leftDown();
  void leftUp();
  void run(QCoro::Task<> task, const char *what);

  QCoro::Task<> onTapUp(TapUpDetails d);
  QCoro::Task<> onDoubleTapDown(TapDownDetails d);
  QCoro::Task<> onDoubleTap();
  QCoro::Task<> onDoubleFinerTap();
  QCoro::Task<> onLongPressDown(LongPressDownDetails d);
  QCoro::Task<> onLongPress();
  QCoro::Task<> onLongPressMoveUpdate(LongPressMoveUpdateDetails d);
  QCoro::Task<> onOneFingerPanStart(DragStartDetails d);
  QCoro::Task<> onOneFingerPanUpdate(DragUpdateDetails d);
  void onOneFingerPanEnd();
  void onTwoFingerScaleUpdate(const ScaleUpdateDetails &d);
  void onTwoFingerScaleEnd();
  void onThreeFingerVerticalDragUpdate(const DragUpdateDetails &d);

  std::shared_ptr<FFI> ffi_;
  QWidget *child_;
  bool isCamera_;
  std::unique_ptr<GestureClock> clock_;
  GestureArena arena_;
  std::unique_ptr<TapGestureRecognizer> tap_;
  std::unique_ptr<DoubleTapGestureRecognizer> doubleTap_;
  std::unique_ptr<LongPressGestureRecognizer> longPress_;
  std::unique_ptr<HoldTapMoveGestureRecognizer> holdTap_;
  std::unique_ptr<DoubleFinerTapGestureRecognizer> doubleFiner_;
  std::unique_ptr<CustomTouchGestureRecognizer> custom_;

  // The touch points of the current sequences (the system's id -> the recognizers' pointer).
  std::map<int, int> touchPointers_;
  std::map<int, QPointF> lastPositions_;
  std::optional<int> penPointer_;
  int nextPointer_ = 1;

  QPointF longPressPosition_;
  qint64 longPressTime_ = 0;
  double threeFingerDragAccumulator_ = 0;
  double lastScale_ = 1;
  std::optional<TapDownDetails> lastTapDownDetails_;
  std::optional<PointerDeviceKind> lastDeviceKind_;
  QPointF lastTapPosition_;
  bool oneFingerPanActive_ = false;
  QPointF doubleFinerTapPosition_;
  // The left button this region pressed on the peer and has not released yet.
  bool leftHeld_ = false;
  // The three-finger drag under way: the accumulator starts empty with each new one.
  bool inThreeFinger_ = false;
  std::optional<QPointF> panStartUpdatePending_;
};

// The badge in a remote-desktop window's tab bar that tells how to leave relative-mouse mode; shown
// only while the selected tab's peer has it on. `selectedRemotePeer` gives the peer of the selected
// tab when that tab is a remote-desktop session page (else an empty text); the page that owns the
// tabs calls refresh() whenever they change.
class RelativeMouseModeHint : public QWidget {
  Q_OBJECT
 public:
  RelativeMouseModeHint(cv::WindowContext &ctx, std::function<QString()> selectedRemotePeer, QWidget *parent = nullptr);
  void refresh();
  QLabel *textLabel() const { return text_; }

 private:
  cv::WindowContext &ctx_;
  std::function<QString()> selectedRemotePeer_;
  QLabel *text_;
};
