// The holder of a session page's overlay: its middle-blocked flag, which the page's blocking layer
// and the session's chat model share. No widget here: the layer is common/widgets' BlockableOverlay.
#pragma once

#include <QObject>
#include <functional>

#include "observable.h"

// While `middleBlocked` is on, a blocking layer over the page content takes every pointer press
// and runs `onMiddleBlockedClick`. A QObject only so that holders of it can tell when it is gone.
class BlockableOverlayState : public QObject {
 public:
  cv::Observable<bool> middleBlocked{false};
  std::function<void()> onMiddleBlockedClick;

  // Sets the flag when it differs (listeners hear of changes only).
  void setMiddleBlocked(bool value) { middleBlocked.set(value); }
  QMetaObject::Connection addMiddleBlockedListener(QObject *context, std::function<void(const bool &)> callback) {
    return middleBlocked.bind(context, std::move(callback));
  }
  // Makes a press on the blocking layer lift the block (the session page calls it when it starts).
  void applyFfi() {
    onMiddleBlockedClick = [this] { setMiddleBlocked(false); };
  }
};
