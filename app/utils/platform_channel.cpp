/*
 * Gives each window context one channel object and turns its cursor calls into futures answered by
 * the installed host.
 */
#include "platform_channel.h"

#include <QVariantMap>
#include <memory>

CvPlatformChannel &CvPlatformChannel::of(cv::WindowContext &context) {
  if (auto existing = context.registry().find<CvPlatformChannel *>()) return **existing;
  auto *channel = new CvPlatformChannel(&context);  // owned by the context
  // The entry holds only a pointer to the channel, so dropping it frees that pointer and not the
  // channel itself.
  context.registry().put(std::make_shared<CvPlatformChannel *>(channel), {}, true);
  return *channel;
}

QFuture<bool> CvPlatformChannel::bumpMouse(int dx, int dy) {
  if (!host_) return QtFuture::makeReadyFuture(false);
  const QVariantMap arguments{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}};
  return host_(QStringLiteral("bumpMouse"), arguments).then([](const QVariant &reply) {
    return reply.isValid() && !reply.isNull() && reply.toBool();
  });
}
