/*
 * Lets the user set, replace or remove the permanent password of this computer. Opening asks the
 * core whether a password is set and how long one may be, then builds the view from those facts;
 * if that fails, the view opens with defaults. Typing feeds the trimmed text to one observable,
 * which drives the strength indicator and the rule chips. Submitting checks the rules, then the
 * confirmation, and only then hands the password to the core, whose answer decides whether the
 * dialog closes. The future given to the caller ends when the dialog is shown or could not be, not
 * when the user is done with it.
 */
#include "set_password_dialog.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/password_rules.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/password_strength_indicator.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

const QColor kPasswordBrand(0x4A, 0x7A, 0xBD);
// The chip colours come in pairs of text and background: one pair for a rule that is met, one for
// a rule that is not.
const QColor kRuleMetText(0x0A, 0x94, 0x71);
const QColor kRuleMetBack(0xD0, 0xF7, 0xED);
const QColor kRuleUnmetText(0xC6, 0x56, 0x9D);
const QColor kRuleUnmetBack(0xF7, 0xCD, 0xE8);

// The defaults double as the fallback when the core can't be read: no tip, no Remove button and no
// length limit.
struct PasswordDialogFacts {
  bool localSet = false;
  bool presetInUse = false;
  // Zero means that the fields keep their own limit.
  int maxLength = 0;
};

// A key drawn in `color`: a ring, its shaft and two teeth.
QPixmap keyPixmap(const QColor &color) {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2.2));
  // The ring is centred on (6, 10) with radius 4, so the shaft starts exactly on its right edge at
  // x 10. The teeth hang from the shaft at x 15 and 18.
  p.drawEllipse(QRectF(2, 6, 8, 8));
  p.drawLine(QPointF(10, 10), QPointF(18, 10));
  p.drawLine(QPointF(15, 10), QPointF(15, 14));
  p.drawLine(QPointF(18, 10), QPointF(18, 13));
  return pixmap;
}

// Records the state as a property as well as in the colours. A met rule, for example, gets the
// text colour #0a9471 on #d0f7ed.
void styleRuleChip(QLabel *chip, bool met) {
  chip->setProperty("cvRuleMet", met);
  chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 2px 8px; }")
                          .arg((met ? kRuleMetText : kRuleUnmetText).name(), (met ? kRuleMetBack : kRuleUnmetBack).name()));
}

