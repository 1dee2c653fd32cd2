/*
 * Tracks which pages want the display awake as a set of keys, and switches one facility on with
 * the first key and off when the last one leaves.
 */
#include "wakelock_manager.h"

#include "log.h"
#include "option_helpers.h"
#include "window_context.h"

WakelockManager::WakelockManager(cv::WindowContext &ctx) : ctx_(ctx) {}

WakelockManager &WakelockManager::of(cv::WindowContext &ctx) {
  if (auto existing = ctx.registry().find<WakelockManager>()) return *existing;
  return *ctx.registry().put(std::make_shared<WakelockManager>(ctx), {}, true);
}

cv::KeepAwake &WakelockManager::keepAwake() {
  if (!keepAwake_) keepAwake_ = cv::KeepAwake::create();
  return *keepAwake_;
}

void WakelockManager::enable(const void *key) {
  bool allowed = false;
  try {
    allowed = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("keep-awake-during-outgoing-sessions"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("wakelock: failed to read the keep-awake option: ") + QString::fromUtf8(e.what()));
  }
  // The option is read at this point only, so turning it off later leaves keys already held in
  // force until disable() removes them.
  if (!allowed) return;
  keys_.insert(key);
  if (!on_) {
    keepAwake().setEnabled(true);
    on_ = true;
  }
}

void WakelockManager::disable(const void *key) {
  keys_.remove(key);
  if (keys_.isEmpty() && on_) {
    keepAwake().setEnabled(false);
    on_ = false;
  }
}
