/*
 * Asks for consent to keyboard input on Wayland and ties the dialog to a shared
 * WaylandKeyboardConsent, which takes the decisions. The widgets hold the consent weakly and
 * forward clicks to it, while it reaches the dialog through two hooks, one to close and one to
 * rebuild. The continuation on the dialog's future owns the consent until the dialog has closed,
 * then marks it closed.
 */
#include "common/widgets/wayland_keyboard_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/session_ffi.h"
#include "models/wayland_keyboard_consent.h"

std::shared_ptr<WaylandKeyboardConsent> showWaylandKeyboardInputWarningDialog(const std::shared_ptr<FFI> &ffi,
                                                                              const QString &peerId,
                                                                              std::function<QCoro::Task<>()> onConfirmed) {
  // Without a session there is no context or manager to work with, so the caller has to expect a
  // null result.
  if (!ffi) return nullptr;
  cv::WindowContext &ctx = ffi->context();
  auto consent = std::make_shared<WaylandKeyboardConsent>(ctx, peerId, ffi->sessionId.toString(QUuid::WithoutBraces),
                                                          std::move(onConfirmed));
  OverlayDialogManager &dialogs = sessionDialogs(*ffi);
  // The Close function exists only once the builder has run, but the hook is installed before
  // that. Both share this slot; while it is empty the hook does nothing.
  auto closeFn = std::make_shared<OverlayDialogManager::Close>();
  consent->closeHook = [closeFn] {
    if (*closeFn) (*closeFn)({});
  };
  // The consent stores the dialog's setState below, so a strong reference captured in the builder
  // could make the two keep each other alive.
  std::weak_ptr<WaylandKeyboardConsent> weak = consent;
  cv::WindowContext *ctxp = &ctx;
  auto future = dialogs.show(
      [weak, closeFn, ctxp](std::function<void()> setState, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto c = weak.lock();
        if (!c) return nullptr;
        *closeFn = close;
        // Through this hook the consent can have the content built again. Each build reads busy()
        // and `remember` afresh, which is how the controls become disabled or enabled.
        c->rebuildHook = setState;
        const bool busy = c->busy();
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(msgboxContent(*ctxp, QString(), QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                     QStringLiteral("wayland-keyboard-input-consent-tip")));
        col->addSpacing(6);
        auto *why = new QPushButton(translate(*ctxp, QStringLiteral("Why this happens")));
        why->setObjectName(QStringLiteral("cvWaylandWhyLink"));
        why->setFlat(true);
        why->setCursor(Qt::PointingHandCursor);
        why->setStyleSheet(QStringLiteral("QPushButton { color: #2C8CFF; text-decoration: underline; border: none; "
                                          "text-align: left; padding: 0; }"));
        why->setEnabled(!busy);
        QObject::connect(why, &QPushButton::clicked, why, [] { openWaylandKeyboardIssueUrl(); });
        col->addWidget(why, 0, Qt::AlignLeft);
        auto *remember = new QCheckBox(translate(*ctxp, QStringLiteral("remember-wayland-keyboard-choice-tip")));
        remember->setObjectName(QStringLiteral("cvWaylandRemember"));
        // The tick comes from the consent, so it survives a rebuild. It is set before the signal
        // is connected, and so setting it does not call setRemember.
        remember->setChecked(c->remember);
        remember->setEnabled(!busy);
        QObject::connect(remember, &QCheckBox::toggled, remember, [weak](bool on) {
          if (auto c = weak.lock()) c->setRemember(on);
        });
        col->addWidget(remember);
        // Neither action closes the dialog here; both hand over to the consent, which has
        // closeHook for that.
        const auto ok = [weak] {
          if (auto c = weak.lock()) c->enableAndContinue();
        };
        const auto cancel = [weak] {
          if (auto c = weak.lock()) c->cancel();
        };
        auto *cancelButton = dialogButton(*ctxp, QStringLiteral("Cancel"), outlinedAction(cancel));
        cancelButton->setObjectName(QStringLiteral("cvWaylandCancel"));
        auto *okButton = dialogButton(*ctxp, QStringLiteral("OK"), filledAction(ok));
        okButton->setObjectName(QStringLiteral("cvWaylandOk"));
        cancelButton->setEnabled(!busy);
        okButton->setEnabled(!busy);
        CustomAlertDialog::Options options;
        options.content = content;
        options.actions = {cancelButton, okButton};
        // Submit and cancel can reach the frame without going through the disabled buttons, so
        // busy() is asked again at that moment instead of relying on the value taken at build
        // time.
        options.onSubmit = [weak, ok] {
          if (auto c = weak.lock(); c && !c->busy()) ok();
        };
        options.onCancel = [weak, cancel] {
          if (auto c = weak.lock(); c && !c->busy()) cancel();
        };
        submitFromContent(content);
        auto *dialog = new CustomAlertDialog(options);
        dialog->setObjectName(QStringLiteral("cvWaylandKeyboardDialog"));
        return dialog;
      },
      {QString(), false, false});
  // However it closed, none of its actions does anything afterwards; the steps live until then.
  future.then([consent](const QVariant &) { consent->markClosed(); }).onFailed([consent](const QException &e) {
    consent->markClosed();
    cv::log(QStringLiteral("Failed to show the Wayland keyboard dialog: ") + QString::fromUtf8(e.what()));
  });
  // The caller may drop this pointer: the continuation above holds its own reference until the
  // dialog is closed or has failed to show.
  return consent;
}