// The dialog's view and its submit / remove steps.
QWidget *buildSetPasswordDialog(cv::WindowContext &ctx, const PasswordDialogFacts &facts,
                                std::function<void()> notEmptyCallback, OverlayDialogManager::Close close) {
  // Falls back to the untranslated key once the window is gone, because callbacks that finish late
  // still use it.
  auto tr = [c = QPointer<cv::WindowContext>(&ctx)](const QString &text) { return c ? translate(*c, text) : text; };
  // Shared, since the chips' binding and the submit step both outlive this function and must judge
  // by the same rules.
  auto rules = std::make_shared<std::vector<std::shared_ptr<ValidationRule>>>(permanentPasswordRules(tr));
  auto strengthText = std::make_shared<cv::Observable<QString>>(QString());

  auto *title = new QWidget;
  auto *titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  // Equal stretches on both sides keep the key and the title centred.
  titleRow->addStretch();
  auto *key = new QLabel(title);
  key->setPixmap(keyPixmap(kPasswordBrand));
  titleRow->addWidget(key);
  auto *titleText = new QLabel(tr(QStringLiteral("Set Password")), title);
  titleText->setTextFormat(Qt::PlainText);
  titleRow->addWidget(titleText);
  titleRow->addStretch();

  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);

  PasswordWidget::Options passwordOptions;
  passwordOptions.autofocus = true;
  passwordOptions.hintText = QString();
  passwordOptions.objectName = QStringLiteral("cvPermanentPassword");
  auto *password = new PasswordWidget(ctx, passwordOptions, content);
  col->addWidget(password);
  col->addWidget(new PasswordStrengthIndicator(strengthText, tr, nullptr, content));

  PasswordWidget::Options confirmOptions;
  confirmOptions.title = QStringLiteral("Confirmation");
  confirmOptions.hintText = QString();
  confirmOptions.objectName = QStringLiteral("cvPermanentPasswordConfirm");
  auto *confirm = new PasswordWidget(ctx, confirmOptions, content);
  col->addWidget(confirm);
  if (facts.maxLength > 0) {
    password->edit()->setMaxLength(facts.maxLength);
    confirm->edit()->setMaxLength(facts.maxLength);
  }

  // A password set locally takes precedence over a preset one, so at most one tip is shown; with
  // neither, the row is left out.
  const QString tip = facts.localSet      ? tr(QStringLiteral("password-hidden-tip"))
                      : facts.presetInUse ? tr(QStringLiteral("preset-password-in-use-tip"))
                                          : QString();
  if (!tip.isEmpty()) {
    auto *tipRow = new QHBoxLayout;
    auto *icon = new QLabel(content);
    icon->setPixmap(content->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    tipRow->addWidget(icon, 0, Qt::AlignTop);
    auto *tipLabel = new QLabel(tip, content);
    tipLabel->setObjectName(QStringLiteral("cvPasswordTip"));
    tipLabel->setTextFormat(Qt::PlainText);
    tipLabel->setWordWrap(true);
    tipRow->addWidget(tipLabel, 1);
    col->addLayout(tipRow);
  }

  auto *chipRow = new QHBoxLayout;
  QList<QLabel *> chips;
  for (const auto &rule : *rules) {
    auto *chip = new QLabel(rule->name(), content);
    chip->setObjectName(QStringLiteral("cvPasswordRule"));
    chip->setTextFormat(Qt::PlainText);
    // Chips start as unmet because the password field starts empty.
    styleRuleChip(chip, false);
    chipRow->addWidget(chip);
    chips << chip;
  }
  chipRow->addStretch();
  col->addLayout(chipRow);
  // Chips and rules were built in the same order, so index i is the same rule in both lists.
  strengthText->bind(content, [rules, chips](const QString &text) {
    for (size_t i = 0; i < rules->size(); ++i) styleRuleChip(chips[int(i)], (*rules)[i]->validate(text));
  });

  QPointer<QLineEdit> passwordEdit(password->edit());
  QPointer<QLineEdit> confirmEdit(confirm->edit());
  QPointer<PasswordWidget> passwordField(password);
  QPointer<PasswordWidget> confirmField(confirm);
  // Text in either field is enough. With only the confirmation filled, submit can then point out
  // the mismatch instead of OK staying disabled without a reason.
  auto canSubmit = [passwordEdit, confirmEdit] {
    return passwordEdit && confirmEdit &&
           (!passwordEdit->text().trimmed().isEmpty() || !confirmEdit->text().trimmed().isEmpty());
  };
  QPointer<cv::WindowContext> alive(&ctx);
  auto failed = [tr, passwordField] {
    if (passwordField)
      passwordField->setErrorText(tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + tr(QStringLiteral("Failed")));
  };
  // Hands `value` to the core; closes on success.
  auto store = [alive, close, failed](QString value, std::function<void()> after) {
    // The values are passed as parameters, which the coroutine's frame keeps; captures would be
    // lost with the lambda object while the core is still working.
    auto run = [](QPointer<cv::WindowContext> alive, QString value, std::function<void()> after,
                  OverlayDialogManager::Close close, std::function<void()> failed) -> QCoro::Task<> {
      bool accepted = false;
      try {
        accepted = co_await PlatformFFI::of(*alive).bind().mainSetPermanentPasswordWithResult(value);
      } catch (const std::exception &e) {
        // The exception is only logged here. The flag stays false, so the user sees the same
        // failure as when the core refuses.
        cv::log(QStringLiteral("main_set_permanent_password_with_result failed: ") + errorText(e));
      }
      // The window may have closed during the wait; neither the callback nor the dialog may be
      // touched then.
      if (!alive) co_return;
      if (!accepted) {
        failed();
        co_return;
      }
      // The callback runs only after the core accepted the value, and before the dialog closes.
      if (after) after();
      close({});
    };
    // Tested before starting, because the coroutine uses the window before its own first check.
    if (alive) spawnLogged(run(alive, std::move(value), std::move(after), close, failed), QStringLiteral("set password"));
  };

  auto submit = [=] {
    // Checked here too, since submit is also the dialog's own submit action and so doesn't depend
    // on the OK button being enabled.
    if (!canSubmit() || !passwordField || !confirmField) return;
    passwordField->setErrorText(QString());
    confirmField->setErrorText(QString());
    // Surrounding spaces are dropped: " abc " is checked and stored as "abc", the same text the
    // chips were judged on.
    const QString pass = passwordEdit->text().trimmed();
    // An empty password skips the rules, so a filled confirmation leads to the mismatch message
    // below and not to a list of unmet rules.
    if (!pass.isEmpty()) {
      const QStringList unmet = unmetRuleNames(*rules, pass);
      if (!unmet.isEmpty()) {
        passwordField->setErrorText(tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + unmet.join(QStringLiteral(", ")));
        return;
      }
    }
    // Compared after trimming on both sides, so a stray space at the end of one field is no
    // mismatch.
    if (confirmEdit->text().trimmed() != pass) {
      confirmField->setErrorText(tr(QStringLiteral("Prompt")) + QStringLiteral(": ") +
                                 tr(QStringLiteral("The confirmation is not identical.")));
      return;
    }
    store(pass, pass.isEmpty() ? std::function<void()>() : notEmptyCallback);
  };
  auto cancel = [close] { close({}); };

  QList<QWidget *> actions;
  actions << dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel));
  // Only a password set locally can be removed here; a preset one gets no button.
  if (facts.localSet) {
    DialogButtonOptions removeOptions = filledAction(
        [=] {
          if (passwordField) passwordField->setErrorText(QString());
          if (confirmField) confirmField->setErrorText(QString());
          // An empty value removes the password, whatever the fields hold. No callback is passed,
          // as it is meant for a password that is not empty.
          store(QString(), {});
        },
        QStringLiteral("QPushButton { background: #E53935; border-color: #E53935; color: white; }"));
    removeOptions.icon = content->style()->standardIcon(QStyle::SP_TrashIcon);
    auto *remove = dialogButton(ctx, QStringLiteral("Remove"), removeOptions);
    remove->setObjectName(QStringLiteral("cvPasswordRemove"));
    actions << remove;
  }
  QPushButton *ok = dialogButton(ctx, QStringLiteral("OK"), filledAction(submit));
  ok->setObjectName(QStringLiteral("cvPasswordOk"));
  // Both fields are empty at first, and the change handlers below enable the button once there is
  // text.
  ok->setEnabled(false);
  actions << ok;

  QObject::connect(password->edit(), &QLineEdit::textChanged, content,
                   [strengthText, passwordField, ok = QPointer<QPushButton>(ok), canSubmit](const QString &text) {
                     // This one call updates the strength indicator and the chips.
                     strengthText->set(text.trimmed());
                     if (passwordField) passwordField->setErrorText(QString());
                     if (ok) ok->setEnabled(canSubmit());
                   });
  QObject::connect(confirm->edit(), &QLineEdit::textChanged, content,
                   [confirmField, ok = QPointer<QPushButton>(ok), canSubmit] {
                     // Each field clears only its own error, so editing the confirmation leaves a
                     // message under the password in place.
                     if (confirmField) confirmField->setErrorText(QString());
                     if (ok) ok->setEnabled(canSubmit());
                   });

  CustomAlertDialog::Options frame;
  frame.title = title;
  frame.content = content;
  frame.minContentSize = QSize(500, 0);
  frame.actions = actions;
  frame.onSubmit = submit;
  frame.onCancel = cancel;
  submitFromContent(content);
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(QStringLiteral("cvSetPasswordDialog"));
  return dialog;
}

