/*
 * Runs a control's action after comparing the moment of the press with the click time the core
 * reports, unless a local option skips the comparison.
 */
#include "cm_click_time.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QPointer>
#include <chrono>

#include "common/option_helpers.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {
// A press this close after the client's last click is taken for the client's.
constexpr double kRemoteClickWindowMs = 120;
}  // namespace

QCoro::Task<bool> checkClickTime(cv::WindowContext &ctx, int connId, std::function<void()> action,
                                 ClickTimeClock clock) {
  QPointer<cv::WindowContext> alive(&ctx);
  try {
    if (mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-remote-cm-modification"))) {
      if (action) action();
      co_return true;
    }
    // Taken before the first await, so that neither the core's round trip nor the delay adds to
    // the distance from the click.
    const double pressed = clock.nowMs ? clock.nowMs() : static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    co_await PlatformFFI::of(ctx).bind().cmCheckClickTime(connId);
    if (!alive) co_return false;
    if (!co_await cv::sleepFor(clock.delayMs) || !alive) co_return false;
    const double clicked = co_await PlatformFFI::of(*alive).bind().cmGetClickTime();
    // With a click at 1000, a press at 1120 is dropped and one at 1121 passes. A click later than
    // the press gives a negative distance and drops it too.
    if (!alive || pressed - clicked <= kRemoteClickWindowMs) co_return false;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("checkClickTime failed: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
  if (action) action();
  co_return true;
}
