// The holder of one overlay host's place: the widget the host covers. Its state is that widget's
// host when one is mounted there, else the window's own host, else none; callers then have
// nowhere to put their entries.
#pragma once

#include <QPointer>
#include <QWidget>

#include "overlay_host.h"
#include "window_context.h"

namespace cv {

class OverlayKeyState {
 public:
  explicit OverlayKeyState(WindowContext &ctx, QWidget *key = nullptr) : ctx_(&ctx), key_(key) {}

  void setKey(QWidget *key) { key_ = key; }
  QWidget *key() const { return key_; }

  OverlayHost *state() const {
    if (key_)
      if (OverlayHost *host = OverlayHost::existing(key_)) return host;
    if (ctx_)
      if (QWidget *window = ctx_->window()) return OverlayHost::existing(window);
    return nullptr;
  }

 private:
  QPointer<WindowContext> ctx_;
  QPointer<QWidget> key_;
};

}  // namespace cv
