#include "dialog_fields.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"

namespace {

bool isTextInput(const QWidget *w) {
  return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QTextEdit *>(w);
}

// Starts the field's focus timer on its first show.
class AutofocusOnShow : public QObject {
 public:
  AutofocusOnShow(QWidget *field, int delayMs) : QObject(field), field_(field), delayMs_(delayMs) {
    field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == field_ && event->type() == QEvent::Show && !started_) {
      started_ = true;
      // Owned by this filter, which goes with the field: a disposed field requests nothing.
      auto *timer = new QTimer(this);
      timer->setSingleShot(true);
      connect(timer, &QTimer::timeout, this, [this] { takeFocus(); });
      timer->start(delayMs_);
    }
    return false;
  }

 private:
  void takeFocus() {
    if (!field_ || !field_->isVisible() || !field_->isEnabled()) return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus != field_ && !field_->isAncestorOf(focus) && isTextInput(focus)) {
      QWidget *dialog = field_->parentWidget();
      while (dialog && !qobject_cast<CustomAlertDialog *>(dialog)) dialog = dialog->parentWidget();
      if (dialog && dialog->isAncestorOf(focus)) return;  // an earlier field of this dialog has it
    }
    field_->setFocus(Qt::OtherFocusReason);
  }

  QPointer<QWidget> field_;
  int delayMs_;
  bool started_ = false;
};

}  // namespace

void autofocusWhenShown(QWidget *field, int delayMs) {
  if (field) new AutofocusOnShow(field, delayMs);
}

DialogTextField::DialogTextField(Options options, QWidget *parent) : QWidget(parent) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  if (!options.title.isEmpty()) {
    auto *label = new QLabel(options.title, this);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("cvFieldTitle"));
    column->addWidget(label);
  }
  edit_ = new QLineEdit(this);
  if (!options.objectName.isEmpty()) edit_->setObjectName(options.objectName);
  edit_->setPlaceholderText(options.hintText);
  if (options.maxLength > 0) edit_->setMaxLength(options.maxLength);
  setObscureText(options.obscureText);
  column->addWidget(edit_);
  if (!options.helperText.isEmpty()) {
    auto *helper = new QLabel(options.helperText, this);
    helper->setTextFormat(Qt::PlainText);
    helper->setWordWrap(true);
    column->addWidget(helper);
  }
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("cvFieldError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->setStyleSheet(QStringLiteral("color:#F44336; font-size:12pt;"));
  error_->setAlignment(Qt::AlignLeft);
  column->addWidget(error_);
  setErrorText(options.errorText);
  setFocusProxy(edit_);
  if (options.autofocus) autofocusWhenShown(edit_, PasswordWidget::autofocusDelayMs);
}

void DialogTextField::setErrorText(const QString &text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

void DialogTextField::setObscureText(bool obscure) {
  edit_->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

PasswordWidget::PasswordWidget(cv::WindowContext &ctx, Options options, QWidget *parent)
    : QWidget(parent), autofocus_(options.autofocus) {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  DialogTextField::Options f;
  f.title = translate(ctx, options.title.isEmpty() ? QStringLiteral("Password") : options.title);
  f.hintText = options.hintText.isEmpty() ? QString() : translate(ctx, options.hintText);
  f.errorText = options.errorText;
  f.obscureText = true;
  f.objectName = options.objectName;
  f.autofocus = false;  // the caller says whether the password field takes the focus
  field_ = new DialogTextField(f, this);
  field_->edit()->addAction(style()->standardIcon(QStyle::SP_DialogNoButton), QLineEdit::LeadingPosition)
      ->setObjectName(QStringLiteral("cvLockIcon"));
  row->addWidget(field_, 1);
  eye_ = new QToolButton(this);
  eye_->setObjectName(QStringLiteral("cvPasswordEye"));
  eye_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(eye_, 0, Qt::AlignBottom);
  connect(eye_, &QToolButton::clicked, this, [this] { setTextVisible(!visible_); });
  setTextVisible(false);
  setFocusProxy(field_->edit());
}

void PasswordWidget::setTextVisible(bool visible) {
  visible_ = visible;
  field_->setObscureText(!visible);
  // An open eye while the text shows, a struck-out one while it is hidden.
  eye_->setText(visible ? QStringLiteral("\U0001F441") : QStringLiteral("\u2298"));
  eye_->setProperty("cvEye", visible ? QStringLiteral("visible") : QStringLiteral("hidden"));
}

void PasswordWidget::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (shownOnce_ || !autofocus_) return;
  shownOnce_ = true;
  focusTimer_ = new QTimer(this);  // goes with the widget, so a disposed field requests nothing
  focusTimer_->setSingleShot(true);
  connect(focusTimer_, &QTimer::timeout, this, [this] { field_->edit()->setFocus(Qt::OtherFocusReason); });
  focusTimer_->start(autofocusDelayMs);
}
