/*
 * Builds the dialogs for raising rights on the remote side, which lead into one another: a
 * request, once sent, closes and opens the wait note, and Retry in the error box opens the request
 * again. Each function files its dialog under a tag made from the session id and hands the manager
 * a builder that makes the widget. The builders hold the window context by reference, so it must
 * outlive the dialogs. The manager is held by a guarded pointer where a button opens a follow-up
 * dialog, and that step is skipped once the manager is gone.
 */
#include "elevation_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/color_theme_extension.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

// The returned future comes from this dialog alone. Every way out closes it with an empty value,
// so a caller can't tell OK from Cancel by the result.
QFuture<QVariant> showRequestElevationDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager) {
  cv::WindowContext &ctx = dialogManager.context();
  QPointer<OverlayDialogManager> manager(&dialogManager);
  dialogManager.dismissAll();
  OverlayDialogManager::ShowOptions options;
  options.tag = sessionTag(sessionId, QStringLiteral("request-elevation"));
  return dialogManager.show(
      [&ctx, manager, sessionId](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto *askUser = new QRadioButton(translate(ctx, QStringLiteral("Ask the remote user for authentication")), content);
        askUser->setObjectName(QStringLiteral("cvElevateAsk"));
        // The choice that needs no account is the default, which matches the account part being
        // hidden at the start.
        askUser->setChecked(true);
        col->addWidget(askUser);
        auto *note = new QLabel(translate(ctx, QStringLiteral("Choose this if the remote account is administrator")), content);
        note->setStyleSheet(QStringLiteral("font-size:13px;"));
        col->addWidget(note);
        // Both radio buttons have the same parent, which is what makes Qt switch one off when the
        // other is chosen. Moving one into a container of its own would break that.
        auto *logon = new QRadioButton(translate(ctx, QStringLiteral("Transmit the username and password of administrator")),
                                       content);
        logon->setObjectName(QStringLiteral("cvElevateLogon"));
        col->addWidget(logon);
        // The account part keeps its texts while hidden.
        auto *account = new QWidget(content);
        auto *acol = new QVBoxLayout(account);
        acol->setContentsMargins(0, 0, 0, 0);
        auto *tip = new QLabel(QStringLiteral("\u2139 ") + translate(ctx, QStringLiteral("still_click_uac_tip")), account);
        tip->setObjectName(QStringLiteral("cvElevateTip"));
        tip->setWordWrap(true);
        // A light grey box on the light theme, a translucent grey on the dark one, with the theme's
        // text; worked out over the dialog's own ground, from the theme the dialog is shown in and
        // again when that changes (a sheet naming palette colours takes them from the palette the
        // label had when it was made: the application's light one).
        followPalette(tip, [tip] {
          // Colours are read from the parent, because the label's own palette is affected by the
          // sheet set here.
          QWidget *holder = tip->parentWidget();
          const bool dark = MyTheme::isDark(holder);
          const QColor ground = holder->palette().color(QPalette::Window);
          const QColor ink = dark ? QColor(Qt::white) : QColor(Qt::black);
          // The border goes further from the ground towards the text colour than the fill does
          // (0.2 against 0.08 on dark, 0.16 against 0.05 on light), so it stays visible around the
          // box. name() writes #rrggbb without alpha, so the colours are mixed beforehand instead
          // of being left translucent.
          const QString sheet =
              QStringLiteral("QLabel{font-size:13px; background:%1; border:1px solid %2; border-radius:8px; padding:6px;}")
                  .arg(lerpColor(ground, ink, dark ? 0.08 : 0.05).name(), lerpColor(ground, ink, dark ? 0.2 : 0.16).name());
          // Setting a sheet restyles the label and can raise change events of its own; skipping an
          // identical one keeps this from setting itself off again.
          if (tip->styleSheet() != sheet) tip->setStyleSheet(sheet);
        });
        acol->addWidget(tip);
        // Autofocus stays at its default, on, and counts from the first showing: the username asks
        // for the keyboard when the account part first appears, not when the dialog opens. The
        // password field's default is off, so the two don't compete.
        DialogTextField::Options u;
        u.title = translate(ctx, QStringLiteral("Username"));
        u.hintText = translate(ctx, QStringLiteral("elevation_username_tip"));
        u.objectName = QStringLiteral("cvElevateUsername");
        auto *user = new DialogTextField(u, account);
        acol->addWidget(user);
        PasswordWidget::Options p;
        p.objectName = QStringLiteral("cvElevatePassword");
        auto *password = new PasswordWidget(ctx, p, account);
        acol->addWidget(password);
        col->addWidget(account);
        account->setVisible(false);
        // toggled carries the new state both ways, so this one connection shows and hides the
        // account part.
        QObject::connect(logon, &QRadioButton::toggled, account, &QWidget::setVisible);

        // The fields are plain pointers into the dialog's content, so their texts are read before
        // close. A missing username or password shows its error and returns early, with the dialog
        // still open and nothing sent; the username is tested first, so only one error is set per
        // attempt.
        auto submit = [&ctx, manager, close, sessionId, logon, user, password] {
          CorvaneImpl &core = PlatformFFI::of(ctx).bind();
          if (logon->isChecked()) {
            // Both texts go as typed: an account name may have spaces.
            const QString name = user->edit()->text();
            const QString secret = password->edit()->text();
            if (name.isEmpty()) {
              user->setErrorText(translate(ctx, QStringLiteral("Empty Username")));
              return;
            }
            if (secret.isEmpty()) {
              password->setErrorText(translate(ctx, QStringLiteral("Empty Password")));
              return;
            }
            forgetLogged(core.sessionElevateWithLogon(sessionId, name, secret), QStringLiteral("session_elevate_with_logon"));
          } else {
            // The default choice sends the session id alone. In both branches the outcome of the
            // call is not looked at here: the wait note opens either way.
            forgetLogged(core.sessionElevateDirect(sessionId), QStringLiteral("session_elevate_direct"));
          }
          // Closes this dialog before the next one opens, as showWaitUacDialog starts by
          // dismissing whatever dialogs the manager has left.
          close({});
          if (manager) showWaitUacDialog(sessionId, *manager, QStringLiteral("wait-uac"));
        };
        auto cancel = [close] { close({}); };
        return okCancelDialog(ctx, new QLabel(translate(ctx, QStringLiteral("Request Elevation"))), content, submit,
                              cancel);
      },
      options);
}

