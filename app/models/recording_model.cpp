#include "recording_model.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "common/core_helpers.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"

QCoro::Task<> RecordingModel::toggle() {
  auto ffi = parent.lock();
  if (!ffi || !ffi->ffiModel() || !ffi->ffiModel()->peerInfo()) co_return;
  const bool wanted = !start;
  QPointer<cv::WindowContext> ctx(&ffi->context());
  const QUuid sessionId = ffi->sessionId;
  if (wanted) {
    const PeerInfo *info = ffi->ffiModel()->peerInfo();
    co_await sessionRefreshVideo(*ctx, sessionId, info->currentDisplay, static_cast<int>(info->displays.size()));
  }
  if (!ctx) co_return;
  co_await PlatformFFI::of(*ctx).bind().sessionRecordScreen(sessionId, wanted);
}
