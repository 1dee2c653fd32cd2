/*
 * Builds the dialogs a session passes through while it signs in, waits and closes, most of them
 * returned as the future of an OverlayDialogManager::show call. The usual path is to clear the
 * open dialogs, let a builder lambda assemble content and frame, and have the buttons hand the
 * answer on, close the dialog and perhaps raise the next one. Those lambdas run after the function
 * that made them has returned, so they hold the session as a weak_ptr and the manager, where they
 * need it, in a QPointer. Cancelling a sign-in closes the dialog first and then the session's tab.
 */
#include "connection_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "common/translate.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/elevation_dialogs.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/audit_note.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"

namespace {

// A sign-in dialog's frame: "Cancel" and one filled action; Enter acts (from the content's
// controls also after Tab), Escape cancels.
CustomAlertDialog *cancelOrActDialog(cv::WindowContext &ctx, QWidget *title, QWidget *content, const QString &actionLabel,
                                     const std::function<void()> &act, const std::function<void()> &cancel,
                                     QPushButton **actionButton = nullptr) {
  // Button and frame share their handlers: act serves the filled button and onSubmit, cancel the
  // outlined button and onCancel. Disabling the button alone therefore does not take the action
  // away from onSubmit.
  CustomAlertDialog::Options frame;
  frame.title = title;
  frame.content = content;
  QPushButton *ok = dialogButton(ctx, actionLabel, filledAction(act));
  frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel)), ok};
  frame.onSubmit = act;
  frame.onCancel = cancel;
  // Callers that enable or disable the action later get the button here; the others leave the
  // argument null.
  if (actionButton) *actionButton = ok;
  submitFromContent(content);
  return new CustomAlertDialog(frame);
}

// The step after an answer was sent. Cancelling the loading box closes the session's tab; the
// window is held in a QPointer, so a cancel that comes after the window has gone does nothing.
void showLoggingIn(cv::WindowContext &ctx, OverlayDialogManager &dialogManager, const std::weak_ptr<FFI> &weak) {
  QPointer<cv::WindowContext> alive(&ctx);
  dialogManager.showLoading(translate(ctx, QStringLiteral("Logging in...")), [alive, weak] {
    if (alive) closeSessionTab(*alive, weak);
  });
}

QLabel *tipLabel(cv::WindowContext &ctx, const QString &key, QWidget *parent) {
  auto *tip = new QLabel(translate(ctx, key), parent);
  // Plain text keeps any markup in a translation from being rendered.
  tip->setTextFormat(Qt::PlainText);
  tip->setWordWrap(true);
  tip->setStyleSheet(QStringLiteral("font-size:16px;"));
  return tip;
}

