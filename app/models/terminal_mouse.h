// Mouse reports of a terminal tab, as plain classes: the wheel handler that gives wheel reports the
// standard button codes and the cell under the pointer, and the drag reporter that reports a
// primary-button drag while the remote program tracks button or any motion. The widget wrapper
// (`TerminalMouseInteraction`) feeds them pointer events.
#pragma once

#include <QPointF>
#include <QString>
#include <functional>
#include <optional>

#include "terminal/terminal_controller.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_mouse_report.h"

using cv::encodeTerminalMouseReport;

// Shift 4, Alt 8, Control 16, from the keyboard's state now (left and right keys alike).
int terminalActiveModifierCode();

// The emulator's mouse handler: buttons go to the default click and up/down reports; the wheel is
// reported (while the program wants wheel reports, on the way down only) with codes 64 up, 65 down,
// 66 left and 67 right, at the cell the lookup gives, else the event's own.
class WheelButtonFixMouseHandler {
 public:
  using CellLookup = std::function<std::optional<std::pair<int, int>>()>;
  WheelButtonFixMouseHandler(const cv::TerminalEmulator *terminal, CellLookup cellLookup = {})
      : terminal_(terminal), cellLookup_(std::move(cellLookup)) {}
  std::optional<QString> operator()(const cv::TerminalMouseEvent &event) const;

 private:
  const cv::TerminalEmulator *terminal_;
  CellLookup cellLookup_;
};

// What the drag reporter needs of the view: the screen cell under a global position, its
// controller, and clearing its selection.
struct TerminalDragView {
  std::function<std::optional<std::pair<int, int>>(QPointF globalPos)> cellAt;
  cv::TerminalController *controller = nullptr;
};

// A pointer event as the reporter sees it.
struct TerminalPointer {
  int pointer = 0;
  bool isMouse = true;
  bool primaryDown = false;
  QPointF globalPos;
};

class TerminalMouseDragReporter {
 public:
  // Modifier bits now; tests replace it.
  std::function<int()> modifierCode = terminalActiveModifierCode;
  // Runs after the current event was handled (a queued call by default).
  std::function<void(std::function<void()>)> afterEvent;

  bool handleDown(const TerminalPointer &e, cv::TerminalEmulator &terminal, const TerminalDragView *view);
  bool handleMove(const TerminalPointer &e, cv::TerminalEmulator &terminal, const TerminalDragView *view);
  bool handleEnd(const TerminalPointer &e, cv::TerminalEmulator &terminal, const TerminalDragView *view);
  void cancel();
  void updateController(cv::TerminalController *controller);
  bool active() const { return pointer_.has_value(); }

 private:
  static bool tracksDrags(const cv::TerminalEmulator &t) {
    return t.mouseMode() == cv::TerminalMouseMode::drag || t.mouseMode() == cv::TerminalMouseMode::anyMotion;
  }
  void report(cv::TerminalEmulator &t, std::pair<int, int> cell, bool motion = false, bool release = false);
  void finishRelease(const TerminalPointer &e, cv::TerminalEmulator &t, const TerminalDragView *view);
  void later(std::function<void()> fn);

  std::optional<int> pointer_;
  cv::TerminalController *controller_ = nullptr;
  bool suspendedInput_ = false;
  bool releasePending_ = false;
  bool reportingMotion_ = false;
  std::pair<int, int> lastReportedPosition_{0, 0};
};
