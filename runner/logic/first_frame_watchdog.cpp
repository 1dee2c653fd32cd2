/*
 * Turns timer ticks into steps by a running count; a missing view is checked before an arrived
 * first frame.
 */
#include "first_frame_watchdog.h"

namespace cvrunner::logic {

FirstFrameWatchdog::Step FirstFrameWatchdog::tick(bool hasView) {
  if (!hasView) return Step::Stop;
  if (firstFrameSeen_) return Step::NudgeAndStop;
  if (ticks_ > kLastNudgeTick) return Step::Stop;  // given up already: a late tick does nothing
  ++ticks_;
  if (ticks_ <= kRedrawTicks) return Step::Redraw;
  if (ticks_ <= kLastNudgeTick) return Step::Nudge;
  return Step::GiveUp;
}

bool FirstFrameWatchdog::shown(bool hasView) {
  if (firstFrameSeen_ || !hasView) return false;
  // Without this, a watchdog that had given up would answer Stop.
  ticks_ = 0;
  return true;
}

}  // namespace cvrunner::logic
