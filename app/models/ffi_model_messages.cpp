// Connection messages of a session: message boxes, toasts, the waiting-for-image dialog and the
// reconnects they lead to.
#include <QUrl>

#include "common/close_connection.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"

using nlohmann::json;

namespace {
QString textOf(const json &event, const char *key, const QString &fallback = {}) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return fallback;
  return QString::fromStdString(it->get<std::string>());
}
}  // namespace

void FfiModel::handleMsgBox(const json &event, const QUuid &sessionId) {
  auto ffi = parent.lock();
  if (!ffi) return;
  const QString type = textOf(event, "type");
  const QString title = textOf(event, "title");
  const QString text = textOf(event, "text");
  const QString link = textOf(event, "link");
  const bool hasRetry = textOf(event, "hasRetry") == QStringLiteral("true");
  cv::log(QStringLiteral("msgbox: ") + type + QStringLiteral(" ") + title);
  if (text == QStringLiteral("Connected, waiting for image...")) {
    showConnectedWaitingForImage(ffi->dialogManager(), sessionId, type, title, text);
    return;
  }
  showMsgBox(sessionId, type, title, text, link, hasRetry, &ffi->dialogManager());
}

QCoro::Task<> FfiModel::showMsgBox(QUuid sessionId, QString type, QString title, QString text, QString link,
                                   bool hasRetry, OverlayDialogManager *dialogManager) {
  if (!dialogManager) co_return;
  msgBox(sessionId, type, title, text, link, *dialogManager);
  cancelTimer(retryReconnectTimer);
  if (!hasRetry) {
    reconnectTimeout = 1;
    offlineRetryStart.reset();
  }
  co_return;
}

void FfiModel::reconnect(OverlayDialogManager &dialogManager, const QUuid &sessionId, bool forceRelay) {
  _cancelPendingMonitorRestore();
  try {
    PlatformFFI::of(context()).bind().sessionReconnect(sessionId, forceRelay);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
  }
  clearPermissions();
  dialogManager.dismissAll();
}

bool FfiModel::shouldAutoRetryOnOffline(const QString &, const QString &, const QString &) { return false; }

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager &, const QUuid &, const QString &, const QString &,
                                            const QString &) {
  if (!waitForFirstImage()) return;
  waitForImageDialogShow.set(true);
}

QCoro::Task<> FfiModel::showRelayHintDialog(QUuid sessionId, QString type, QString title, QString text,
                                            OverlayDialogManager *dialogManager) {
  if (dialogManager) msgBox(sessionId, type, title, text, QString(), *dialogManager);
  co_return;
}

void FfiModel::showPrivacyFailedDialog(const QUuid &sessionId, const QString &type, const QString &title,
                                       const QString &text, const QString &link, bool hasRetry,
                                       OverlayDialogManager &dialogManager) {
  showMsgBox(sessionId, type, title, text, link, hasRetry, &dialogManager);
}

void FfiModel::cancelMsgBox(const json &event, const QUuid &sessionId) {
  auto ffi = parent.lock();
  if (!ffi) return;
  ffi->dialogManager().dismissByTag(sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-") +
                                    textOf(event, "tag"));
}

void FfiModel::handleToast(const json &event) { cv::log(QStringLiteral("toast: ") + textOf(event, "text")); }

void FfiModel::handleMultipleWindowsSession(const json &, const QUuid &) {
  cv::log(QStringLiteral("multiple windows sessions: not offered yet"));
}

void FfiModel::onUrlSchemeReceived(const json &event) {
  cv::log(QStringLiteral("url scheme received: ") + textOf(event, "url").trimmed());
}

void FfiModel::_handlePortableServiceRunning(const json &event) {
  auto ffi = parent.lock();
  if (!ffi) return;
  ffi->elevationModel()->running = textOf(event, "running") == QStringLiteral("true");
}

void FfiModel::resetRestartReconnectState() { cancelTimer(restartReconnectTimer); }
