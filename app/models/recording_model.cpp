/*
 * Passes recording requests to the core and reads its recording state back. A toggle leaves
 * `start` alone; the flag moves only through updateStatus.
 */
#include "models/recording_model.h"

#include <QPointer>

#include "common/core_helpers.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"

QCoro::Task<> RecordingModel::toggle() {
  auto ffi = parent.lock();
  if (!ffi) co_return;
  PeerInfo *peer = ffi->ffiModel()->peerInfo();
  if (!peer) co_return;
  // The context can be destroyed during the refresh; the QPointer then turns null and the request
  // is dropped.
  QPointer<cv::WindowContext> ctx(&ffi->context());
  const QUuid sessionId = ffi->sessionId;
  // Taken from the last reported state, so two toggles before the core reports ask for the same
  // thing.
  const bool startIt = !start;
  const int current = peer->currentDisplay;
  const int count = static_cast<int>(peer->displays.size());
  ffi.reset();  // the session may close while we wait
  // Only a start needs the refresh; a stop goes straight to the core.
  if (startIt) co_await sessionRefreshVideo(*ctx, sessionId, current, count);
  if (!ctx) co_return;
  try {
    co_await PlatformFFI::of(*ctx).bind().sessionRecordScreen(sessionId, startIt);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_record_screen failed: ") + errorText(e));
  }
}

void RecordingModel::readStatusFromCore() {
  auto ffi = parent.lock();
  if (!ffi) return;
  try {
    updateStatus(PlatformFFI::of(ffi->context()).bind().sessionGetIsRecording(ffi->sessionId));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_get_is_recording failed: ") + errorText(e));
  }
}
