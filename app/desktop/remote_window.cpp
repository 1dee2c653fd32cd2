#include "remote_window.h"

#include <QPointer>
#include <QVBoxLayout>

#include <QCheckBox>
#include <QLabel>
#include <QPromise>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/session_ffi.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/widgets/toolbar_dialogs.h"
#include "desktop/pages/remote_tab_page.h"
#include "log.h"
#include "models/native_model.h"
#include "models/state_model.h"

QFuture<CloseConfirmAnswer> askCloseConfirmInWindow(cv::WindowContext &ctx) {
  auto promise = std::make_shared<QPromise<CloseConfirmAnswer>>();
  promise->start();
  QFuture<CloseConfirmAnswer> future = promise->future();
  auto global = ctx.registry().find<FFI>();
  if (!global) {
    promise->addResult(CloseConfirmAnswer{false, true});
    promise->finish();
    return future;
  }
  auto confirmNextTime = std::make_shared<bool>(true);
  cv::WindowContext *c = &ctx;
  sessionDialogs(*global)
      .show([c, confirmNextTime](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(new QLabel(translate(*c, QStringLiteral("Disconnect all devices?"))));
        auto *box = new QCheckBox(translate(*c, QStringLiteral("Confirm before closing multiple tabs")));
        box->setChecked(true);
        QObject::connect(box, &QCheckBox::toggled, box, [confirmNextTime](bool on) { *confirmNextTime = on; });
        col->addWidget(box);
        auto *title = new QLabel(QStringLiteral("\u26A0  ") + translate(*c, QStringLiteral("Warning")));
        title->setStyleSheet(QStringLiteral("color:#F44336;"));
        DialogButtonOptions cancel;
        cancel.onPressed = [close] { close({}); };
        cancel.isOutline = true;
        DialogButtonOptions ok;
        ok.onPressed = [close] { close(true); };
        CustomAlertDialog::Options frame;
        frame.title = title;
        frame.content = content;
        frame.actions = {dialogButton(*c, QStringLiteral("Cancel"), cancel), dialogButton(*c, QStringLiteral("OK"), ok)};
        frame.onSubmit = [close] { close(true); };
        frame.onCancel = [close] { close({}); };
        return new CustomAlertDialog(frame);
      })
      .then([promise, confirmNextTime](QVariant result) {
        promise->addResult(CloseConfirmAnswer{result.toBool(), *confirmNextTime});
        promise->finish();
      })
      .onFailed([promise](const QException &) {
        promise->addResult(CloseConfirmAnswer{false, true});
        promise->finish();
      });
  return future;
}

namespace {

// The window's one tab page: made on the first build, found again on a rebuild of the view.
ConnectionTabPage *ensureTabPage(cv::WindowContext &context, const nlohmann::json &params) {
  if (QWidget *window = context.window())
    if (auto *existing = window->findChild<ConnectionTabPage *>()) return existing;
  // The sessions of this window show their dialogs over their pages, the toolbar's too.
  installOverlaySessionPrompts(context);
  installSessionToolbarDialogs(context);
  try {
    PlatformFFI::of(context).bind().mainInitInputSource();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to init the input source: ") + QString::fromUtf8(e.what()));
  }
  StateGlobal::instance(context).getInputSource(true);

  cv::WindowContext *askCtx = &context;
  setCloseConfirmAsker(context, [askCtx] { return askCloseConfirmInWindow(*askCtx); });
  return new ConnectionTabPage(context, params);
}

QWidget *frameAround(cv::WindowContext &context, ConnectionTabPage *page) {
  return windowFrameAround(context, page, QStringLiteral("cvRemoteWindowFrame"));
}

}  // namespace

QWidget *windowFrameAround(cv::WindowContext &context, QWidget *page, const QString &objectName) {
  auto *frame = new QWidget;
  frame->setObjectName(objectName);
  auto *lay = new QVBoxLayout(frame);
  const int border = static_cast<int>(StateGlobal::instance(context).windowBorderWidth());
  lay->setContentsMargins(border, border, border, border);
  if (page) lay->addWidget(page);
  return frame;
}

QWidget *remoteDesktopWindowRoot(cv::WindowContext &context, const nlohmann::json &params) {
  return frameAround(context, ensureTabPage(context, params));
}

ConnectionTabPage *buildRemoteDesktopWindow(cv::WindowContext &context, const nlohmann::json &params) {
  QWidget *window = context.window();
  if (!window) {
    window = new QWidget;
    context.attach(window);
    QObject::connect(&context, &QObject::destroyed, window, [window] { delete window; });
  }
  ConnectionTabPage *page = ensureTabPage(context, params);
  QPointer<ConnectionTabPage> keep(page);
  cv::WindowContext *ctx = &context;
  auto *wrapper = new RefreshWrapper([keep, ctx]() -> QWidget * { return frameAround(*ctx, keep); }, window);
  auto *lay = window->layout() ? window->layout() : new QVBoxLayout(window);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(wrapper);

  MyTheme &theme = MyTheme::of(context);
  theme.apply(theme.getThemeModePreference());
  return page;
}
