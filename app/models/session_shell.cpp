/*
 * Moves a session to one display, or to all of them for -1, by passing the core a list of display
 * indexes and then switching the session's model. A failed core call is only logged, so the model
 * switches either way.
 */
#include "models/session_shell.h"

#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"

void openMonitorInTheSameTab(int display, FFI &ffi, PeerInfo &peerInfo, bool recordSelection, bool updateCursorPos) {
  FfiModel *model = ffi.ffiModel();
  if (recordSelection) {
    model->lastSelectedMonitor = display;
    model->_cancelPendingMonitorRestore();
  }
  const int previous = peerInfo.currentDisplay;
  // From all displays to one: the merged image no longer fits the new rectangle.
  if (previous == -1 && display != -1) ffi.imageModel()->disposeImage();
  QList<int32_t> displays;
  if (display == -1) {
    // -1 becomes the full index list: three displays give 0, 1 and 2.
    for (int i = 0; i < peerInfo.displays.size(); ++i) displays.append(i);
  } else {
    displays.append(display);
  }
  try {
    PlatformFFI::of(ffi.context()).bind().sessionSwitchDisplay(true, ffi.sessionId, displays);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_switch_display failed: ") + QString::fromUtf8(e.what()));
  }
  model->switchToNewDisplay(display, ffi.sessionId, ffi.id, updateCursorPos);
}

