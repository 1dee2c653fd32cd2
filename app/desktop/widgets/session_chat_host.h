// The floating chat window of a session page, remote desktop or camera: it shows the session's chat
// model in a panel over the page's view when the toolbar's "Text chat" asks for it, and lets the
// model reach the window's tabs (a message from the peer of a background tab marks that tab, one
// for a minimised window brings it back). The panel lies in the page's blockable overlay, above
// its blocking layer: while the panel is active a press on the session view only makes it
// inactive. The hooks go when the host does or is detached.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <memory>

class BlockableOverlay;
class DraggableChatWindow;
class FFI;
class QWidget;
namespace cv {
class WindowContext;
}

class SessionChatHost : public QObject {
 public:
  // `view` is the widget the panel floats over; start positions come in the window's coordinates.
  SessionChatHost(cv::WindowContext &ctx, std::shared_ptr<FFI> ffi, QWidget *view, QObject *parent = nullptr);
  ~SessionChatHost() override;

  // The panel while it is shown.
  DraggableChatWindow *window() const { return window_; }
  // Leaves the session's chat model without a window to show; the panel goes.
  void detach();

 protected:
  // Presses inside the panel make it active again.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void show(QPointF pos);
  // Hands the page's overlay to the chat model once the view is inside one.
  void useOverlayOfView();

  cv::WindowContext &ctx_;
  std::weak_ptr<FFI> ffi_;
  QPointer<QWidget> view_;
  QPointer<DraggableChatWindow> window_;
  QPointer<QObject> shownPanel_;  // window_ as an object, safe to compare while it is destroyed
  QPointer<BlockableOverlay> overlay_;
  bool filtering_ = false;
};
