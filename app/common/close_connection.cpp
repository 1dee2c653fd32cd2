/*
 * Looks up the SessionTabCloser in the window's registry on each call and forwards to it. Without
 * one, closing only logs and the port-forward question answers false; exceptions from closing are
 * logged too.
 */
#include "close_connection.h"

#include "log.h"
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

bool isPortForwardWindow(cv::WindowContext &ctx) {
  auto closer = ctx.registry().find<SessionTabCloser>();
  return closer && closer->isPortForwardWindow();
}