QLabel *centredTitle(cv::WindowContext &ctx, const QString &key) {
  auto *label = new QLabel(translate(ctx, key));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// Shared body of the three sign-in variants. The two flags choose which fields are built; a field
// that is left out stays a null pointer, and submit reads null as an empty answer. With osAccount
// true and password false, login receives the name and the OS password, an empty connection
// password and false for remembering.
QFuture<QVariant> connectDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                OverlayDialogManager &dialogManager, bool osAccount, bool password) {
  cv::WindowContext &ctx = dialogManager.context();
  // The box is created inside the builder, while the stored flag is requested outside it. This
  // shared slot links the two, and its QPointer turns null when the box is destroyed with the
  // dialog.
  auto rememberBoxRef = std::make_shared<QPointer<QCheckBox>>();
  std::weak_ptr<FFI> weak = ffi;
  QPointer<OverlayDialogManager> manager(&dialogManager);
  dialogManager.dismissAll();
  QFuture<QVariant> result = dialogManager.show([&ctx, weak, manager, sessionId, osAccount, password, rememberBoxRef](
                         std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    DialogTextField *user = nullptr;
    PasswordWidget *osPassword = nullptr, *pw = nullptr;
    QCheckBox *rememberBox = nullptr;
    if (osAccount) {
      col->addWidget(tipLabel(ctx, QStringLiteral("terminal-admin-login-tip"), content));
      col->addSpacing(8);
      DialogTextField::Options u;
      u.title = translate(ctx, QStringLiteral("Username"));
      u.objectName = QStringLiteral("cvOsUsername");
      user = new DialogTextField(u, content);
      col->addWidget(user);
      // The error goes at the first change of the name.
      QObject::connect(user->edit(), &QLineEdit::textChanged, user, [user] {
        // Testing for a shown error first avoids resetting the field on each keystroke.
        if (!user->errorLabel()->text().isEmpty()) user->setErrorText({});
      });
      PasswordWidget::Options o;
      o.objectName = QStringLiteral("cvOsPassword");
      osPassword = new PasswordWidget(ctx, o, content);
      col->addWidget(osPassword);
    }
    if (password) {
      if (osAccount) col->addSpacing(12);
      col->addWidget(tipLabel(ctx, QStringLiteral("verify_corvane_password_tip"), content));
      PasswordWidget::Options o;
      // With OS fields above it, the connection password does not ask for the focus; alone in the
      // dialog, it does.
      o.autofocus = !osAccount;
      o.objectName = QStringLiteral("cvConnectionPassword");
      pw = new PasswordWidget(ctx, o, content);
      col->addWidget(pw);
      rememberBox = new QCheckBox(translate(ctx, QStringLiteral("Remember password")), content);
      rememberBox->setObjectName(QStringLiteral("cvRememberPassword"));
      *rememberBoxRef = rememberBox;
      col->addWidget(rememberBox);
    }
    auto cancel = [&ctx, weak, close] {
      close({});
      closeSessionTab(ctx, weak);
    };
    // Validates, sends, closes, then shows the loading box. An early return leaves the dialog open
    // with what was typed, so close must stay behind the checks.
    auto submit = [&ctx, weak, manager, close, sessionId, user, osPassword, pw, rememberBox] {
      // The name is trimmed before the test, so a name of three spaces counts as empty and brings
      // up the error.
      if (user && user->edit()->text().trimmed().isEmpty()) {
        user->setErrorText(translate(ctx, QStringLiteral("Empty Username")));
        return;
      }
      const QString name = user ? user->edit()->text().trimmed() : QString();
      // Passwords are trimmed as well: " ab " is sent as "ab". An empty OS password is passed on,
      // whereas an empty connection password stops the submit without a message.
      const QString os = osPassword ? osPassword->edit()->text().trimmed() : QString();
      const QString secret = pw ? pw->edit()->text().trimmed() : QString();
      if (pw && secret.isEmpty()) return;
      auto ffi = weak.lock();
      if (!ffi) return;
      // The remember choice is true only when the box exists and is checked, so the variant
      // without a connection password sends false.
      ffi->login(name, os, sessionId, secret, rememberBox && rememberBox->isChecked());
      close({});
      // The loading box comes after close, so that it follows the sign-in dialog instead of
      // standing beside it.
      if (manager) showLoggingIn(ctx, *manager, weak);
    };
    return cancelOrActDialog(ctx, centredTitle(ctx, QStringLiteral("Password Required")), content, QStringLiteral("OK"),
                             submit, cancel);
  });
  // Without a connection password there is no box to fill in, so the core is not asked.
  if (!password) return result;
  // The remembered-password flag arrives later; a missing answer leaves the box unchecked.
  try {
    // The manager is the context object: the continuation runs in its thread and is dropped if it
    // is destroyed first. A failure can surface in two ways, as an exception from the call itself,
    // caught below, or through the future, handled by onFailed. Both are only logged, as the
    // dialog works without the flag.
    PlatformFFI::of(ctx).bind().sessionGetRemember(sessionId).then(&dialogManager, [rememberBoxRef](std::optional<bool> on) {
      if (*rememberBoxRef) (*rememberBoxRef)->setChecked(on.value_or(false));
    }).onFailed([](const QException &e) {
      cv::log(QStringLiteral("session_get_remember failed: ") + QString::fromUtf8(e.what()));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_get_remember failed: ") + QString::fromUtf8(e.what()));
  }
  return result;
}

}  // namespace

// Only the connection password: there is no name to check, and login gets an empty name and OS
// password.
QFuture<QVariant> enterPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                      OverlayDialogManager &dialogManager) {
  return connectDialog(ffi, sessionId, dialogManager, false, true);
}

