// The thin views around a session's remote image that hand the local keyboard and pointer to the
// session's input model. They decide nothing about what is sent: the input model does.
#pragma once

#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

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
};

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
