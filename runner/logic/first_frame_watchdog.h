// The watchdog that pushes the UI engine until it has drawn its first frame. The window starts a
// 200 ms timer when the engine view exists and asks tick() at every tick what to do: two redraws,
// then nudges (a one-pixel resize and back) up to tick 25, and at tick 26 it gives up. A first
// frame ends it at the next tick with one nudge; showing the window before a first frame starts
// the sequence again. The window owns the timer; this only counts.
#pragma once

#include <cstdint>

namespace cvrunner::logic {

class FirstFrameWatchdog {
 public:
  static constexpr uint32_t kTimerId = 64277;
  static constexpr uint32_t kPeriodMs = 200;
  static constexpr uint32_t kRedrawTicks = 2;
  static constexpr uint32_t kLastNudgeTick = 25;

  enum class Step {
    Redraw,        // force a redraw of the view
    Nudge,         // nudge the view
    NudgeAndStop,  // the first frame arrived: nudge once more, then stop the timer
    GiveUp,        // write the give-up line, then stop the timer
    Stop,          // stop the timer
  };

  // One timer tick; `hasView` tells whether the engine's view still exists.
  Step tick(bool hasView);
  // The engine drew its first frame.
  void firstFrame() { firstFrameSeen_ = true; }
  // The window is being shown. True when the timer must be (re)started: a view exists and no first
  // frame was seen; the count then starts again at 0.
  bool shown(bool hasView);

  bool firstFrameSeen() const { return firstFrameSeen_; }
  uint32_t ticks() const { return ticks_; }

 private:
  bool firstFrameSeen_ = false;
  uint32_t ticks_ = 0;
};

}  // namespace cvrunner::logic