// Only the OS account: the remembered flag is not requested, and an empty name is the one input
// that blocks OK.
QFuture<QVariant> enterUserLoginDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                       OverlayDialogManager &dialogManager) {
  return connectDialog(ffi, sessionId, dialogManager, true, false);
}

// Both sections: an empty name is reported first, and an empty connection password then still
// holds the dialog open.
QFuture<QVariant> enterUserLoginAndPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                                  OverlayDialogManager &dialogManager) {
  return connectDialog(ffi, sessionId, dialogManager, true, true);
}

QFuture<QVariant> wrongPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                      OverlayDialogManager &dialogManager, const QString &type, const QString &title,
                                      const QString &text) {
  cv::WindowContext &ctx = dialogManager.context();
  std::weak_ptr<FFI> weak = ffi;
  QPointer<OverlayDialogManager> manager(&dialogManager);
  dialogManager.dismissAll();
  return dialogManager.show([&ctx, weak, manager, sessionId, type, title, text](std::function<void()>,
                                                                         OverlayDialogManager::Close close,
                                                                         QWidget *) -> QWidget * {
    auto cancel = [&ctx, weak, close] {
      close({});
      closeSessionTab(ctx, weak);
    };
    // Retry does not close this box itself: enterPasswordDialog starts with dismissAll, which
    // clears it. The new dialog's future is dropped, so the caller keeps only the future of this
    // box.
    auto retry = [weak, manager, sessionId] {
      auto ffi = weak.lock();
      if (ffi && manager) enterPasswordDialog(ffi, sessionId, *manager);
    };
    // The frame gets no title because msgboxContent already receives it along with the type and
    // text.
    return cancelOrActDialog(ctx, nullptr, msgboxContent(ctx, type, title, text), QStringLiteral("Retry"), retry,
                             cancel);
  });
}

QFuture<QVariant> enter2FaDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId, OverlayDialogManager &dialogManager,
                                 const QString &text) {
  cv::WindowContext &ctx = dialogManager.context();
  std::weak_ptr<FFI> weak = ffi;
  QPointer<OverlayDialogManager> manager(&dialogManager);
  dialogManager.dismissAll();
  return dialogManager.show([&ctx, weak, manager, sessionId, text](std::function<void()>, OverlayDialogManager::Close close,
                                                                   QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    // The code field: six digits make it ready.
    Dialog2FaField::Options f;
    f.title = translate(ctx, QStringLiteral("Verification code"));
    // Asked again after a wrong code: without the peer's reason the same empty dialog would come
    // back, and a mistyped code would look like a glitch.
    if (!text.trimmed().isEmpty()) f.errorText = translate(ctx, text);
    auto *code = new Dialog2FaField(ctx, f, content);
    col->addWidget(code);
    // One change of the text is enough to clear the reason, so the connection removes itself after
    // firing. Without a reason there is nothing to clear and no connection is made.
    if (f.errorText)
      QObject::connect(
          code->edit(), &QLineEdit::textChanged, code, [code] { code->setErrorText(std::nullopt); }, Qt::SingleShotConnection);
    QCheckBox *trust = nullptr;
    // Stays false when the query throws. The dialog then appears without the trust box, and submit
    // sends false for it.
    bool offerTrust = false;
    try {
      offerTrust = PlatformFFI::of(ctx).bind().sessionGetEnableTrustedDevices(sessionId);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_get_enable_trusted_devices failed: ") + errorText(e));
    }
    if (offerTrust) {
      trust = new QCheckBox(translate(ctx, QStringLiteral("Trust this device")), content);
      trust->setObjectName(QStringLiteral("cvTrustThisDevice"));
      col->addWidget(trust);
    }
    auto cancel = [&ctx, weak, close] {
      close({});
      closeSessionTab(ctx, weak);
    };
    QLineEdit *edit = code->edit();
    // If the session has gone, nothing is sent and the dialog stays as it is. Otherwise the code
    // is sent trimmed before the dialog closes.
    auto submit = [&ctx, weak, manager, close, sessionId, edit, trust] {
      auto ffi = weak.lock();
      if (!ffi) return;
      ffi->send2FA(sessionId, edit->text().trimmed(), trust && trust->isChecked());
      close({});
      if (manager) showLoggingIn(ctx, *manager, weak);
    };
    // Filled in by cancelOrActDialog, because the button is needed here to follow the state of the
    // code.
    QPushButton *ok = nullptr;
    auto *dialog = cancelOrActDialog(ctx, new QLabel(translate(ctx, QStringLiteral("enter-2fa-title"))), content,
                                     QStringLiteral("OK"), submit, cancel, &ok);
    auto updateReady = [ok, edit] { ok->setEnabled(Dialog2FaField::isReady(edit->text())); };
    QObject::connect(edit, &QLineEdit::textChanged, ok, updateReady);
    // textChanged fires only on later edits, so the first state has to be set by hand; otherwise
    // OK would start enabled over an empty field.
    updateReady();
    return dialog;
  });
}

