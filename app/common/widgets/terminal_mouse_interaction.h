// The terminal view of a tab with the program's pointer handling around it: primary-button drags
// reported to programs that track button or any motion, wheel reports at the cell under the
// pointer, and a local selection that scrolls the view line by line every 50 ms while it is
// dragged above or below it. It also sets up the view: shortcut map, Ctrl+C copy handler,
// right-button action, padding and background opacity.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "models/terminal_mouse.h"
#include "terminal/terminal_view.h"

class TerminalMouseInteraction : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kAutoScrollMs = 50;
  TerminalMouseInteraction(cv::TerminalEmulator *terminal, cv::TerminalController *controller,
                           std::function<void()> secondaryTap, int padding = 0, QWidget *parent = nullptr);
  ~TerminalMouseInteraction() override;

  cv::TerminalView *view() const { return view_; }
  TerminalMouseDragReporter &dragReporter() { return reporter_; }
  int autoScrollDirection() const { return direction_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void pointerDown(QMouseEvent *e);
  void pointerMove(QMouseEvent *e);
  void pointerEnd(QMouseEvent *e);
  void setScrollDirection(int direction);
  void scrollSelection(bool scroll = true);
  void clearSelectionDrag();
  std::optional<std::pair<int, int>> cellAtPointer() const;
  TerminalPointer pointerOf(QMouseEvent *e) const;

  cv::TerminalEmulator *terminal_;
  cv::TerminalController *controller_;
  cv::TerminalView *view_;
  cv::TerminalEmulator::MouseHandler previousHandler_;
  TerminalDragView dragView_;
  TerminalMouseDragReporter reporter_;
  std::optional<QPointF> lastPointer_;  // global
  // The selection drag.
  bool dragging_ = false;
  cv::TerminalPoint anchor_;
  uint64_t dragBuffer_ = 0;
  QPoint local_;
  QTimer autoScroll_;
  int direction_ = 0;
  bool autoScrolled_ = false;
};
