#include "native_model.h"

PlatformFFI::PlatformFFI(cv::WindowContext &context) : QObject(&context), context_(context) {}

PlatformFFI &PlatformFFI::of(cv::WindowContext &context) {
  if (auto existing = context.registry().find<PlatformFFI *>()) return **existing;
  auto *ffi = new PlatformFFI(context);  // owned by the context (QObject parent)
  context.registry().put(std::make_shared<PlatformFFI *>(ffi), {}, true);
  return *ffi;
}

CorvaneImpl &PlatformFFI::bind() {
  if (!bind_) throw CoreBridgeError(QStringLiteral("LateInitializationError: Field '_ffiBind' has not been initialized."));
  return *bind_;
}