QCoro::Task<> openSetPasswordDialog(QPointer<cv::WindowContext> alive, std::function<void()> notEmptyCallback,
                                    std::shared_ptr<QPromise<void>> shown) {
  // The facts are filled in only after both answers arrived. If the second read throws, a local
  // password already reported as set is not taken over, and the dialog opens as if none were.
  PasswordDialogFacts facts;
  try {
    CorvaneImpl &core = PlatformFFI::of(*alive).bind();
    const QString local = co_await core.mainGetCommon(QStringLiteral("local-permanent-password-set"));
    // Each wait may outlast the window, so it is tested before every further use.
    if (!alive) co_return;
    const QString preset = co_await PlatformFFI::of(*alive).bind().mainGetCommon(QStringLiteral("permanent-password-set"));
    if (!alive) co_return;
    facts.localSet = local == QStringLiteral("true");
    facts.presetInUse = !facts.localSet && preset == QStringLiteral("true");
    // The limit is capped while still 64 bits wide: 5000000000 becomes 4096, where converting to
    // int first could give a wrong or negative length.
    facts.maxLength = int(qMin<quint64>(PlatformFFI::of(*alive).bind().mainMaxEncryptLen(), 4096));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("set password dialog: reading the password state failed: ") + errorText(e));
  }
  if (!alive) co_return;
  const auto global = alive->registry().find<FFI>();
  if (!global) {
    cv::log(QStringLiteral("set password dialog: no global session object"));
    co_return;
  }
  cv::WindowContext &ctx = *alive;
  sessionDialogs(*global).show(
      [&ctx, facts, notEmptyCallback](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
        return buildSetPasswordDialog(ctx, facts, notEmptyCallback, close);
      });
  // Ends the caller's wait while the dialog is still open.
  shown->finish();
}

}  // namespace

QFuture<void> setPasswordDialog(cv::WindowContext &ctx, std::function<void()> notEmptyCallback) {
  // Shared because a QPromise can't be copied, and both coroutines may have to finish it.
  auto shown = std::make_shared<QPromise<void>>();
  shown->start();
  QFuture<void> future = shown->future();
  auto run = [](QPointer<cv::WindowContext> alive, std::function<void()> cb,
                std::shared_ptr<QPromise<void>> shown) -> QCoro::Task<> {
    // The early returns inside, for a closed window or a missing session object, leave the promise
    // open; it is finished after this wait.
    co_await openSetPasswordDialog(alive, std::move(cb), shown);
    // Whatever happened, the caller's wait ends.
    if (!shown->future().isFinished()) shown->finish();
  };
  spawnLogged(run(QPointer<cv::WindowContext>(&ctx), std::move(notEmptyCallback), shown),
              QStringLiteral("set password dialog"));
  return future;
}
