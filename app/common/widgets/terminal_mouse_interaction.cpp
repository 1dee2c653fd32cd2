/*
 * Puts an event filter in front of a terminal view's viewport. Left-button events go first to the
 * drag reporter, and what it takes is withheld from the view. Otherwise the press starts a
 * selection drag, kept as an anchor in the buffer and the last local pointer position. Leaving the
 * viewport above or below starts a timer that scrolls a line per tick and sets the selection from
 * the anchor to the pointer's cell again.
 */
#include "common/widgets/terminal_mouse_interaction.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/widgets/terminal_shortcuts.h"

// The terminal and the controller are borrowed. The terminal must outlive this widget, since the
// destructor writes to it.
TerminalMouseInteraction::TerminalMouseInteraction(cv::TerminalEmulator *terminal, cv::TerminalController *controller,
                                                   std::function<void()> secondaryTap, int padding, QWidget *parent)
    : QWidget(parent), terminal_(terminal), controller_(controller) {
  view_ = new cv::TerminalView(terminal, controller, this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setPadding(padding);
  view_->setBackgroundOpacity(0.7);
  view_->setShortcuts(platformTerminalShortcuts());
  view_->keyHandler = terminalCopyHandler(terminal, controller);
  view_->onSecondaryTapDown = std::move(secondaryTap);
  setFocusProxy(view_);

  previousHandler_ = terminal_->mouseHandler;
  // The handler captures this widget and asks for the pointer's cell when it is called, so the
  // previous handler is kept and put back in the destructor.
  terminal_->mouseHandler = WheelButtonFixMouseHandler(terminal_, [this] { return cellAtPointer(); });

  dragView_.controller = controller_;
  dragView_.cellAt = [this](QPointF global) { return view_->screenCellAt(view_->viewport()->mapFromGlobal(global.toPoint())); };
  QPointer<TerminalMouseInteraction> self(this);
  // Work handed over here runs from the event loop, after the current event has been dealt with,
  // and is dropped if the widget is gone by then.
  reporter_.afterEvent = [self](std::function<void()> fn) {
    QTimer::singleShot(0, self, [self, fn = std::move(fn)] {
      if (self) fn();
    });
  };
  autoScroll_.setInterval(kAutoScrollMs);
  connect(&autoScroll_, &QTimer::timeout, this, [this] { scrollSelection(); });
  view_->viewport()->installEventFilter(this);
  // Moves with no button held must arrive too, so that lastPointer_ stays current.
  view_->viewport()->setMouseTracking(true);
}

TerminalMouseInteraction::~TerminalMouseInteraction() {
  reporter_.cancel();
  clearSelectionDrag();
  terminal_->mouseHandler = previousHandler_;
}

TerminalPointer TerminalMouseInteraction::pointerOf(QMouseEvent *e) const {
  TerminalPointer p;
  p.pointer = 1;
  p.isMouse = e->pointingDevice() == nullptr || e->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
  p.primaryDown = e->buttons() & Qt::LeftButton;
  p.globalPos = e->globalPosition();
  return p;
}

std::optional<std::pair<int, int>> TerminalMouseInteraction::cellAtPointer() const {
  if (!lastPointer_) return std::nullopt;
  return view_->screenCellAt(view_->viewport()->mapFromGlobal(lastPointer_->toPoint()));
}

// Returning true keeps the event from the view, false lets the view handle it as well.
bool TerminalMouseInteraction::eventFilter(QObject *watched, QEvent *event) {
  if (watched != view_->viewport()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto *e = static_cast<QMouseEvent *>(event);
      if (e->button() == Qt::LeftButton) {
        pointerDown(e);
        // Checked after pointerDown because the press itself may have started the report.
        if (reporter_.active()) return true;  // the drag belongs to the remote program
      }
      lastPointer_ = e->globalPosition();
      break;
    }
    case QEvent::MouseMove: {
      auto *e = static_cast<QMouseEvent *>(event);
      lastPointer_ = e->globalPosition();
      // Read before the call, since handling the event can end the report; that last event must
      // still be kept from the view.
      const bool reported = reporter_.active();
      pointerMove(e);
      if (reported) return true;
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto *e = static_cast<QMouseEvent *>(event);
      lastPointer_ = e->globalPosition();
      const bool reported = reporter_.active();
      pointerEnd(e);
      if (reported) return true;
      break;
    }
    case QEvent::Wheel:
      // Stored before the view sees the wheel event, so the cell looked up for a wheel report is
      // the one under the pointer now.
      lastPointer_ = static_cast<QWheelEvent *>(event)->globalPosition();
      break;
    default:
      break;
  }
  return false;
}

