#include "connection_dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "common/close_connection.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"

namespace {

// A sign-in dialog's frame: "Cancel" and one filled action; Enter acts, Escape cancels.
QWidget *cancelOrActDialog(cv::WindowContext &ctx, QWidget *title, QWidget *content, const QString &actionLabel,
                           const std::function<void()> &act, const std::function<void()> &cancel) {
  CustomAlertDialog::Options frame;
  frame.title = title;
  frame.content = content;
  frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel)),
                   dialogButton(ctx, actionLabel, filledAction(act))};
  frame.onSubmit = act;
  frame.onCancel = cancel;
  return new CustomAlertDialog(frame);
}

void showLoggingIn(cv::WindowContext &ctx, OverlayDialogManager &dialogManager, const std::weak_ptr<FFI> &weak) {
  dialogManager.showLoading(translate(ctx, QStringLiteral("Logging in...")), [&ctx, weak] { closeSessionTab(ctx, weak); });
}

QLineEdit *field(QWidget *parent, const QString &objectName, bool secret) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QFuture<QVariant> connectDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                OverlayDialogManager &dialogManager, bool osAccount, bool password) {
  cv::WindowContext &ctx = dialogManager.context();
  auto rememberBoxRef = std::make_shared<QPointer<QCheckBox>>();
  std::weak_ptr<FFI> weak = ffi;
  QPointer<OverlayDialogManager> manager(&dialogManager);
  dialogManager.dismissAll();
  QFuture<QVariant> result = dialogManager.show([&ctx, weak, manager, sessionId, osAccount, password, rememberBoxRef](
                         std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    QLineEdit *user = nullptr, *osPassword = nullptr, *pw = nullptr;
    QLabel *userError = nullptr;
    QCheckBox *rememberBox = nullptr;
    if (osAccount) {
      auto *tip = new QLabel(translate(ctx, QStringLiteral("terminal-admin-login-tip")), content);
      tip->setWordWrap(true);
      col->addWidget(tip);
      col->addWidget(new QLabel(translate(ctx, QStringLiteral("Username")), content));
      user = field(content, QStringLiteral("cvOsUsername"), false);
      col->addWidget(user);
      userError = new QLabel(content);
      userError->setStyleSheet(QStringLiteral("color:#F44336;"));
      userError->hide();
      col->addWidget(userError);
      col->addWidget(new QLabel(translate(ctx, QStringLiteral("OS Password")), content));
      osPassword = field(content, QStringLiteral("cvOsPassword"), true);
      col->addWidget(osPassword);
    }
    if (password) {
      if (osAccount) col->addSpacing(12);
      auto *tip = new QLabel(translate(ctx, QStringLiteral("verify_corvane_password_tip")), content);
      tip->setWordWrap(true);
      col->addWidget(tip);
      pw = field(content, QStringLiteral("cvConnectionPassword"), true);
      col->addWidget(pw);
      rememberBox = new QCheckBox(translate(ctx, QStringLiteral("Remember password")), content);
      *rememberBoxRef = rememberBox;
      col->addWidget(rememberBox);
      if (!osAccount) pw->setFocus();
    }
    auto cancel = [&ctx, weak, close] {
      close({});
      closeSessionTab(ctx, weak);
    };
    auto submit = [&ctx, weak, manager, close, sessionId, user, userError, osPassword, pw, rememberBox] {
      if (user && user->text().trimmed().isEmpty()) {
        userError->setText(translate(ctx, QStringLiteral("Empty Username")));
        userError->show();
        return;
      }
      const QString name = user ? user->text().trimmed() : QString();
      const QString os = osPassword ? osPassword->text().trimmed() : QString();
      const QString secret = pw ? pw->text().trimmed() : QString();
      if (pw && secret.isEmpty()) return;
      auto ffi = weak.lock();
      if (!ffi) return;
      ffi->login(name, os, sessionId, secret, rememberBox && rememberBox->isChecked());
      close({});
      if (manager) showLoggingIn(ctx, *manager, weak);
    };
    auto *titleLabel = new QLabel(translate(ctx, QStringLiteral("Password Required")));
    titleLabel->setAlignment(Qt::AlignCenter);
    return cancelOrActDialog(ctx, titleLabel, content, QStringLiteral("OK"), submit, cancel);
  });
  if (!password) return result;
  // The remembered-password flag arrives later; a missing answer leaves the box unchecked.
  try {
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

QFuture<QVariant> enterPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                      OverlayDialogManager &dialogManager) {
  return connectDialog(ffi, sessionId, dialogManager, false, true);
}

QFuture<QVariant> enterUserLoginDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                       OverlayDialogManager &dialogManager) {
  return connectDialog(ffi, sessionId, dialogManager, true, false);
}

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
    auto retry = [weak, manager, sessionId] {
      auto ffi = weak.lock();
      if (ffi && manager) enterPasswordDialog(ffi, sessionId, *manager);
    };
    return cancelOrActDialog(ctx, nullptr, msgboxContent(ctx, type, title, text), QStringLiteral("Retry"), retry,
                             cancel);
  });
}

QFuture<QVariant> enter2FaDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                 OverlayDialogManager &dialogManager) {
  cv::WindowContext &ctx = dialogManager.context();
  std::weak_ptr<FFI> weak = ffi;
  QPointer<OverlayDialogManager> manager(&dialogManager);
  dialogManager.dismissAll();
  return dialogManager.show([&ctx, weak, manager, sessionId](std::function<void()>, OverlayDialogManager::Close close,
                                                     QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new QLabel(translate(ctx, QStringLiteral("Verification code")), content));
    QLineEdit *code = field(content, QStringLiteral("cvTwoFactorCode"), false);
    code->setMaxLength(6);
    col->addWidget(code);
    auto cancel = [&ctx, weak, close] {
      close({});
      closeSessionTab(ctx, weak);
    };
    auto submit = [&ctx, weak, manager, close, sessionId, code] {
      const QString value = code->text().trimmed();
      if (value.size() != 6) return;
      auto ffi = weak.lock();
      if (!ffi) return;
      ffi->send2FA(sessionId, value, false);
      close({});
      if (manager) showLoggingIn(ctx, *manager, weak);
    };
    return cancelOrActDialog(ctx, new QLabel(translate(ctx, QStringLiteral("enter-2fa-title"))), content,
                             QStringLiteral("OK"), submit, cancel);
  });
}
