#include "dialog_button.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"

namespace {

// A single-colour icon drawn in the button text colour of the theme of the window the button is
// shown in, also when the theme changes.
class ThemedIconTint : public QObject {
 public:
  ThemedIconTint(QPushButton *button, QIcon icon) : QObject(button), button_(button), source_(std::move(icon)) {
    button->installEventFilter(this);
    apply();
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == button_ && (event->type() == QEvent::Show || event->type() == QEvent::PaletteChange)) apply();
    return QObject::eventFilter(watched, event);
  }

 private:
  void apply() {
    const bool dark = MyTheme::isDark(button_);
    if (applied_ && dark == dark_) return;
    applied_ = true;
    dark_ = dark;
    const QColor colour = (dark ? MyTheme::darkTheme() : MyTheme::lightTheme()).palette.color(QPalette::ButtonText);
    QIcon tinted;
    for (int side : {16, 20, 24, 32, 48}) {
      QPixmap pm = source_.pixmap(side, side);
      if (pm.isNull()) continue;
      QPainter p(&pm);
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRect(0, 0, pm.width(), pm.height()), colour);
      p.end();
      tinted.addPixmap(pm);
    }
    button_->setIcon(tinted);
  }

  QPushButton *button_;
  QIcon source_;
  bool applied_ = false, dark_ = false;
};

}  // namespace

void setDialogButtonLook(QPushButton *button, bool outlined) {
  button->setProperty("cvButton", outlined ? QStringLiteral("outlined") : QStringLiteral("filled"));
  button->style()->unpolish(button);
  button->style()->polish(button);
}

DialogButtonOptions outlinedAction(std::function<void()> onPressed) {
  DialogButtonOptions o;
  o.onPressed = std::move(onPressed);
  o.isOutline = true;
  return o;
}

DialogButtonOptions filledAction(std::function<void()> onPressed, const QString &buttonStyle) {
  DialogButtonOptions o;
  o.onPressed = std::move(onPressed);
  o.buttonStyle = buttonStyle;
  return o;
}

QPushButton *dialogButton(cv::WindowContext &ctx, const QString &label, DialogButtonOptions options) {
  auto *button = new QPushButton(translate(ctx, label));
  button->setAutoDefault(false);
  // Reached with Tab, where its ring shows which button Enter presses; a click leaves the focus
  // where it was (in the field a refused value came from).
  button->setFocusPolicy(Qt::TabFocus);
  button->setCursor(Qt::PointingHandCursor);
  setDialogButtonLook(button, options.isOutline);
  if (!options.icon.isNull()) {
    if (options.themedIcon)
      new ThemedIconTint(button, options.icon);
    else
      button->setIcon(options.icon);
  }
  if (options.style) button->setFont(*options.style);
  if (!options.isOutline && !options.buttonStyle.isEmpty()) button->setStyleSheet(options.buttonStyle);
  if (options.onPressed) {
    QObject::connect(button, &QPushButton::clicked, button, [fn = std::move(options.onPressed)] { fn(); });
  } else {
    button->setEnabled(false);
  }
  return button;
}

void submitFromContent(QWidget *content) {
  // The frame looks for the mark up from the focused control, and leaves a multi-line text its Enter.
  if (content) content->setProperty(CustomAlertDialog::kSubmitsDialog, true);
}

CustomAlertDialog *okCancelDialog(cv::WindowContext &ctx, QWidget *title, QWidget *content, std::function<void()> submit,
                                  std::function<void()> cancel, const OkCancelNames &names,
                                  QList<QPushButton *> *buttons) {
  CustomAlertDialog::Options frame;
  frame.title = title;
  frame.content = content;
  frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel)),
                   dialogButton(ctx, QStringLiteral("OK"), filledAction(submit))};
  if (!names.cancel.isEmpty()) frame.actions[0]->setObjectName(names.cancel);
  if (!names.ok.isEmpty()) frame.actions[1]->setObjectName(names.ok);
  if (buttons) *buttons = {qobject_cast<QPushButton *>(frame.actions[0]), qobject_cast<QPushButton *>(frame.actions[1])};
  frame.onSubmit = std::move(submit);
  frame.onCancel = std::move(cancel);
  submitFromContent(content);
  auto *dialog = new CustomAlertDialog(frame);
  // A click on a part of the dialog that takes no focus itself (a tag chip, a label) gives the
  // focus to the dialog.
  dialog->setProperty(CustomAlertDialog::kSubmitsDialog, true);
  if (!names.dialog.isEmpty()) dialog->setObjectName(names.dialog);
  return dialog;
}
