// Connection messages of a session: message boxes, toasts, the waiting-for-image dialog and the
// reconnects they lead to.
#include <algorithm>
#include <limits>

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/close_connection.h"
#include "common/connect.h"
#include "common/links.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/widgets/connection_dialogs.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/window_routines.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/reconnect_backoff.h"
#include "models/session_ffi.h"
#include "utils/json_fields.h"
#include "utils/multi_window_manager.h"

using nlohmann::json;

namespace {



void exitRelativeMouseMode(FFI &ffi) {
  if (InputModel *input = ffi.inputModel(); input && input->relativeMouseMode()) input->setRelativeMouseMode(false);
}

// The last toast the core asked for in a window; a new one replaces it.
struct CoreToast {
  QPointer<QLabel> label;
};

class ClickToClose : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      if (auto *w = qobject_cast<QWidget *>(watched)) w->hide();
      return true;
    }
    return false;
  }
};

}  // namespace

void FfiModel::handleMsgBox(const json &event, const QUuid &sessionId) {
  auto ffi = parent.lock();
  if (!ffi) return;
  OverlayDialogManager &dialogManager = ffi->dialogManager();
  const QString type = textOr(event, "type");
  const QString title = textOr(event, "title");
  const QString text = textOr(event, "text");
  const QString link = textOr(event, "link");
  const bool hasRetry = textOr(event, "hasRetry") == QLatin1String("true");

  if (title == QLatin1String("Connection Error") || type == QLatin1String("restarting") ||
      type.contains(QLatin1String("error")))
    exitRelativeMouseMode(*ffi);

  if (type == QLatin1String("re-input-password")) {
    wrongPasswordDialog(ffi, sessionId, dialogManager, type, title, text);
  } else if (type == QLatin1String("input-2fa")) {
    enter2FaDialog(ffi, sessionId, dialogManager);
  } else if (type == QLatin1String("input-password")) {
    enterPasswordDialog(ffi, sessionId, dialogManager);
  } else if (type == QLatin1String("terminal-admin-login")) {
    enterUserLoginDialog(ffi, sessionId, dialogManager);
  } else if (type == QLatin1String("terminal-admin-login-password")) {
    enterUserLoginAndPasswordDialog(ffi, sessionId, dialogManager);
  } else if (type == QLatin1String("restarting")) {
    if (restartReconnectTimer) return;  // a restart reconnect is already under way
    exitRelativeMouseMode(*ffi);
    _cancelPendingMonitorRestore();
    try {
      PlatformFFI::of(context()).bind().sessionReconnect(sessionId, false).onFailed([](const QException &e) {
        cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
      });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
    }
    clearPermissions();
    QPointer<FfiModel> self(this);
    QPointer<OverlayDialogManager> manager(&dialogManager);
    restartReconnectTimer = makeSingleShot(restartReconnectDelayMs, [self, manager, sessionId] {
      if (!self) return;
      cancelTimer(self->restartReconnectTimer);
      auto alive = self->parent.lock();
      if (!alive || alive->closed || !manager) return;
      self->reconnect(*manager, sessionId, false);
    });
  } else if (type == QLatin1String("restarting-show")) {
    cancelTimer(restartReconnectTimer);
    reconnect(dialogManager, sessionId, false);
  } else if (type == QLatin1String("wait-remote-accept-nook")) {
    showWaitAcceptDialog(sessionId, type, title, text, dialogManager);
  } else if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) {
    showOnBlockDialog(sessionId, type, title, text, dialogManager);
  } else if (type == QLatin1String("wait-uac")) {
    showWaitUacDialog(sessionId, dialogManager, type);
  } else if (type == QLatin1String("elevation-error")) {
    showElevationError(sessionId, type, title, text, dialogManager);
  } else if (type == QLatin1String("relay-hint") || type == QLatin1String("relay-hint2")) {
    showRelayHintDialog(sessionId, type, title, text, &dialogManager);
  } else if (text == QLatin1String("Connected, waiting for image...")) {
    showConnectedWaitingForImage(dialogManager, sessionId, type, title, text);
  } else if (title == QLatin1String("Privacy mode")) {
    showPrivacyFailedDialog(sessionId, type, title, text, link, hasRetry, dialogManager);
  } else {
    const bool retry = hasRetry || shouldAutoRetryOnOffline(type, title, text);
    showMsgBox(sessionId, type, title, text, link, retry, &dialogManager);
  }
}