// The type only shapes the message content; the tag is the same whatever type is passed in. No
// submit or cancel handler is set on the frame, which leaves the OK button as the way to close it.
QFuture<QVariant> showWaitUacDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager, const QString &type) {
  cv::WindowContext &ctx = dialogManager.context();
  dialogManager.dismissAll();
  OverlayDialogManager::ShowOptions options;
  options.tag = sessionTag(sessionId, QStringLiteral("wait-uac"));
  return dialogManager.show(
      [&ctx, type](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(ctx, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"));
        frame.actions = {dialogButton(ctx, QStringLiteral("OK"), filledAction([close] { close({}); }))};
        return new CustomAlertDialog(frame);
      },
      options);
}

// Does not dismiss other dialogs on opening, but Retry does so through the request dialog. The tag
// includes the message type, so errors of different types are filed apart.
QFuture<QVariant> showElevationError(const QUuid &sessionId, const QString &type, const QString &title,
                                     const QString &text, OverlayDialogManager &dialogManager) {
  cv::WindowContext &ctx = dialogManager.context();
  QPointer<OverlayDialogManager> manager(&dialogManager);
  OverlayDialogManager::ShowOptions options;
  options.tag = sessionTag(sessionId, type);
  return dialogManager.show(
      [&ctx, manager, sessionId, type, title, text](std::function<void()>, OverlayDialogManager::Close close,
                                                    QWidget *) -> QWidget * {
        auto cancel = [close] { close({}); };
        auto retry = [close, manager, sessionId] {
          close({});
          if (manager) showRequestElevationDialog(sessionId, *manager);
        };
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(ctx, type, title, text);
        frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel))};
        // Compares the text as passed in, before any translation. "No permission" leaves Cancel as
        // the only button; any other text gets Cancel and Retry.
        if (text != QLatin1String("No permission"))
          frame.actions << dialogButton(ctx, QStringLiteral("Retry"), filledAction(retry));
        frame.onSubmit = retry;
        frame.onCancel = cancel;
        return new CustomAlertDialog(frame);
      },
      options);
}
