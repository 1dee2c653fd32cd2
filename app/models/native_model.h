// PlatformFFI: each window's one handle on the core library.
#pragma once

#include <QObject>
#include <memory>

#include "generated_bridge.h"
#include "native_library.h"
#include "window_context.h"

class PlatformFFI : public QObject {
  Q_OBJECT
 public:
  // The window's instance, created on first use and kept for the window's life.
  static PlatformFFI &of(cv::WindowContext &context);

  // The window's bridge. Reading it before the bridge is built throws CoreBridgeError.
  CorvaneImpl &bind();
  bool hasBind() const { return bind_ != nullptr; }
  // Installs a bridge built elsewhere (tests build one over the stand-in without init).
  void setBind(std::unique_ptr<CorvaneImpl> bind) { bind_ = std::move(bind); }

  cv::WindowContext &context() { return context_; }

 private:
  explicit PlatformFFI(cv::WindowContext &context);
  cv::WindowContext &context_;
  std::unique_ptr<CorvaneImpl> bind_;
};
