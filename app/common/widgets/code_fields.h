// The six-character code fields of the sign-in and two-factor dialogs. Each shows a DialogTextField
// that takes the keyboard 50 ms after it appears, runs its change rule only when the trimmed text
// changes, and shows the dialog's error when one is given, else its own message.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class DialogTextField;
class QLineEdit;
namespace cv {
class WindowContext;
}

class DialogVerificationCodeField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString label;
    QString helperText;
    std::optional<QString> errorText;  // the dialog's error; it takes precedence over the field's own
    bool digitsOnly = false;           // drops every typed or pasted character other than 0 to 9
    QString objectName;                // of the line edit
  };
  // Runs with the field after each change of its trimmed text.
  using ChangeRule = std::function<void(DialogVerificationCodeField &field)>;
  DialogVerificationCodeField(Options options, ChangeRule rule, QWidget *parent = nullptr);

  QLineEdit *edit() const;
  DialogTextField *field() const { return field_; }
  QString text() const;
  // The field's own message (the error holder); shown while the dialog gives none.
  const std::optional<QString> &message() const { return message_; }
  void setMessage(std::optional<QString> message);
  void setErrorText(std::optional<QString> errorText);

 private:
  void refreshError();
  DialogTextField *field_;
  ChangeRule rule_;
  std::optional<QString> errorText_;
  std::optional<QString> message_;
  QString lastText_;
};

// Every UTF-16 unit is 0 to 9 (true for the empty text).
bool isAllDigits(const QString &text);

// The authenticator code: digits only; six make it ready, seven or more show "2FA code must be 6
// digits." (a complete code reached again runs `readyCallback` again and keeps that message).
class Dialog2FaField : public DialogVerificationCodeField {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> title;  // default: the translated "2FA code"
    std::optional<QString> errorText;
    std::function<void()> onChanged;      // every change, before the field's own checks
    std::function<void()> readyCallback;  // a complete code was typed
    QString objectName = QStringLiteral("cvTwoFactorCode");
  };
  Dialog2FaField(cv::WindowContext &ctx, Options options, QWidget *parent = nullptr);

  static bool isReady(const QString &text) { return text.size() == 6 && isAllDigits(text); }
  bool isReady() const { return isReady(text()); }
};

// The e-mailed code: any six characters (spaces count and are kept) make it ready.
class DialogEmailCodeField : public DialogVerificationCodeField {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> errorText;
    std::function<void()> onChanged;
    std::function<void()> readyCallback;
    QString objectName = QStringLiteral("cvEmailCode");
  };
  DialogEmailCodeField(cv::WindowContext &ctx, Options options, QWidget *parent = nullptr);
};
