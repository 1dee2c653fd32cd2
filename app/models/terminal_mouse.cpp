/*
 * Turns wheel and pointer events on a terminal into the mouse reports its remote program reads.
 * The wheel handler keeps no state between events: it renumbers the button, picks a cell and
 * encodes. A drag runs as a sequence tied to one pointer: the press claims it and suspends the
 * controller's own pointer input, moves send motion reports, and the end sends the release. The
 * suspension is lifted in a deferred step after the end, or at once by cancel().
 */
#include "models/terminal_mouse.h"

#include <QGuiApplication>
#include <QTimer>

int terminalActiveModifierCode() {
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  int code = 0;
  if (mods & Qt::ShiftModifier) code |= 4;
  if (mods & Qt::AltModifier) code |= 8;
  if (mods & Qt::ControlModifier) code |= 16;
  return code;
}

std::optional<QString> WheelButtonFixMouseHandler::operator()(const cv::TerminalMouseEvent &event) const {
  if (!terminal_) return std::nullopt;
  if (!event.isWheel()) return terminal_->defaultMouseReport(event);
  if (!cv::mouseModeWantsWheel(terminal_->mouseMode()) || !event.down) return std::nullopt;
  // The platform numbers the wheel 4 to 7; reports use 64 to 67.
  const int code = event.button - 4 + 64;
  // The event's own cell is the fallback when there is no lookup or it finds nothing. Held
  // modifier keys are not added to wheel codes.
  std::pair<int, int> cell{event.col, event.row};
  if (cellLookup_)
    if (auto c = cellLookup_()) cell = *c;
  return encodeTerminalMouseReport(terminal_->mouseEncoding(), code, cell.first, cell.second);
}

void TerminalMouseDragReporter::later(std::function<void()> fn) {
  if (afterEvent) afterEvent(std::move(fn));
  else QTimer::singleShot(0, std::move(fn));
}

void TerminalMouseDragReporter::report(cv::TerminalEmulator &t, std::pair<int, int> cell, bool motion, bool release) {
  // The primary button is code 0, so only modifiers and the motion bit remain: moving with Control
  // held gives 16 | 32 = 48.
  const int code = (modifierCode ? modifierCode() : 0) | (motion ? 32 : 0);
  t.textInput(encodeTerminalMouseReport(t.mouseEncoding(), code, cell.first, cell.second, release));
}

bool TerminalMouseDragReporter::handleDown(const TerminalPointer &e, cv::TerminalEmulator &terminal,
                                           const TerminalDragView *view) {
  if (!e.isMouse || !e.primaryDown || !tracksDrags(terminal) || !view || !view->controller ||
      view->controller->pointerInputSuspended())
    return false;
  // An earlier drag may still hold a suspension on another controller, which must be given back
  // before controller_ is overwritten.
  cancel();
  pointer_ = e.pointer;
  controller_ = view->controller;
  suspendedInput_ = releasePending_ = reportingMotion_ = true;
  controller_->setSuspendPointerInput(true);
  controller_->clearSelection();
  const auto cell = view->cellAt ? view->cellAt(e.globalPos) : std::nullopt;
  lastReportedPosition_ = cell.value_or(std::pair<int, int>{0, 0});
  report(terminal, lastReportedPosition_);
  return true;
}

bool TerminalMouseDragReporter::handleMove(const TerminalPointer &e, cv::TerminalEmulator &terminal,
                                           const TerminalDragView *view) {
  if (!pointer_ || e.pointer != *pointer_) return false;
  // Copied because controller_ may have changed by the time the deferred call runs.
  cv::TerminalController *controller = controller_;
  auto clearLater = [this, controller] {
    later([controller] {
      if (controller) controller->clearSelection();
    });
  };
  if (view && e.primaryDown) {
    if (reportingMotion_ && tracksDrags(terminal)) {
      const auto cell = view->cellAt ? view->cellAt(e.globalPos) : std::nullopt;
      // With no cell under the pointer, the motion report repeats the last cell.
      if (cell) lastReportedPosition_ = *cell;
      report(terminal, lastReportedPosition_, true);
    } else {
      // Once the program stops tracking, no release is owed, and motion stays off for the rest of
      // this drag even if tracking comes back.
      if (!tracksDrags(terminal) && releasePending_) releasePending_ = false;
      reportingMotion_ = false;
    }
    clearLater();
    return true;
  }
  // A move with the button up ends the drag here, release report included, without waiting for
  // handleEnd().
  if (view && !e.primaryDown && releasePending_ && tracksDrags(terminal)) {
    finishRelease(e, terminal, view);
    cancel();
    return true;
  }
  cancel();
  return true;
}

void TerminalMouseDragReporter::finishRelease(const TerminalPointer &e, cv::TerminalEmulator &t,
                                              const TerminalDragView *view) {
  // After motion reporting has stopped, the release goes to the last reported cell, not to where
  // the pointer is now.
  if (reportingMotion_ && view && view->cellAt)
    if (auto cell = view->cellAt(e.globalPos)) lastReportedPosition_ = *cell;
  report(t, lastReportedPosition_, false, true);
  releasePending_ = false;
}

bool TerminalMouseDragReporter::handleEnd(const TerminalPointer &e, cv::TerminalEmulator &terminal,
                                          const TerminalDragView *view) {
  if (!pointer_ || e.pointer != *pointer_) return false;
  if (view && releasePending_ && tracksDrags(terminal)) finishRelease(e, terminal, view);
  cv::TerminalController *controller = controller_;
  if (controller) controller->clearSelection();
  // active() turns false at once, while the suspension stays until the deferred call. That call
  // does nothing if a new drag or another controller has taken over by then.
  pointer_.reset();
  later([this, controller] {
    if (pointer_ || controller_ != controller) return;
    if (controller) controller->clearSelection();
    cancel();
  });
  return true;
}

// Lifts only a suspension this reporter set, and sends no release report. Calling it while idle
// changes nothing.
void TerminalMouseDragReporter::cancel() {
  if (suspendedInput_ && controller_) controller_->setSuspendPointerInput(false);
  pointer_.reset();
  controller_ = nullptr;
  suspendedInput_ = releasePending_ = reportingMotion_ = false;
}

void TerminalMouseDragReporter::updateController(cv::TerminalController *controller) {
  if (!pointer_ || !controller_) {
    cancel();
    return;
  }
  if (controller == controller_) return;
  if (suspendedInput_) controller_->setSuspendPointerInput(false);
  controller_ = controller;
  // Read before suspending, or the drag's own suspension would count. If the new controller was
  // already suspended, that is left alone and motion reports stop, but a pending release can still
  // be sent.
  suspendedInput_ = controller && !controller->pointerInputSuspended();
  reportingMotion_ = reportingMotion_ && suspendedInput_;
  if (controller && suspendedInput_) controller->setSuspendPointerInput(true);
  if (controller) controller->clearSelection();
}