QCoro::Task<> FfiModel::showMsgBox(QUuid sessionId, QString type, QString title, QString text, QString link,
                                   bool hasRetry, OverlayDialogManager *dialogManager) {
  if (!dialogManager) co_return;
  // The end-of-connection note is not offered yet, so every message ends in its box.
  MsgBoxOptions options;
  if (hasRetry) {
    QPointer<FfiModel> self(this);
    options.reconnect = [self](OverlayDialogManager &manager, const QUuid &id, bool forceRelay) {
      if (self) self->reconnect(manager, id, forceRelay);
    };
    options.reconnectTimeout = reconnectTimeout;
  }
  msgBox(sessionId, type, title, text, link, *dialogManager, options);

  cancelTimer(retryReconnectTimer);
  if (hasRetry) {
    QPointer<FfiModel> self(this);
    QPointer<OverlayDialogManager> manager(dialogManager);
    retryReconnectTimer = makeSingleShot(reconnectDelayMs(reconnectTimeout, reconnectUnitMs), [self, manager, sessionId] {
      if (!self) return;
      cancelTimer(self->retryReconnectTimer);
      if (manager) self->reconnect(*manager, sessionId, false);
    });
    reconnectTimeout = doubledReconnectTimeout(reconnectTimeout);
  } else {
    reconnectTimeout = 1;
    offlineRetryStart.reset();
  }
  co_return;
}

