/*
 * Reads a session's frames from the core: the size and the hand-back go through the generated
 * bridge, while the pixels come through a function pointer looked up at construction.
 */
#include "frame_source.h"

#include "generated_bridge.h"
#include "log.h"

CoreFrameSource::CoreFrameSource(CorvaneImpl &bind) : bind_(bind) {
  try {
    direct_ = reinterpret_cast<DirectFrameFn>(bind_.platform().wire().support("session_get_rgba"));
  } catch (const std::exception &e) {
    // direct_ stays null, so getRgba returns empty spans.
    cv::log(QStringLiteral("session_get_rgba is missing: ") + errorText(e));
  }
}

uint64_t CoreFrameSource::getRgbaSize(const QUuid &sessionId, int display) {
  return bind_.sessionGetRgbaSize(sessionId, uintptr_t(display));
}

std::span<const uint8_t> CoreFrameSource::getRgba(const QUuid &sessionId, int display, uint64_t size) {
  if (!direct_) return {};
  const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();
  const uint8_t *data = direct_(id.constData(), display);
  if (!data) return {};
  // No copy is made; `size` is taken as given.
  return {data, size_t(size)};
}

void CoreFrameSource::nextRgba(const QUuid &sessionId, int display) {
  bind_.sessionNextRgba(sessionId, uintptr_t(display));
}