void TerminalMouseInteraction::pointerDown(QMouseEvent *e) {
  lastPointer_ = e->globalPosition();
  const TerminalPointer p = pointerOf(e);
  if (reporter_.handleDown(p, *terminal_, &dragView_)) {
    clearSelectionDrag();
    return;
  }
  if (p.isMouse && p.primaryDown) {
    clearSelectionDrag();
    dragging_ = true;
    local_ = e->position().toPoint();
    // Remembers which screen buffer the anchor belongs to; scrollSelection gives up the drag once
    // the generation differs.
    dragBuffer_ = terminal_->bufferGeneration();
    anchor_ = view_->cellAt(local_);
  }
}

void TerminalMouseInteraction::pointerMove(QMouseEvent *e) {
  const TerminalPointer p = pointerOf(e);
  if (reporter_.active() && reporter_.handleMove(p, *terminal_, &dragView_)) return;
  if (!dragging_) return;
  // The button was released without a release event arriving here, so the drag ends now.
  if (!p.primaryDown) {
    clearSelectionDrag();
    return;
  }
  local_ = e->position().toPoint();
  const int height = view_->viewport()->height();
  // With a height of 400, y = -1 scrolls up, y = 400 scrolls down, and 0 to 399 stops the
  // scrolling.
  setScrollDirection(local_.y() < 0 ? -1 : local_.y() >= height ? 1 : 0);
  // The filter runs before the view handles this move. Once the view has auto-scrolled, the
  // selection is set in a deferred call, so that it is applied after the view's own handling.
  if (autoScrolled_) {
    QPointer<TerminalMouseInteraction> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->scrollSelection(false);
    });
  }
}

void TerminalMouseInteraction::pointerEnd(QMouseEvent *e) {
  const TerminalPointer p = pointerOf(e);
  if (reporter_.active() && reporter_.handleEnd(p, *terminal_, &dragView_)) return;
  if (!dragging_) return;
  if (autoScrolled_) scrollSelection(false);
  clearSelectionDrag();
}

void TerminalMouseInteraction::setScrollDirection(int direction) {
  if (direction == direction_) return;
  autoScroll_.stop();
  direction_ = direction;
  if (direction == 0) return;
  // The first step is taken at once instead of after the first interval. It may reset direction_
  // when there is nothing left to scroll or the drag is over, hence the second check before the
  // timer starts.
  scrollSelection();
  if (direction_ != 0) autoScroll_.start();
}

void TerminalMouseInteraction::scrollSelection(bool scroll) {
  if (!dragging_) return;
  // The program switched screens, or the anchor's line is gone: the drag ends.
  if (terminal_->bufferGeneration() != dragBuffer_ || anchor_.line < terminal_->firstLine()) {
    clearSelectionDrag();
    return;
  }
  if (scroll && direction_ != 0) {
    // Comparing the top line before and after shows whether the view could move. At either end it
    // cannot, so the timer stops, and the zero direction lets a later move outside start it again.
    const int64_t before = view_->topLine();
    view_->scrollToTopLine(before + direction_);
    if (view_->topLine() != before) {
      autoScrolled_ = true;
    } else {
      autoScroll_.stop();
      direction_ = 0;
    }
  }
  controller_->setSelection(anchor_, view_->cellAt(local_));
}

// Resets the drag's state but leaves the controller's selection as it is.
void TerminalMouseInteraction::clearSelectionDrag() {
  dragging_ = false;
  autoScrolled_ = false;
  autoScroll_.stop();
  direction_ = 0;
}
