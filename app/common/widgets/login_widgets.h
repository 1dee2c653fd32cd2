// The building blocks of the account sign-in: the user-name and password form, the identity-provider
// buttons with their icons, a provider's status area with its fallback address, and the state of
// one provider entry (the immediate poll, then one each second while its sign-in runs).
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "common/login_options.h"
#include "observable.h"

class DialogTextField;
class OidcAuthController;
class PasswordWidget;
class QFrame;
class QLabel;
class QProgressBar;
class QTimer;
namespace cv {
class WindowContext;
}

struct OidcProviderBranding {
  QString displayName;
  QString iconKey;
};
// "Microsoft"/"microsoft" for azure (any case), "GitHub" and "GitLab", else the name with its first
// character upper-cased and the name lower-cased as the key.
OidcProviderBranding oidcProviderBranding(const QString &name);
// The asset an icon without SVG text is drawn from: "assets/auth-<key>.svg" for the known
// providers, "assets/auth-default.svg" for the others.
QString oidcIconAsset(const QString &providerKey);
// The provider's icon: its own SVG text when given and usable (providerSvgData), else the asset.
QPixmap oidcIconPixmap(const QString &providerKey, const std::optional<QString> &iconSvg, int size);

// The form: "Username", the password, a progress bar while a request runs and "Login", which is
// enabled only while no sign-in runs.
class LoginWidgetUserPass : public QWidget {
  Q_OBJECT
 public:
  LoginWidgetUserPass(cv::WindowContext &ctx, std::shared_ptr<cv::Observable<QString>> currentOp,
                      std::function<void()> onLogin, QWidget *parent = nullptr);
  DialogTextField *user() const { return user_; }
  PasswordWidget *password() const { return password_; }
  QPushButton *loginButton() const { return login_; }
  QProgressBar *progress() const { return progress_; }
  void setInProgress(bool inProgress);
  bool inProgress() const { return inProgress_; }
  void setUserError(const QString &text);
  void setPasswordError(const QString &text);

 private:
  void refresh();
  std::shared_ptr<cv::Observable<QString>> currentOp_;
  DialogTextField *user_;
  PasswordWidget *password_;
  QProgressBar *progress_;
  QPushButton *login_;
  bool inProgress_ = false;
};

// A provider button: its icon and "Continue with {<name>}" on the provider's colour; disabled while
// the password sign-in runs or `canStartAuth` says no.
class ButtonOP : public QPushButton {
  Q_OBJECT
 public:
  ButtonOP(cv::WindowContext &ctx, const QString &provider, std::shared_ptr<cv::Observable<QString>> currentOp,
           const std::optional<QString> &iconSvg, const QColor &color, int height, std::function<void()> onTap,
           std::function<bool()> canStartAuth, QWidget *parent = nullptr);
  void refresh();
  QString iconSource() const { return iconSource_; }

 private:
  std::shared_ptr<cv::Observable<QString>> currentOp_;
  std::function<bool()> canStartAuth_;
  QString iconSource_;
};

// The fallback address: collapsed, one underlined line that copies and expands when pressed;
// expanded, the whole address as selectable text. A different address collapses it again.
class OidcAuthFallback : public QWidget {
  Q_OBJECT
 public:
  OidcAuthFallback(const QString &hintText, const QString &copyHint, QWidget *parent = nullptr);
  void setUrl(const QString &url, std::function<void()> onCopy);
  bool expanded() const { return expanded_; }
  QPushButton *link() const { return link_; }
  // The whole address, selectable, broken anywhere to fit the box (an address has no blanks).
  QTextEdit *fullText() const { return full_; }

 protected:
  void changeEvent(QEvent *event) override;

 private:
  void copyAndExpand();
  // The link, hint and frame in the colours of the palette the widget has now.
  void applyPaletteColours();
  QLabel *hint_;
  QFrame *box_;
  QPushButton *link_;
  QTextEdit *full_;
  QString url_;
  std::function<void()> onCopy_;
  bool expanded_ = false;
};

// A provider sign-in's state text and, once the address is known, the fallback.
class OidcAuthStatus : public QWidget {
  Q_OBJECT
 public:
  OidcAuthStatus(const QString &hintText, const QString &copyHint, QWidget *parent = nullptr);
  void set(const QString &statusText, const QString &url, std::function<void()> onCopy);
  QLabel *statusLabel() const { return status_; }
  OidcAuthFallback *fallback() const { return fallback_; }

 private:
  QLabel *status_;
  OidcAuthFallback *fallback_;
};

// One provider: its button, then its status area. The sign-in's result body goes to `onAuthBody`,
// which answers whether it was a usable sign-in answer; when not, the area shows "Failed".
class WidgetOP : public QWidget {
  Q_OBJECT
 public:
  using AuthBody = std::function<bool(const nlohmann::json &body)>;
  WidgetOP(cv::WindowContext &ctx, ConfigOP config, OidcAuthController *controller, AuthBody onAuthBody,
           QWidget *parent = nullptr);
  ~WidgetOP() override;

  ButtonOP *button() const { return button_; }
  OidcAuthStatus *status() const { return status_; }
  QLabel *failureLabel() const { return failure_; }
  QTimer *pollTimer() const { return pollTimer_; }
  const QString &statusText() const { return statusText_; }
  const QString &failureText() const { return failureText_; }
  const QString &authUrl() const { return authUrl_; }

 protected:
  void changeEvent(QEvent *event) override;

 private:
  // The failure box in the error colours of the palette's theme.
  void applyFailureColours();
  QCoro::Task<> onClick();
  int resetState();
  void beginQueryState(int attempt);
  QCoro::Task<> runAuthStatusQuery(int attempt);
  QCoro::Task<> updateState(int attempt);
  QString applyAuthResult(int attempt, const QString &text);
  void launchAuthUrl(const QString &url);
  QCoro::Task<> handleAuthFailure(int attempt, QString error, QString action);
  bool isCurrentAuthAttempt(int attempt) const;
  void invalidateAuthAttempt();
  void cancelPollTimer();
  void copyAuthUrl(int attempt, const QString &url);
  void refreshArea();

  cv::WindowContext &ctx_;
  ConfigOP config_;
  QPointer<OidcAuthController> controller_;
  AuthBody onAuthBody_;
  ButtonOP *button_;
  QWidget *area_;
  OidcAuthStatus *status_;
  QWidget *failureBox_;
  QLabel *failure_;
  QTimer *pollTimer_ = nullptr;
  bool querying_ = false;
  int attempt_ = 0;
  QString statusText_;
  QString failureText_;
  QString authUrl_;
};

// The providers in order, a divider between two, 200 wide, scrolling when they do not fit.
class LoginWidgetOP : public QScrollArea {
  Q_OBJECT
 public:
  LoginWidgetOP(cv::WindowContext &ctx, const QList<ConfigOP> &providers, OidcAuthController *controller,
                WidgetOP::AuthBody onAuthBody, QWidget *parent = nullptr);
  QList<WidgetOP *> entries() const { return entries_; }
  int dividerCount() const { return dividers_; }
  // As tall as the entries with their status areas, up to kMaxHeight; then it scrolls. The scroll
  // bar's width is always kept beside the 200 of the entries, so a bar that shows covers nothing.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  static constexpr int kMaxHeight = 360;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QList<WidgetOP *> entries_;
  int dividers_ = 0;
};
