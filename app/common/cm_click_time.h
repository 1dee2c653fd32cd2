// The connection manager's guard against presses that a remote controller made: a control of a
// client's card acts only when this machine's own user pressed it, that is when the client's last
// click lies more than 120 ms before the press.
#pragma once

#include <functional>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

struct ClickTimeClock {
  // Milliseconds since the epoch; the system clock when empty.
  std::function<double()> nowMs;
  int delayMs = 120;  // the wait before the click time is read
};

// Runs `action` at once when the local option "allow-remote-cm-modification" is on; otherwise
// sends cm_check_click_time for the connection, waits the delay, reads cm_get_click_time and runs
// the action only when the press came more than the delay after the click. Returns whether the
// action ran; a failing core call drops the press with a log line.
QCoro::Task<bool> checkClickTime(cv::WindowContext &ctx, int connId, std::function<void()> action,
                                 ClickTimeClock clock = {});
