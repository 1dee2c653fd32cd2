// Floating panels over a session page that the user can drag: the generic frame `Draggable`, the
// Android navigation bar and the floating chat window. Each keeps its place in one of the window's
// remembered positions (models/draggable_positions.h).
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>

class ChatModel;
class DraggableKeyPosition;

class Draggable : public QWidget {
  Q_OBJECT
 public:
  // A panel of width x height at `position`, a child of `parent` (whose size is the window's view).
  // `checkScreenSize`: every layout pulls the panel back inside, 28 px free at the bottom.
  // `checkKeyboard`: the panel moves above an on-screen keyboard (desktop windows have none).
  Draggable(bool checkKeyboard, bool checkScreenSize, DraggableKeyPosition &position, double width, double height,
            ChatModel *chatModel, QWidget *parent);

  // Puts the content in the frame; `handle` widgets (and the content itself when none) drag it.
  void setContent(QWidget *content, QList<QWidget *> handles = {});
  // One drag step: the delta is added, the panel stays inside the view, the position is updated
  // (stored 500 ms after the last step) and the chat model told.
  void onPanUpdate(QPointF delta);
  // Places the panel from its position (after the checks).
  void relayout();
  // The bottom inset of an on-screen keyboard; always 0 on the desktop.
  std::function<double()> bottomInset = [] { return 0.0; };

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void keyboardCheck();

  bool checkKeyboard_;
  bool checkScreenSize_;
  DraggableKeyPosition &position_;
  double width_, height_;
  QPointer<ChatModel> chatModel_;
  bool keyboardVisible_ = false;
  double savedTop_ = 0;
  double lastBottomInset_ = 0;
  bool dragging_ = false;
  QPointF lastDragPos_;
};

// The Android navigation buttons (back, home, recent apps, hide) at `scale`.
class DraggableMobileActions : public Draggable {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> back, home, recent, hide;
  };
  DraggableMobileActions(double scale, DraggableKeyPosition &position, Actions actions, QWidget *parent);
  double scale() const { return scale_; }

 private:
  double scale_;
};

// The floating chat window of a session: a 250 x 350 frame with a drag bar ("Chat" and a close
// button) over the chat view.
class DraggableChatWindow : public Draggable {
  Q_OBJECT
 public:
  static constexpr double kWidth = 250;
  static constexpr double kHeight = 350;
  DraggableChatWindow(QPointF chatInitPos, DraggableKeyPosition &position, ChatModel *chatModel, QWidget *parent);

 protected:
  bool focusNextPrevChild(bool next) override;
};
