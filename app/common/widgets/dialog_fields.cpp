#include "dialog_fields.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/my_theme.h"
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
      timer_ = new QTimer(this);
      timer_->setSingleShot(true);
      connect(timer_, &QTimer::timeout, this, [this] { takeFocus(); });
      timer_->start(delayMs_);
      // What is typed before the focus arrives goes to the field: a dialog that opens as another
      // closes (a password asked again after "Retry") must not drop the first characters of a
      // user who types on at once.
      qApp->installEventFilter(this);
      return false;
    }
    if (event->type() == QEvent::KeyPress && timer_ && timer_->isActive()) return typedEarly(watched, event);
    return false;
  }

 private:
  bool typedEarly(QObject *watched, QEvent *event) {
    auto *key = static_cast<QKeyEvent *>(event);
    auto *target = qobject_cast<QWidget *>(watched);
    const QString text = key->text();
    if (!field_ || !target || text.isEmpty() || !text.at(0).isPrint()) return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // Only keys that no text field is taking, in the field's own window.
    if (isTextInput(target) || target->window() != field_->window() || !field_->isVisible()) return false;
    takeFocus();
    if (QApplication::focusWidget() != field_) return false;
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                   key->nativeModifiers(), text, key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(field_, &copy);
    return true;
  }

  void takeFocus() {
    if (timer_) timer_->stop();
    qApp->removeEventFilter(this);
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
  QPointer<QTimer> timer_;
  int delayMs_;
  bool started_ = false;
};

// The padlock in front of a password: a shackle over a body with a keyhole, in `color`.
QIcon drawnLockIcon(const QColor &color) {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 4.5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(15, 22);
  shackle.lineTo(15, 16);
  shackle.arcTo(QRectF(15, 6, 18, 20), 180, -180);
  shackle.lineTo(33, 22);
  p.drawPath(shackle);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  QPainterPath body;
  body.addRoundedRect(QRectF(9, 21, 30, 22), 4, 4);
  QPainterPath hole;
  hole.addEllipse(QPointF(24, 30), 3.2, 3.2);
  hole.addRect(QRectF(22.6, 30, 2.8, 7));
  p.drawPath(body.subtracted(hole));
  return QIcon(pm);
}

// The show/hide toggle: an open eye while the text shows, a struck-through one while it is hidden.
QIcon drawnEyeIcon(bool open, const QColor &color) {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath lids;
  lids.moveTo(5, 24);
  lids.quadTo(24, 4, 43, 24);
  lids.quadTo(24, 44, 5, 24);
  p.drawPath(lids);
  p.setBrush(color);
  p.drawEllipse(QPointF(24, 24), 6, 6);
  if (!open) {
    // A gap in the background colour keeps the stroke readable over the eye.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::transparent, 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 41), QPointF(39, 7));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 41), QPointF(39, 7));
  }
  return QIcon(pm);
}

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
  // The edit's own row: what belongs beside the edit (a password's eye) stays level with it when
  // an error line appears below.
  editRow_ = new QHBoxLayout;
  editRow_->setContentsMargins(0, 0, 0, 0);
  editRow_->addWidget(edit_, 1);
  column->addLayout(editRow_);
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
  error_->setStyleSheet(QStringLiteral("color:%1; font-size:12pt;").arg(MyTheme::errorRedName()));
  error_->setAlignment(Qt::AlignLeft);
  // A long error (a failed request's text) wraps inside the dialog instead of widening it past its
  // edge, where it was cut off.
  error_->setWordWrap(true);
  column->addWidget(error_);
  setErrorText(options.errorText);
  setFocusProxy(edit_);
  if (options.autofocus) autofocusWhenShown(edit_, PasswordWidget::autofocusDelayMs);
}

void DialogTextField::addBesideEdit(QWidget *widget) { editRow_->addWidget(widget, 0, Qt::AlignVCenter); }

void DialogTextField::setErrorText(const QString &text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

ValidatedTextField::ValidatedTextField(Options options, Validator validator, QWidget *parent)
    : DialogTextField(std::move(options), parent), validator_(std::move(validator)) {
  connect(edit(), &QLineEdit::textEdited, this, [this] { setErrorText({}); });
}

bool ValidatedTextField::validate() {
  const QString problem = validator_ ? validator_(edit()->text()) : QString();
  setErrorText(problem);
  return problem.isEmpty();
}

void DialogTextField::setObscureText(bool obscure) {
  edit_->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

PasswordWidget::PasswordWidget(cv::WindowContext &ctx, Options options, QWidget *parent) : QWidget(parent) {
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
  lockAction_ = field_->edit()->addAction(QIcon(), QLineEdit::LeadingPosition);
  lockAction_->setObjectName(QStringLiteral("cvLockIcon"));
  row->addWidget(field_, 1);
  eye_ = new QToolButton(this);
  eye_->setObjectName(QStringLiteral("cvPasswordEye"));
  // Reached by Tab right after its field and pressed by Space, so that the text can be checked
  // without the pointer; a click on it leaves the keys in the field.
  eye_->setFocusPolicy(Qt::TabFocus);
  eye_->setAutoRaise(true);
  eye_->setIconSize(QSize(20, 20));
  field_->addBesideEdit(eye_);
  QWidget::setTabOrder(field_->edit(), eye_);
  connect(eye_, &QToolButton::clicked, this, [this] { setTextVisible(!visible_); });
  setTextVisible(false);
  setFocusProxy(field_->edit());
  if (options.autofocus) autofocusWhenShown(field_->edit(), autofocusDelayMs);
}

void PasswordWidget::setTextVisible(bool visible) {
  visible_ = visible;
  field_->setObscureText(!visible);
  eye_->setProperty("cvEye", visible ? QStringLiteral("visible") : QStringLiteral("hidden"));
  eye_->setToolTip(visible ? QStringLiteral("Hide") : QStringLiteral("Show"));
  refreshIcons();
}

void PasswordWidget::refreshIcons() {
  // Drawn in the text colour of the theme in force, a little muted like the field's placeholder.
  QColor color = palette().color(QPalette::Text);
  color.setAlphaF(0.6);
  lockAction_->setIcon(drawnLockIcon(color));
  eye_->setIcon(drawnEyeIcon(visible_, color));
}

void PasswordWidget::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && lockAction_ && eye_) refreshIcons();
}
