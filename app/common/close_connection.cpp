#include "close_connection.h"

#include "log.h"
#include "models/session_ffi.h"
#include "window_context.h"

void closeConnection(cv::WindowContext &ctx, const std::optional<QString> &id) {
  auto closer = ctx.registry().find<SessionTabCloser>();
  if (!closer) {
    cv::log(QStringLiteral("[closeConnection] no tab controller in this window"));
    return;
  }
  try {
    closer->closeBy(id);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("[closeConnection] Failed to close: ") + QString::fromUtf8(e.what()));
  }
}

void closeSessionTab(cv::WindowContext &ctx, const std::weak_ptr<FFI> &session) {
  auto ffi = session.lock();
  closeConnection(ctx, ffi && !ffi->id.isEmpty() ? std::optional<QString>(ffi->id) : std::nullopt);
}

bool isPortForwardWindow(cv::WindowContext &ctx) {
  auto closer = ctx.registry().find<SessionTabCloser>();
  return closer && closer->isPortForwardWindow();
}
