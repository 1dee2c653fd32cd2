/*
 * Input fields for codes that are complete at exactly six characters. A change in the line edit
 * first has to alter the trimmed text, then runs the rule that the derived class handed to its
 * base. The rule reads the text back, tells the dialog through callbacks and sets or clears the
 * field's own message. That message and the dialog's error are stored apart and merged in one
 * place, so either can change without losing the other.
 */
#include "common/widgets/code_fields.h"

#include <QLineEdit>
#include <QValidator>
#include <QVBoxLayout>

#include "common/translate.h"
#include "common/widgets/dialog_fields.h"

namespace {

// Drops what is not 0 to 9 from what is typed or pasted: "12 34-56" keeps its digits instead of
// being refused as a whole.
class CodeDigitsFilter : public QValidator {
 public:
  using QValidator::QValidator;
  // Rebuilds the input from its ASCII digits and always answers Acceptable, so an edit is cleaned
  // rather than refused. The cursor moves left once for each dropped character before it: "12
  // 34-56" with the cursor at 5 becomes "123456" with the cursor at 4.
  State validate(QString &input, int &pos) const override {
    QString kept;
    int cursor = pos;
    for (int i = 0; i < input.size(); ++i) {
      if (input[i].unicode() >= u'0' && input[i].unicode() <= u'9')
        kept.append(input[i]);
      else if (i < pos)
        --cursor;
    }
    input = kept;
    pos = std::max(0, cursor);
    return Acceptable;
  }
};

}  // namespace

bool isAllDigits(const QString &text) {
  for (QChar c : text)
    if (c.unicode() < u'0' || c.unicode() > u'9') return false;
  return true;
}

DialogVerificationCodeField::DialogVerificationCodeField(Options options, ChangeRule rule, QWidget *parent)
    : QWidget(parent), rule_(std::move(rule)), errorText_(std::move(options.errorText)) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DialogTextField::Options f;
  f.title = options.label;
  f.helperText = options.helperText;
  f.objectName = options.objectName;
  f.autofocus = true;  // PasswordWidget::autofocusDelayMs after it first shows
  field_ = new DialogTextField(f, this);
  column->addWidget(field_);
  setFocusProxy(field_->edit());
  QLineEdit *line = field_->edit();
  if (options.digitsOnly) line->setValidator(new CodeDigitsFilter(line));
  connect(line, &QLineEdit::textChanged, this, [this] {
    const QString trimmed = field_->edit()->text().trimmed();
    if (trimmed == lastText_) return;
    if (rule_) rule_(*this);
    lastText_ = trimmed;
  });
  refreshError();
}

QLineEdit *DialogVerificationCodeField::edit() const { return field_->edit(); }

QString DialogVerificationCodeField::text() const { return field_->edit()->text(); }

void DialogVerificationCodeField::setMessage(std::optional<QString> message) {
  message_ = std::move(message);
  refreshError();
}

void DialogVerificationCodeField::setErrorText(std::optional<QString> errorText) {
  errorText_ = std::move(errorText);
  refreshError();
}

void DialogVerificationCodeField::refreshError() {
  // Presence decides, not content: an error that is set but empty still hides the field's own
  // message.
  field_->setErrorText(errorText_ ? *errorText_ : message_.value_or(QString()));
}

Dialog2FaField::Dialog2FaField(cv::WindowContext &ctx, Options options, QWidget *parent)
    : DialogVerificationCodeField(
          {options.title ? *options.title : translate(ctx, QStringLiteral("2FA code")), QString(), options.errorText,
           true, options.objectName},
          [lengthError = translate(ctx, QStringLiteral("2FA code must be 6 digits.")), onChanged = options.onChanged,
           ready = options.readyCallback](DialogVerificationCodeField &field) {
            // The rule works on the field it is handed, because the derived object is not
            // constructed yet when the base stores the rule.
            if (onChanged) onChanged();
            const QString text = field.text();
            if (text.size() >= 7) {
              field.setMessage(lengthError);
            } else if (isAllDigits(text)) {
              if (text.size() == 6) {
                if (ready) ready();
              } else if (field.message()) {
                // Fewer than six digits are merely unfinished: "1234" drops a message left by a
                // longer text, and so does emptying the field, since isAllDigits holds for no
                // characters.
                field.setMessage(std::nullopt);
              }
            } else {
              field.setMessage(lengthError);
            }
          },
          parent) {
  // Only a hint for input methods such as on-screen keyboards; the validator does the filtering.
  edit()->setInputMethodHints(Qt::ImhDigitsOnly);
}

DialogEmailCodeField::DialogEmailCodeField(cv::WindowContext &ctx, Options options, QWidget *parent)
    : DialogVerificationCodeField(
          {translate(ctx, QStringLiteral("Verification code")), translate(ctx, QStringLiteral("verification_tip")),
           options.errorText, false, options.objectName},
          [lengthError = translate(ctx, QStringLiteral("Email verification code must be 6 characters.")),
           onChanged = options.onChanged, ready = options.readyCallback](DialogVerificationCodeField &field) {
            if (onChanged) onChanged();
            const QString text = field.text();
            // The size counts UTF-16 units of the untrimmed text; which characters they are is not
            // checked.
            if (text.size() >= 7) {
              field.setMessage(lengthError);
            } else if (text.size() == 6) {
              if (ready) ready();
            } else if (field.message()) {
              field.setMessage(std::nullopt);
            }
          },
          parent) {
  edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}
