/*
 * Puts the dialogs of an in-app update on the overlay manager of the global session object and
 * moves the bar of the download dialog. Each method that opens or closes a dialog looks the
 * manager up afresh through target() and gives up when there is none. showProgress leaves behind
 * the bar and a tag; setProgress and closeProgress work on these and have no effect before it has
 * run.
 */
#include "update_download_dialogs.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "common/core_helpers.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/session_ffi.h"
#include "window_context.h"

namespace {

// The bar counts in whole steps, so a fraction is multiplied by this: 0.5 becomes step 500, and
// one step is a tenth of a percent.
constexpr int kProgressSteps = 1000;
const QString kUpdateErrorType = QStringLiteral("custom-nocancel-nook-hasclose");

class OverlayUpdateDownloadView : public UpdateDownloadView {
 public:
  explicit OverlayUpdateDownloadView(cv::WindowContext &ctx) : ctx_(&ctx) {}

  void showFileNameError(const QString &text, const QString &releasePageUrl) override {
    auto [ffi, dialogs] = target();
    if (!dialogs) return;
    msgBox(ffi->sessionId, kUpdateErrorType, QStringLiteral("Error"), text, releasePageUrl, *dialogs);
  }

  void showProgress(std::function<void()> onCancel) override {
    auto [ffi, dialogs] = target();
    if (!dialogs) return;
    dialogs->dismissAll();
    cv::WindowContext &ctx = *ctx_;
    // The builder gets the address of bar_ instead of `this`, so this view has to exist whenever
    // the builder runs. If it runs again, the slot follows the newest bar.
    QPointer<QProgressBar> *barSlot = &bar_;
    progressTag_ = QString();
    dialogs->show(
        [&ctx, barSlot, onCancel](std::function<void()>, OverlayDialogManager::Close, QWidget *) -> QWidget * {
          auto *title = new QLabel(translate(ctx, QStringLiteral("Downloading {") + appName(ctx) + QLatin1Char('}')));
          // Plain text keeps an application name that contains markup characters from being
          // rendered as rich text.
          title->setTextFormat(Qt::PlainText);
          auto *content = new QWidget;
          auto *col = new QVBoxLayout(content);
          col->setContentsMargins(8, 12, 8, 0);
          auto *bar = new QProgressBar(content);
          bar->setObjectName(QStringLiteral("cvUpdateProgress"));
          bar->setRange(0, kProgressSteps);
          bar->setValue(0);
          bar->setTextVisible(false);
          bar->setFixedHeight(20);
          // The highlight on a light track, from the window's palette so that it follows the theme.
          bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 5px;"
                                            " background: palette(midlight); }"
                                            " QProgressBar::chunk { border-radius: 5px; background: palette(highlight); }"));
          col->addWidget(bar);
          *barSlot = bar;
          CustomAlertDialog::Options frame;
          frame.title = title;
          frame.content = content;
          auto *cancel = dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(onCancel));
          cancel->setObjectName(QStringLiteral("cvUpdateCancel"));
          frame.actions = {cancel};
          // The button and the frame's own cancel run the same callback. The builder ignores the
          // Close it is handed, so the dialog is taken down by closeProgress or a dismissAll.
          frame.onCancel = onCancel;
          return new CustomAlertDialog(frame);
        },
        {progressTag_ = QStringLiteral("update-download"), false, false});
  }

  void setProgress(std::optional<qint64> total, qint64 downloaded) override {
    // The QPointer turns null when the bar is deleted, so progress that arrives after the dialog
    // has gone is dropped.
    if (!bar_) return;
    double value = 0;
    // An unknown total leaves the bar at 0, and a total of 0 counts as finished, which also avoids
    // dividing by zero. Otherwise 300 of 1200 gives 0.25 and step 250; more bytes than the total
    // stop at 1.0, and a negative total cannot push the value below 0.
    if (total) value = *total == 0 ? 1.0 : qBound(0.0, double(downloaded) / double(*total), 1.0);
    bar_->setValue(int(value * kProgressSteps));
  }

  void closeProgress() override {
    auto [ffi, dialogs] = target();
    // Dismissing by tag leaves other dialogs of the manager alone. The tag is empty as long as no
    // download dialog was shown.
    if (dialogs && !progressTag_.isEmpty()) dialogs->dismissByTag(progressTag_);
  }

  void showError(std::function<void()> onDownload, std::function<void()> onRetry) override {
    auto [ffi, dialogs] = target();
    if (!dialogs) return;
    dialogs->dismissAll();
    cv::WindowContext &ctx = *ctx_;
    QPointer<OverlayDialogManager> manager(dialogs);
    // The buttons can outlive the manager, so it is held through a QPointer and checked at the
    // moment of closing.
    auto closeAll = [manager] {
      if (manager) manager->dismissAll();
    };
    dialogs->show(
        [&ctx, closeAll, onDownload, onRetry](std::function<void()>, OverlayDialogManager::Close,
                                               QWidget *) -> QWidget * {
          CustomAlertDialog::Options frame;
          frame.content = msgboxContent(ctx, kUpdateErrorType, QStringLiteral("Error"),
                                        QStringLiteral("download-new-version-failed-tip"));
          for (QLabel *label : frame.content->findChildren<QLabel *>())
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
          auto *download = dialogButton(ctx, QStringLiteral("Download"), outlinedAction([closeAll, onDownload] {
                                          onDownload();
                                          closeAll();
                                        }));
          download->setObjectName(QStringLiteral("cvUpdateErrorDownload"));
          // Retry closes first and Download closes last. The order matters here: if onRetry opens
          // a new progress dialog at once, a dismissAll after it would take that one down as well.
          auto *retry = dialogButton(ctx, QStringLiteral("Retry"), outlinedAction([closeAll, onRetry] {
                                       closeAll();
                                       onRetry();
                                     }));
          retry->setObjectName(QStringLiteral("cvUpdateErrorRetry"));
          auto *close = dialogButton(ctx, QStringLiteral("Close"), filledAction(closeAll));
          close->setObjectName(QStringLiteral("cvUpdateErrorClose"));
          frame.actions = {download, retry, close};
          // Submitting or cancelling the frame just closes it; a download or a retry takes a press
          // of its own button.
          frame.onCancel = closeAll;
          frame.onSubmit = closeAll;
          return new CustomAlertDialog(frame);
        },
        {QStringLiteral("custom-nocancel-nook-hasclose-Error-Error"), false, false});
  }

  void showUpdatePrompt(int seconds, std::function<void()> onOk) override {
    auto [ffi, dialogs] = target();
    if (!dialogs) return;
    const QString name = appName(*ctx_);
    MsgBoxOptions options;
    options.onSubmit = std::move(onOk);
    options.submitTimeout = seconds;
    // msgBox closes every dialog of the manager first: the download dialog goes with them.
    msgBox(ffi->sessionId, QStringLiteral("custom-nocancel"), QStringLiteral("{") + name + QStringLiteral("} Update"),
           QStringLiteral("{") + name + QStringLiteral("}-to-update-tip"), QString(), *dialogs, options);
  }

 private:
  // Both parts are set or both are null, so callers test the manager alone. The session pointer is
  // returned with it to keep the session alive while the caller uses its manager. A window that is
  // already gone is passed over without a log entry.
  std::pair<std::shared_ptr<FFI>, OverlayDialogManager *> target() {
    if (!ctx_) return {nullptr, nullptr};
    auto ffi = ctx_->registry().find<FFI>();
    if (!ffi) {
      cv::log(QStringLiteral("update download: no global session object to show its dialogs"));
      return {nullptr, nullptr};
    }
    return {ffi, &sessionDialogs(*ffi)};
  }

  QPointer<cv::WindowContext> ctx_;
  QPointer<QProgressBar> bar_;
  // Set while the dialog is being shown and kept after closing, so a repeated closeProgress asks
  // for the same tag again.
  QString progressTag_;
};

}  // namespace

std::shared_ptr<UpdateDownloadView> makeOverlayUpdateDownloadView(cv::WindowContext &ctx) {
  return std::make_shared<OverlayUpdateDownloadView>(ctx);
}