// Has no submit handler, since the answer comes from the other side. The dialog is not closed from
// here when that happens; a later dialog that calls dismissAll clears it.
QFuture<QVariant> showWaitAcceptDialog(const std::shared_ptr<FFI> &ffi, const QString &type, const QString &title,
                                       const QString &text, OverlayDialogManager &dialogManager) {
  cv::WindowContext &ctx = dialogManager.context();
  std::weak_ptr<FFI> weak = ffi;
  dialogManager.dismissAll();
  return dialogManager.show([&ctx, weak, type, title, text](std::function<void()>, OverlayDialogManager::Close close,
                                                            QWidget *) -> QWidget * {
    auto cancel = [&ctx, weak, close] {
      close({});
      closeSessionTab(ctx, weak);
    };
    CustomAlertDialog::Options frame;
    frame.content = msgboxContent(ctx, type, title, text);
    frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel))};
    frame.onCancel = cancel;
    return new CustomAlertDialog(frame);
  });
}

QFuture<QVariant> showOnBlockDialog(const QUuid &sessionId, const QString &type, const QString &title,
                                    const QString &text, OverlayDialogManager &dialogManager) {
  // Both tags belong to this session, so another session's elevation dialogs do not hold this one
  // back. The caller gets a finished future with an empty QVariant. Unlike the sign-in dialogs,
  // this one leaves other open dialogs alone.
  if (dialogManager.existing(sessionTag(sessionId, QStringLiteral("wait-uac"))) ||
      dialogManager.existing(sessionTag(sessionId, QStringLiteral("request-elevation"))))
    return QtFuture::makeReadyFuture(QVariant());
  cv::WindowContext &ctx = dialogManager.context();
  QPointer<OverlayDialogManager> manager(&dialogManager);
  // A type containing "uac" puts the tip on the next line; other types get a blank line between.
  // The match is case-sensitive.
  const QString message = translate(ctx, text) +
                          (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
                          translate(ctx, QStringLiteral("request_elevation_tip"));
  OverlayDialogManager::ShowOptions options;
  // The tag joins session and type, so this dialog can be found again through existing(), as the
  // two checks above do for theirs.
  options.tag = sessionTag(sessionId, type);
  return dialogManager.show(
      [&ctx, manager, sessionId, type, title, message](std::function<void()>, OverlayDialogManager::Close close,
                                                        QWidget *) -> QWidget * {
        // Waiting only closes the box; the session goes on and its tab stays.
        auto wait = [close] { close({}); };
        auto request = [close, manager, sessionId] {
          close({});
          if (manager) showRequestElevationDialog(sessionId, *manager);
        };
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(ctx, type, title, message);
        frame.actions = {dialogButton(ctx, QStringLiteral("Wait"), outlinedAction(wait)),
                         dialogButton(ctx, QStringLiteral("Request Elevation"), filledAction(request))};
        frame.onSubmit = request;
        frame.onCancel = wait;
        return new CustomAlertDialog(frame);
      },
      options);
}

QFuture<QVariant> showWindowsSessionsDialog(const QString &title, const QString &text,
                                            OverlayDialogManager &dialogManager, const QUuid &sessionId,
                                            const QString &sessions) {
  cv::WindowContext &ctx = dialogManager.context();
  // Two parallel lists, where names[i] labels ids[i], so each accepted entry must add to both. For
  // [{"sid":"1","name":"A"},{"sid":"2"},{"name":"B"}] the ids are 1, 2 and the names A, 2.
  QStringList ids, names;
  const auto list = parseBoundedJsonOrDiscarded(sessions.toStdString());
  if (list.is_discarded() || !list.is_array()) {
    cv::log(QStringLiteral("Failed to parse the Windows sessions: not a JSON list"));
  } else {
    for (const auto &item : list) {
      // An entry without a text sid cannot be chosen and is skipped; a number such as 1 without
      // quotes is not accepted. The rest of the list is still read.
      if (!item.is_object() || !item.contains("sid") || !item["sid"].is_string()) continue;
      ids << QString::fromStdString(item["sid"].get<std::string>());
      const auto name = item.find("name");
      // Relies on the id having just been appended: ids.last() is this entry's own sid and stands
      // in for a missing or non-text name.
      names << (name != item.end() && name->is_string() ? QString::fromStdString(name->get<std::string>()) : ids.last());
    }
  }
  dialogManager.dismissAll();
  return dialogManager.show([&ctx, title, text, ids, names, sessionId](std::function<void()>,
                                                                       OverlayDialogManager::Close close,
                                                                       QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(msgboxContent(ctx, QString(), title, text));
    auto *combo = new QComboBox(content);
    combo->setObjectName(QStringLiteral("cvWindowsSessions"));
    // The sid travels as item data, so entries with the same name still lead to different
    // sessions.
    for (int i = 0; i < ids.size(); ++i) combo->addItem(names[i], ids[i]);
    col->addWidget(combo);
    QPointer<QComboBox> comboRef(combo);
    auto connect = [&ctx, close, comboRef, sessionId] {
      const QString sid = comboRef ? comboRef->currentData().toString() : QString();
      // An empty list has no current item, which makes sid empty: nothing is sent, yet the dialog
      // still closes.
      if (!sid.isEmpty())
        forgetLogged(PlatformFFI::of(ctx).bind().sessionSendSelectedSessionId(sessionId, sid),
                     QStringLiteral("session_send_selected_session_id"));
      close({});
    };
    CustomAlertDialog::Options frame;
    frame.content = content;
    frame.actions = {dialogButton(ctx, QStringLiteral("Connect"), filledAction(connect))};
    return new CustomAlertDialog(frame);
  });
}

// Either path ends in closeSessionTab once the user agrees, and the note replaces the confirmation
// instead of preceding it. A null session is ignored.
void clientClose(const QUuid &sessionId, const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return;
  cv::WindowContext &ctx = ffi->context();
  std::weak_ptr<FFI> weak = ffi;
  if (allowAskForNoteAtEndOfConnection(ffi, true)) {
    QPointer<cv::WindowContext> alive(&ctx);
    // The pointers are parameters and not captures on purpose. A coroutine copies its parameters
    // into its own frame, but captures live in the lambda object, which is gone when clientClose
    // returns while the note is still open.
    auto ask = [](QPointer<cv::WindowContext> alive, std::weak_ptr<FFI> weak) -> QCoro::Task<> {
      // This strong reference lives in the coroutine's frame, so the session object stays alive
      // until the note has been answered.
      auto ffi = weak.lock();
      if (!ffi) co_return;
      const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(ffi);
      // The window is tested again after the wait, as it may have been destroyed while the note
      // was open.
      if (!cancelled && alive) closeSessionTab(*alive, weak);
    };
    spawnLogged(ask(alive, weak), QStringLiteral("end-of-connection note"));
    return;
  }
  MsgBoxOptions options;
  QPointer<cv::WindowContext> alive(&ctx);
  // Only confirming has an effect here; the weak pointers keep an open box from holding the
  // session or touching a destroyed window.
  options.onSubmit = [alive, weak] {
    if (alive) closeSessionTab(*alive, weak);
  };
  msgBox(sessionId, QStringLiteral("info"), QStringLiteral("Close"), QStringLiteral("Are you sure to close the connection?"),
         QString(), sessionDialogs(*ffi), options);
}
