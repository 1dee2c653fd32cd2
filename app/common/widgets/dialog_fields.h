// The fields that dialogs share: a labelled text field with a guidance line and an error line
// under it, and the password field with a show/hide eye.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QAction;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
namespace cv {
class WindowContext;
}

// Gives `field` the keyboard `delayMs` after it is first shown, as the field a dialog opens with:
// unless another text field of the same dialog has taken it by then (the first one asking wins).
// Nothing happens once the field is gone.
void autofocusWhenShown(QWidget *field, int delayMs = 50);

class DialogTextField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString title;       // the label above the field (shown as given)
    QString hintText;    // the placeholder
    QString helperText;  // a guidance line under the field
    QString errorText;   // shown under the field in the error colour; the border keeps its colour
    bool obscureText = false;
    int maxLength = 0;   // 0: no limit
    QString objectName;  // of the line edit
    bool autofocus = true;  // takes the focus 50 ms after it is first shown
  };
  explicit DialogTextField(Options options, QWidget *parent = nullptr);

  QLineEdit *edit() const { return edit_; }
  QLabel *errorLabel() const { return error_; }
  void setErrorText(const QString &text);
  void setObscureText(bool obscure);
  // Puts a widget at the right of the edit, level with it.
  void addBesideEdit(QWidget *widget);

 private:
  QLineEdit *edit_;
  QHBoxLayout *editRow_;
  QLabel *error_;
};

// A DialogTextField checked on submit: `validate` shows the validator's error under the field (the
// dialog stays open) and the next edit clears it. The text fields of the shared dialogs use it, so
// that they show and clear errors alike.
class ValidatedTextField : public DialogTextField {
  Q_OBJECT
 public:
  // Returns the error for a text, empty when it is accepted.
  using Validator = std::function<QString(const QString &text)>;
  ValidatedTextField(Options options, Validator validator, QWidget *parent = nullptr);
  // Whether the field's text (as typed, untrimmed) passes; shows the error when it does not.
  bool validate();

 private:
  Validator validator_;
};

// A DialogTextField for a secret: lock in front, an eye behind that shows or hides the text
// (hidden at first). With autofocus it takes the focus `autofocusDelayMs` after it is first shown.
class PasswordWidget : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool autofocus = false;
    QString hintText = QStringLiteral("Enter your password");  // translated
    QString title = QStringLiteral("Password");                // translated
    QString errorText;
    QString objectName;  // of the line edit
  };
  PasswordWidget(cv::WindowContext &ctx, Options options, QWidget *parent = nullptr);

  QLineEdit *edit() const { return field_->edit(); }
  QToolButton *eye() const { return eye_; }
  DialogTextField *field() const { return field_; }
  bool textVisible() const { return visible_; }
  void setErrorText(const QString &text) { field_->setErrorText(text); }

  static constexpr int autofocusDelayMs = 50;

 protected:
  void changeEvent(QEvent *event) override;

 private:
  void setTextVisible(bool visible);
  void refreshIcons();
  DialogTextField *field_;
  QAction *lockAction_ = nullptr;
  QToolButton *eye_ = nullptr;
  bool visible_ = false;
};