void FfiModel::reconnect(OverlayDialogManager &dialogManager, const QUuid &sessionId, bool forceRelay) {
  if (auto ffi = parent.lock()) exitRelativeMouseMode(*ffi);
  _cancelPendingMonitorRestore();
  try {
    PlatformFFI::of(context()).bind().sessionReconnect(sessionId, forceRelay).onFailed([](const QException &e) {
      cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_reconnect failed: ") + QString::fromUtf8(e.what()));
  }
  clearPermissions();
  dialogManager.dismissAll();
  cv::WindowContext *ctx = &context();
  std::weak_ptr<FFI> weak = parent;
  dialogManager.showLoading(translate(*ctx, QStringLiteral("Connecting...")), [ctx, weak] { closeSessionTab(*ctx, weak); });
}

bool FfiModel::shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text) {
  const bool peerInfoReceived = peerInfo() && peerInfo()->isSet();
  if (!isRetriableOfflineError(type, title, text, peerInfoReceived)) return false;
  return offlineRetryAllowed(offlineRetryStart, std::chrono::steady_clock::now(), offlineRetryWindowSeconds);
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager &dialogManager, const QUuid &sessionId,
                                            const QString &type, const QString &title, const QString &text) {
  if (!waitForFirstImage()) return;
  cv::WindowContext *ctx = &context();
  std::weak_ptr<FFI> weak = parent;
  OverlayDialogManager::ShowOptions options;
  options.tag = sessionTag(sessionId, QStringLiteral("waiting-for-image"));
  dialogManager.show(
      [ctx, weak, type, title, text](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto cancel = [ctx, weak, close] {
          close({});
          closeSessionTab(*ctx, weak);
        };
        CustomAlertDialog::Options frame;
        QWidget *body = msgboxContent(*ctx, type, title, text);
        for (auto *label : body->findChildren<QLabel *>()) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        frame.content = body;
        frame.actions = {dialogButton(*ctx, QStringLiteral("Cancel"), outlinedAction(cancel))};
        frame.onCancel = cancel;
        return new CustomAlertDialog(frame);
      },
      options);
  waitForImageDialogShow.set(true);
  cancelTimer(waitForImageTimer);
  QPointer<FfiModel> self(this);
  waitForImageTimer = makeSingleShot(waitForImageDelayMs, [self, sessionId] {
    if (!self) return;
    cancelTimer(self->waitForImageTimer);
    if (!self->waitForFirstImage() || self->waitingAfterRenderSwitch) return;
    try {
      PlatformFFI::of(self->context()).bind().sessionInputOsPassword(sessionId, QString()).onFailed([](const QException &) {});
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_input_os_password failed: ") + QString::fromUtf8(e.what()));
    }
  });
  try {
    PlatformFFI::of(context()).bind().sessionOnWaitingForImageDialogShow(sessionId).onFailed([](const QException &) {});
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_on_waiting_for_image_dialog_show failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> FfiModel::showRelayHintDialog(QUuid sessionId, QString type, QString title, QString text,
                                            OverlayDialogManager *dialogManager) {
  if (!dialogManager) co_return;
  cv::WindowContext *ctx = &context();
  QString body = translate(*ctx, text);
  if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104")))
    body += QStringLiteral("\n\n") + translate(*ctx, QStringLiteral("relay_hint_tip"));
  std::weak_ptr<FFI> weak = parent;
  QPointer<FfiModel> self(this);
  QPointer<OverlayDialogManager> manager(dialogManager);
  OverlayDialogManager::ShowOptions options;
  options.tag = sessionTag(sessionId, type);
  dialogManager->show(
      [ctx, weak, self, manager, sessionId, type, title, body](std::function<void()>, OverlayDialogManager::Close close,
                                                              QWidget *) -> QWidget * {
        auto closeTab = [ctx, weak, close] {
          close({});
          closeSessionTab(*ctx, weak);
        };
        auto reconnectWith = [self, manager, sessionId](bool relay) {
          return [self, manager, sessionId, relay] {
            if (self && manager) self->reconnect(*manager, sessionId, relay);
          };
        };
        const QString green = QStringLiteral("background-color:#34A853;");
        QList<QWidget *> actions;
        actions << dialogButton(*ctx, QStringLiteral("Close"), outlinedAction(closeTab));
        if (type == QLatin1String("relay-hint"))
          actions << dialogButton(*ctx, QStringLiteral("Connect via relay"),
                                  outlinedAction(reconnectWith(true)));
        actions << dialogButton(*ctx, QStringLiteral("Retry"), filledAction(reconnectWith(false)));
        if (type == QLatin1String("relay-hint2"))
          actions << dialogButton(*ctx, QStringLiteral("Connect via relay"),
                                  filledAction(reconnectWith(true), green));
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(*ctx, type, title, body);
        frame.actions = actions;
        frame.onCancel = closeTab;
        return new CustomAlertDialog(frame);
      },
      options);
  co_return;
}

void FfiModel::showPrivacyFailedDialog(const QUuid &sessionId, const QString &type, const QString &title,
                                       const QString &text, const QString &link, bool hasRetry,
                                       OverlayDialogManager &dialogManager) {
  QPointer<FfiModel> self(this);
  QPointer<OverlayDialogManager> manager(&dialogManager);
  makeSingleShot(privacyFailedDelayMs, [self, manager, sessionId, type, title, text, link, hasRetry] {
    if (self && manager) self->showMsgBox(sessionId, type, title, text, link, hasRetry, manager);
  });
}

void FfiModel::cancelMsgBox(const json &event, const QUuid &sessionId) {
  auto ffi = parent.lock();
  if (!ffi) return;
  ffi->dialogManager().dismissByTag(sessionTag(sessionId, textOr(event, "tag")));
}

void FfiModel::handleToast(const json &event) {
  cv::WindowContext &ctx = context();
  int durationMs = kCoreToastDefaultMs;
  if (auto it = event.find("dur_msec"); it != event.end()) {
    if (!it->is_number_integer()) throw std::invalid_argument("dur_msec is not an integer");
    // A duration beyond a timer's range would wrap round.
    durationMs = static_cast<int>(std::clamp<long long>(it->get<long long>(), 0, std::numeric_limits<int>::max()));
  }
  const QString type = textOr(event, "type", QStringLiteral("info"));
  const QString text = textOr(event, "text");
  auto holder = ctx.registry().find<CoreToast>();
  if (!holder) holder = ctx.registry().put(std::make_shared<CoreToast>());
  if (holder->label) holder->label->hide();
  QLabel *label = showCoreToast(ctx, text.isEmpty() ? translate(ctx, QStringLiteral("Loading...")) : translate(ctx, text),
                                durationMs);
  holder->label = label;
  if (!label) return;
  if (!text.isEmpty() && type.contains(QLatin1String("error")))
    label->setStyleSheet(label->styleSheet() + QStringLiteral(" QLabel#cvToast { color: #F44336; }"));
  label->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  label->installEventFilter(new ClickToClose(label));
}

void FfiModel::handleMultipleWindowsSession(const json &event, const QUuid &sessionId) {
  auto ffi = parent.lock();
  if (!ffi) return;
  cv::WindowContext &ctx = context();
  showWindowsSessionsDialog(ffi, translate(ctx, QStringLiteral("Multiple Windows sessions found")),
                            translate(ctx, QStringLiteral("Please select the session you want to connect to")),
                            ffi->dialogManager(), sessionId, textOr(event, "windows_sessions"));
}

void FfiModel::onUrlSchemeReceived(const json &event) {
  cv::WindowContext &ctx = context();
  const QString url = textOr(event, "url").trimmed();
  QString prefix;
  try {
    prefix = PlatformFFI::of(ctx).bind().mainUriPrefixSync();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_uri_prefix_sync failed: ") + QString::fromUtf8(e.what()));
  }
  if (!prefix.isEmpty() && url.startsWith(prefix) && handleUriLink(managerLinkTarget(ctx), prefix, {}, url)) return;
  if (url == QLatin1String("close")) {
    cv::log(QStringLiteral("closing all instances"));
    QPointer<cv::WindowContext> alive(&ctx);
    QTimer::singleShot(0, &ctx, [alive]() -> void {
      if (!alive) return;
      [](QPointer<cv::WindowContext> c) -> QCoro::Task<> {
        co_await CorvaneMultiWindowManager::of(*c).closeAllSubWindows();
        if (!c) co_return;
        if (auto f = cv::MultiWindow::of(*c)) f->close(0);
      }(alive);
    });
    return;
  }
  windowOnTop(ctx, std::nullopt);
}

void FfiModel::_handlePortableServiceRunning(const json &event) {
  auto ffi = parent.lock();
  if (!ffi) return;
  ffi->elevationModel()->running = textOr(event, "running") == QLatin1String("true");
}

void FfiModel::resetRestartReconnectState() { cancelTimer(restartReconnectTimer); }
