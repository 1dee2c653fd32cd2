/*
 * Runs the sign-in, verification-code and log-out dialogs of a window. loginDialog gives later
 * callers the open dialog's future; openLoginDialog builds the shared state, shows the dialog and
 * waits for its answer. A password sign-in goes from onLogin to handleLoginResponse, which stores
 * the token or opens the code dialog; a provider sign-in arrives through onLoginAuthBody. The
 * observable currentOp is empty while no sign-in runs, and the form and the provider controller
 * share it. Coroutines hold the state strongly and widget callbacks weakly, and after a wait the
 * window has to be checked again because it may have closed.
 */
#include "common/widgets/login.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

#include "common/my_theme.h"
#include "common/login_options.h"
#include "common/translate.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login_widgets.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/oidc_auth_controller.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "window_context.h"

namespace {

// The value currentOp holds while a password sign-in runs; onLogin refuses to start unless
// currentOp is empty.
const QString kLoginPasswordOp = QStringLiteral("corvane");

// The window's one open login dialog, while there is one.
struct PendingLoginDialog {
  std::optional<QFuture<std::optional<bool>>> pending;
};

struct LoginFetchError {
  bool isRequest = false;  // the server answered with an error status
  QString text;
};

// Everything one opening of the login dialog holds; it goes when the last task using it ends.
struct LoginDialogState {
  QPointer<cv::WindowContext> ctx;
  // Empty when idle. The form, the provider controller and onLogin work on this same object, so a
  // sign-in of one kind is visible to the other.
  std::shared_ptr<cv::Observable<QString>> currentOp = std::make_shared<cv::Observable<QString>>();
  std::unique_ptr<OidcAuthController> controller;
  QList<ConfigOP> options;
  // Kept during a retry and cleared only by a successful fetch; buildProviderBlock needs it to
  // show the progress bar in place of the error.
  std::optional<LoginFetchError> fetchError;
  bool loading = false;
  OverlayDialogManager::Close close;
  // The widgets belong to the dialog and can be gone while a task still holds this state, so the
  // pointer has to be tested before use.
  QPointer<LoginWidgetUserPass> form;
  QPointer<QWidget> providerHost;
  std::function<void()> rebuildProviders;
};

std::shared_ptr<FFI> loginGlobalSession(cv::WindowContext &ctx) { return ctx.registry().find<FFI>(); }

// A failure's text for the user: at most a line, without control characters. The texts come from
// this program (decoding and transport failures), never from the password, a token or a body.
QString loginFailureText(const std::exception &e) {
  // Cut before escaping, so that the cut cannot split an escape.
  return cv::escapeControls(QString::fromUtf8(e.what()).left(200));
}

// The close button of the title row: red under the pointer with a white cross, else a muted cross.
class LoginCloseButton : public QToolButton {
 public:
  explicit LoginCloseButton(QWidget *parent = nullptr) : QToolButton(parent) {
    setObjectName(QStringLiteral("cvLoginClose"));
    setFixedSize(25, 25);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
  }
  bool hovered() const { return hovered_; }

 protected:
  void enterEvent(QEnterEvent *event) override {
    hovered_ = true;
    update();
    QToolButton::enterEvent(event);
  }
  void leaveEvent(QEvent *event) override {
    hovered_ = false;
    update();
    QToolButton::leaveEvent(event);
  }
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor cross = palette().color(QPalette::WindowText);
    if (hovered_) {
      p.fillRect(rect(), QColor(0xFFE53935));
      cross = Qt::white;
    } else {
      cross.setAlphaF(0.55);
    }
    p.setPen(QPen(cross, 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF r = QRectF(rect()).adjusted(7.5, 7.5, -7.5, -7.5);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
  }

 private:
  bool hovered_ = false;
};

// Fills in what both kinds of request share; the caller adds the name, the type and the password
// or code. It suspends twice, so the caller must test its window pointer again before going on.
QCoro::Task<LoginRequest> loginRequestBase(cv::WindowContext &ctx) {
  LoginRequest request;
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  request.id = co_await core.mainGetMyId();
  request.uuid = co_await PlatformFFI::of(ctx).bind().mainGetUuid();
  request.autoLogin = true;
  request.deviceInfo = LoginRequest::deviceInfoFrom(PlatformFFI::of(ctx).bind().mainGetLoginDeviceInfo());
  co_return request;
}

// ---- the verification-code dialog ----

struct VerifyDialogState {
  QPointer<cv::WindowContext> ctx;
  std::optional<UserPayload> user;
  std::optional<QString> secret;
  bool isEmailCode = false;
  bool inProgress = false;
  OverlayDialogManager::Close close;
  QPointer<DialogVerificationCodeField> field;
  QPointer<QProgressBar> progress;
  QPointer<QPushButton> verify;
};

// An email code is complete at exactly 6 characters, so "12345" and "1234567" are not; the other
// kind is judged by Dialog2FaField. Without a field the answer is false.
bool verifyCodeComplete(const VerifyDialogState &s) {
  if (!s.field) return false;
  const QString code = s.field->text();
  return s.isEmailCode ? code.size() == 6 : Dialog2FaField::isReady(code);
}

void verifyShowProgress(VerifyDialogState &s, bool on) {
  s.inProgress = on;
  if (s.progress) s.progress->setVisible(on);
}

QCoro::Task<> onVerify(std::shared_ptr<VerifyDialogState> s) {
  // A complete code sends itself as it is typed; Verify or Enter meanwhile send nothing twice.
  if (s->inProgress || !s->ctx || !verifyCodeComplete(*s)) co_return;
  // Set before the first suspension: the flag is what makes a second onVerify, started by Enter or
  // the button, return at once.
  verifyShowProgress(*s, true);
  const QString code = s->field->text();
  std::optional<QString> error;
  try {
    LoginRequest request = co_await loginRequestBase(*s->ctx);
    if (!s->ctx) co_return;
    request.username = s->user ? std::optional<QString>(s->user->name) : std::nullopt;
    // Both kinds of code go out under this type; the other kind is marked by the same code being
    // set as tfaCode as well.
    request.type = QStringLiteral("email_code");
    request.verificationCode = code;
    if (!s->isEmailCode) request.tfaCode = code;
    request.secret = s->secret;
    auto global = loginGlobalSession(*s->ctx);
    if (!global) throw DialogError(QStringLiteral("the window has no session object"));
    const LoginResponse r = co_await global->userModel()->login(request);
    if (!s->ctx) co_return;
    if (r.type == QStringLiteral("access_token")) {
      if (r.accessToken) {
        co_await PlatformFFI::of(*s->ctx).bind().mainSetLocalOption(QStringLiteral("access_token"), *r.accessToken);
        // inProgress stays set on this path, so the closing dialog cannot send the code again.
        if (s->close) s->close(true);
        co_return;
      }
    } else {
      error = QStringLiteral("Failed, bad response from server");
    }
  } catch (const RequestException &e) {
    if (s->ctx) error = translate(*s->ctx, e.error);
  } catch (const std::exception &e) {
    error = QStringLiteral("Unknown Error: ") + loginFailureText(e);
  }
  if (error && s->field) s->field->setErrorText(error);
  verifyShowProgress(*s, false);
}

// An invalid QVariant, which is what Cancel closes with, becomes nullopt, so callers can tell a
// cancelled dialog from an answer of true or false. The conversion runs in `context`'s thread and
// is dropped when that object is destroyed first.
QFuture<std::optional<bool>> optionalBoolOf(QFuture<QVariant> shown, QObject *context) {
  return shown.then(context, [](const QVariant &v) -> std::optional<bool> {
    if (!v.isValid()) return std::nullopt;
    return v.toBool();
  });
}

// ---- the login dialog ----

QCoro::Task<> handleLoginResponse(std::shared_ptr<LoginDialogState> s, LoginResponse response, bool store,
                                  bool closeWhenDone);

// The password field's error line also carries failures that belong to no field, such as a bad
// server answer; once the form is gone the text is dropped.
void loginSetPasswordError(LoginDialogState &s, const QString &text) {
  if (s.form) s.form->setPasswordError(text);
}

// Carries an answer through to its end: a token is stored if `store` is set and the dialog closes;
// an email check opens the code dialog over this one and waits for it; any other type, or none,
// becomes an error text. `store` is false for a provider's answer.
QCoro::Task<> handleLoginResponse(std::shared_ptr<LoginDialogState> s, LoginResponse response, bool store,
                                  bool closeWhenDone) {
  if (!s->ctx) co_return;
  const QString type = response.type.value_or(QString());
  if (type == QStringLiteral("access_token")) {
    if (!response.accessToken) co_return;
    if (store) {
      CorvaneImpl &core = PlatformFFI::of(*s->ctx).bind();
      co_await core.mainSetLocalOption(QStringLiteral("access_token"), *response.accessToken);
      if (!s->ctx) co_return;
      const std::string user = response.user ? response.user->toJson().dump() : std::string("{}");
      co_await PlatformFFI::of(*s->ctx).bind().mainSetLocalOption(QStringLiteral("user_info"),
                                                                  QString::fromStdString(user));
    }
    // Closing comes after both writes, because it lets openLoginDialog go on to update the other
    // models, and by then the token and the user are stored.
    if (closeWhenDone && s->close) s->close(true);
    co_return;
  }
  if (type == QStringLiteral("email_check")) {
    // No tfaType, or "email_check", means an emailed code; "tfa_check" means the other kind;
    // anything else, say "sms", ends with an error.
    bool isEmailCode = true;
    if (response.tfaType && *response.tfaType == QStringLiteral("tfa_check")) {
      isEmailCode = false;
    } else if (response.tfaType && *response.tfaType != QStringLiteral("email_check")) {
      loginSetPasswordError(*s, QStringLiteral("Failed, bad tfa type from server"));
      co_return;
    }
    // The form stops showing progress while the code dialog is up, but after a password currentOp
    // stays set until onLogin resumes, so no second password sign-in starts underneath.
    if (s->form) s->form->setInProgress(false);
    const std::optional<bool> verified =
        co_await verificationCodeDialog(*s->ctx, response.user, response.secret, isEmailCode);
    // A sign-in finished with the code is a sign-in: the caller goes on as after a password.
    if (verified.value_or(false) && closeWhenDone && s->close) s->close(true);
    co_return;
  }
  loginSetPasswordError(*s, QStringLiteral("Failed, bad response from server"));
}

QCoro::Task<> onLogin(std::shared_ptr<LoginDialogState> s) {
  // This plain pointer is used only before the first suspension; afterwards the form may be gone
  // and s->form has to be tested anew.
  LoginWidgetUserPass *form = s->form;
  if (!form || !s->ctx || !s->currentOp->value().isEmpty() || form->inProgress()) co_return;
  const QString user = form->user()->edit()->text();
  const QString password = form->password()->edit()->text();
  if (user.isEmpty()) {
    form->setUserError(translate(*s->ctx, QStringLiteral("Username missed")));
    co_return;
  }
  if (password.isEmpty()) {
    form->setPasswordError(translate(*s->ctx, QStringLiteral("Password missed")));
    co_return;
  }
  // Claimed before the first co_await, so a second click or Enter finds currentOp set and returns.
  s->currentOp->set(kLoginPasswordOp);
  form->setInProgress(true);
  try {
    LoginRequest request = co_await loginRequestBase(*s->ctx);
    if (!s->ctx) co_return;
    request.username = user;
    request.password = password;
    request.type = QStringLiteral("account");
    auto global = loginGlobalSession(*s->ctx);
    if (!global) throw DialogError(QStringLiteral("the window has no session object"));
    const LoginResponse r = co_await global->userModel()->login(request);
    co_await handleLoginResponse(s, r, true, true);
  } catch (const RequestException &e) {
    if (s->ctx) loginSetPasswordError(*s, translate(*s->ctx, e.error));
  } catch (const std::exception &e) {
    loginSetPasswordError(*s, QStringLiteral("Unknown Error: ") + loginFailureText(e));
  }
  // Both kinds of failure caught above also come through here and free the dialog for another try;
  // a vanished window returns earlier.
  s->currentOp->set(QString());
  if (s->form) s->form->setInProgress(false);
}

// A provider's finished sign-in. Only a parsed answer counts: one that signed in closes the dialog
// with true; one that needs a code asks for it over this dialog.
bool onLoginAuthBody(const std::shared_ptr<LoginDialogState> &s, const nlohmann::json &body) {
  if (!s->ctx) return false;
  auto global = loginGlobalSession(*s->ctx);
  if (!global) return false;
  LoginResponse response;
  try {
    response = global->userModel()->getLoginResponseFromAuthBody(body);
  } catch (const std::exception &e) {
    // The body holds the token: only its size is written.
    cv::log(QStringLiteral("Failed to parse oidc login body: (") + QString::number(body.dump().size()) +
            QStringLiteral(" bytes) ") + QString::fromUtf8(e.what()));
    return false;
  }
  if (response.type == QStringLiteral("access_token") && response.accessToken) {
    if (s->close) s->close(true);
    return true;
  }
  // With `store` false no token or user is written by handleLoginResponse. It runs on as its own
  // task, so true is returned while a code dialog may still be open.
  spawnLogged(handleLoginResponse(s, response, false, true), QStringLiteral("provider sign-in answer"));
  return true;
}

QCoro::Task<> fetchLoginOptions(std::shared_ptr<LoginDialogState> s) {
  if (!s->ctx) co_return;
  s->loading = true;
  // On the first run there is no error and no option yet, so this rebuild shows nothing; on a
  // retry the old error is still set and the block turns into a progress bar with a disabled Retry
  // button.
  if (s->rebuildProviders) s->rebuildProviders();
  try {
    const nlohmann::json list = co_await UserModel::queryOidcLoginOptions(*s->ctx);
    s->options = loginOptionsFromJson(list);
    s->fetchError.reset();
  } catch (const RequestException &e) {
    cv::log(QStringLiteral("queryOidcLoginOptions failed: ") + QString::fromUtf8(e.what()));
    // Marks that the server did answer, for which buildProviderBlock leaves out the network tip.
    s->fetchError = LoginFetchError{true, QString::fromUtf8(e.what())};
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("queryOidcLoginOptions failed: ") + QString::fromUtf8(e.what()));
    s->fetchError = LoginFetchError{false, loginFailureText(e)};
  }
  s->loading = false;
  if (s->rebuildProviders) s->rebuildProviders();
}

// Builds one of three blocks: no error gives the provider list, hidden when there are no options;
// an error during a retry gives a progress bar; an error at rest gives Retry and the error text,
// with a network tip above when the server was not reached. The window must still exist, which the
// caller checks.
QWidget *buildProviderBlock(const std::shared_ptr<LoginDialogState> &s) {
  cv::WindowContext &ctx = *s->ctx;
  auto *block = new QWidget;
  block->setObjectName(QStringLiteral("cvLoginProviders"));
  auto *column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(8);
  if (!s->fetchError) {
    if (s->options.isEmpty()) {
      block->hide();
      return block;
    }
    auto *orLabel = new QLabel(translate(ctx, QStringLiteral("or")), block);
    orLabel->setObjectName(QStringLiteral("cvLoginOr"));
    orLabel->setAlignment(Qt::AlignCenter);
    orLabel->setStyleSheet(QStringLiteral("font-size:16px;"));
    column->addWidget(orLabel);
    column->addSpacing(8);
    std::weak_ptr<LoginDialogState> weak = s;
    auto *list = new LoginWidgetOP(ctx, s->options, s->controller.get(), [weak](const nlohmann::json &body) {
      auto state = weak.lock();
      return state && onLoginAuthBody(state, body);
    }, block);
    column->addWidget(list, 0, Qt::AlignHCenter);
    return block;
  }
  if (s->loading) {
    auto *bar = new QProgressBar(block);
    bar->setObjectName(QStringLiteral("cvLoginOptionsProgress"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    column->addWidget(bar);
  } else if (!s->fetchError->isRequest) {
    auto *tip = new QLabel(translate(ctx, QStringLiteral("network_error_tip")), block);
    tip->setObjectName(QStringLiteral("cvLoginNetworkTip"));
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    tip->setAlignment(Qt::AlignCenter);
    tip->setStyleSheet(QStringLiteral("font-size:12px;"));
    column->addWidget(tip);
  }
  auto *retry = new QPushButton(translate(ctx, QStringLiteral("Retry")), block);
  retry->setObjectName(QStringLiteral("cvLoginRetry"));
  retry->setFlat(true);
  retry->setStyleSheet(QStringLiteral("color:palette(highlight);"));
  retry->setEnabled(!s->loading);
  std::weak_ptr<LoginDialogState> weak = s;
  QObject::connect(retry, &QPushButton::clicked, retry, [weak] {
    if (auto state = weak.lock()) spawnLogged(fetchLoginOptions(state), QStringLiteral("login options"));
  });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  if (!s->loading) {
    auto *error = new QLabel(s->fetchError->text, block);
    error->setObjectName(QStringLiteral("cvLoginOptionsError"));
    // Plain text, so markup in a server's message is shown as characters.
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignCenter);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->setStyleSheet(QStringLiteral("color:%1; font-size:11px;").arg(MyTheme::errorRedName()));
    column->addWidget(error);
  }
  return block;
}

QWidget *buildLoginDialog(const std::shared_ptr<LoginDialogState> &s, const QString &userName,
                          OverlayDialogManager::Close close) {
  cv::WindowContext &ctx = *s->ctx;
  s->close = close;
  // The callbacks below that need the state reach it through this. rebuildProviders is stored in
  // the state itself, and a strong pointer in it would be a cycle that never frees.
  std::weak_ptr<LoginDialogState> weak = s;
  auto login = [weak] {
    if (auto state = weak.lock()) spawnLogged(onLogin(state), QStringLiteral("login"));
  };
  auto cancel = [weak] {
    auto state = weak.lock();
    if (!state) return;
    if (state->form) state->form->setInProgress(false);
    if (state->close) state->close(false);
  };
  auto *title = new QWidget;
  auto *titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  auto *titleText = new QLabel(translate(ctx, QStringLiteral("Login")), title);
  titleText->setObjectName(QStringLiteral("cvLoginTitle"));
  titleRow->addWidget(titleText, 0, Qt::AlignLeft | Qt::AlignTop);
  titleText->setContentsMargins(0, 24, 0, 0);
  titleRow->addStretch(1);
  auto *closeButton = new LoginCloseButton(title);
  titleRow->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignTop);
  titleRow->setContentsMargins(0, 10, 15, 0);
  QObject::connect(closeButton, &QToolButton::clicked, closeButton, cancel);

  auto *content = new QWidget;
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addSpacing(8);
  auto *form = new LoginWidgetUserPass(ctx, s->currentOp, login, content);
  s->form = form;
  form->user()->edit()->setText(userName);
  column->addWidget(form);
  auto *host = new QWidget(content);
  auto *hostColumn = new QVBoxLayout(host);
  hostColumn->setContentsMargins(0, 0, 0, 0);
  s->providerHost = host;
  column->addWidget(host);
  s->rebuildProviders = [weak] {
    auto state = weak.lock();
    if (!state || !state->providerHost || !state->ctx) return;
    QLayout *layout = state->providerHost->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
      if (QWidget *old = item->widget()) {
        // Retry gets here from its own click, because fetchLoginOptions runs up to its first wait
        // inside that call; deleting the button there and then would destroy it while its signal
        // is still being handled. hide() takes the old block off the screen meanwhile.
        old->hide();
        old->deleteLater();
      }
      delete item;
    }
    layout->addWidget(buildProviderBlock(state));
  };
  s->rebuildProviders();

  CustomAlertDialog::Options frame;
  frame.title = title;
  frame.titleInsets = QMargins(24, 0, 0, 0);
  frame.content = content;
  frame.minContentSize = QSize(400, 0);
  frame.onSubmit = login;
  frame.onCancel = cancel;
  // Tab from the name to the password and Enter signs in.
  for (QLineEdit *edit : {form->user()->edit(), form->password()->edit()})
    edit->setProperty(CustomAlertDialog::kSubmitsDialog, true);
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(QStringLiteral("cvLoginDialog"));
  // The user name takes the keyboard at once, and again once the dialog has settled, unless a dialog
  // over this one (the code dialog) has it by then.
  QPointer<QLineEdit> userEdit(form->user()->edit());
  QPointer<CustomAlertDialog> self(dialog);
  for (int delay : {0, 100})
    QTimer::singleShot(delay, form, [userEdit, self] {
      if (!userEdit || !self) return;
      // Climbs from the focused widget to the dialog around it; a different one means the keyboard
      // is in use elsewhere and stays there.
      for (QWidget *f = QApplication::focusWidget(); f; f = f->parentWidget())
        if (auto *other = qobject_cast<CustomAlertDialog *>(f); other && other != self) return;
      userEdit->setFocus(Qt::OtherFocusReason);
    });
  // Starts once the event loop runs again, when the dialog has been returned to the manager. With
  // the form as context it does not run if the form is deleted first.
  QTimer::singleShot(0, form, [weak] {
    if (auto state = weak.lock()) spawnLogged(fetchLoginOptions(state), QStringLiteral("login options"));
  });
  return dialog;
}

QCoro::Task<std::optional<bool>> openLoginDialog(QPointer<cv::WindowContext> ctx) {
  if (!ctx) throw DialogError(QStringLiteral("the window is gone"));
  auto global = loginGlobalSession(*ctx);
  if (!global) throw DialogError(QStringLiteral("the window has no session object"));
  auto s = std::make_shared<LoginDialogState>();
  s->ctx = ctx;
  s->controller = std::make_unique<OidcAuthController>(*ctx, s->currentOp);
  QString userName;
  if (const auto info = UserModel::getLocalUserInfo(*ctx)) {
    if (auto name = info->find("name"); name != info->end() && name->is_string())
      userName = QString::fromStdString(name->get<std::string>());
  }
  OverlayDialogManager::ShowOptions options;
  // The builder holds the state weakly; this coroutine's own pointer keeps it until the dialog has
  // been answered and the controller closed.
  std::weak_ptr<LoginDialogState> weak = s;
  QFuture<QVariant> shown = sessionDialogs(*global).show(
      [weak, userName](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto state = weak.lock();
        if (!state || !state->ctx) return nullptr;
        return buildLoginDialog(state, userName, close);
      },
      options);
  // Released before the wait, which lasts as long as the dialog is open, so that this coroutine
  // does not keep the session object alive.
  global.reset();
  std::optional<bool> result;
  std::exception_ptr failure;
  try {
    const QVariant v = co_await shown;
    if (v.isValid()) result = v.toBool();
  } catch (...) {
    // co_await is not allowed inside a catch block, so the exception is put aside until the
    // controller has been closed and is rethrown after that.
    failure = std::current_exception();
  }
  co_await s->controller->close();
  if (failure) std::rethrow_exception(failure);
  // Tests that there is an answer, not that it is true: after Cancel the result holds false and
  // the models are updated as well.
  if (result && ctx) co_await UserModel::updateOtherModels(*ctx);
  co_return result;
}

}  // namespace

QFuture<std::optional<bool>> loginDialog(cv::WindowContext &ctx) {
  auto slot = ctx.registry().find<PendingLoginDialog>();
  if (!slot) slot = ctx.registry().put(std::make_shared<PendingLoginDialog>());
  // A call while the dialog is open gets the same future, so both callers receive one answer.
  if (slot->pending) return *slot->pending;
  auto promise = std::make_shared<QPromise<std::optional<bool>>>();
  promise->start();
  QFuture<std::optional<bool>> future = promise->future();
  // Must be set before the coroutine starts. That one can finish within the call, for instance
  // when the window has no session object, and it then clears the slot; set afterwards, a finished
  // future would be handed out from then on.
  slot->pending = future;
  std::weak_ptr<PendingLoginDialog> weakSlot = slot;
  // Captures nothing and takes all it needs as parameters: those are copied into the coroutine,
  // while captures would die with this temporary lambda while the coroutine is still waiting.
  [](QPointer<cv::WindowContext> ctx, std::shared_ptr<QPromise<std::optional<bool>>> p,
     std::weak_ptr<PendingLoginDialog> pending) -> QCoro::Task<> {
    try {
      p->addResult(co_await openLoginDialog(ctx));
    } catch (...) {
      p->setException(std::current_exception());
    }
    // Cleared before finish(), so that a caller who reacts to the answer by calling loginDialog
    // again gets a new dialog.
    if (auto s = pending.lock()) s->pending.reset();
    p->finish();
  }(&ctx, promise, weakSlot);
  return future;
}

QFuture<std::optional<bool>> verificationCodeDialog(cv::WindowContext &ctx, std::optional<UserPayload> user,
                                                    std::optional<QString> secret, bool isEmailCode) {
  auto global = loginGlobalSession(ctx);
  if (!global) {
    // The error goes out through the future, like one from the dialog itself, so callers need only
    // one way to handle it.
    QPromise<std::optional<bool>> failed;
    failed.start();
    failed.setException(DialogError(QStringLiteral("the window has no session object")));
    failed.finish();
    return failed.future();
  }
  // The builder below holds the only lasting strong pointer to this state; the widgets' callbacks
  // hold weak ones, and a running onVerify holds its own until it ends.
  auto s = std::make_shared<VerifyDialogState>();
  s->ctx = &ctx;
  s->user = std::move(user);
  s->secret = std::move(secret);
  s->isEmailCode = isEmailCode;
  QFuture<QVariant> shown = sessionDialogs(*global).show(
      [s](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        if (!s->ctx) return nullptr;
        cv::WindowContext &c = *s->ctx;
        s->close = close;
        std::weak_ptr<VerifyDialogState> weak = s;
        auto verify = [weak] {
          if (auto state = weak.lock()) spawnLogged(onVerify(state), QStringLiteral("verify code"));
        };
        auto cancel = [close] { close({}); };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // Shown for an emailed code with a known address, read-only and with autofocus off, so
        // that it leaves the keyboard to the code field.
        if (s->isEmailCode && s->user && !s->user->email.isEmpty()) {
          DialogTextField::Options e;
          e.title = QStringLiteral("Email");
          e.objectName = QStringLiteral("cvVerifyEmail");
          e.autofocus = false;
          auto *email = new DialogTextField(e, content);
          email->edit()->setText(s->user->email);
          email->edit()->setReadOnly(true);
          email->edit()->addAction(content->style()->standardIcon(QStyle::SP_FileDialogInfoView),
                                   QLineEdit::LeadingPosition);
          column->addWidget(email);
        }
        if (s->isEmailCode) column->addSpacing(8);
        auto onChanged = [weak] {
          auto state = weak.lock();
          if (!state) return;
          if (state->field) state->field->setErrorText(std::nullopt);
          if (state->verify) state->verify->setEnabled(verifyCodeComplete(*state));
        };
        if (s->isEmailCode) {
          DialogEmailCodeField::Options o;
          o.onChanged = onChanged;
          o.readyCallback = verify;
          s->field = new DialogEmailCodeField(c, o, content);
        } else {
          Dialog2FaField::Options o;
          o.title = translate(c, QStringLiteral("Verification code"));
          o.onChanged = onChanged;
          o.readyCallback = verify;
          s->field = new Dialog2FaField(c, o, content);
        }
        column->addWidget(s->field);
        auto *bar = new QProgressBar(content);
        bar->setObjectName(QStringLiteral("cvVerifyProgress"));
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        bar->setVisible(s->inProgress);
        s->progress = bar;
        column->addWidget(bar);
        // The field's own change handler runs only when the trimmed text changes; the button
        // follows every change.
        QObject::connect(s->field->edit(), &QLineEdit::textChanged, content, [weak] {
          auto state = weak.lock();
          if (state && state->verify) state->verify->setEnabled(verifyCodeComplete(*state));
        });
        QPushButton *ok = dialogButton(c, QStringLiteral("Verify"), filledAction(verify));
        ok->setObjectName(QStringLiteral("cvVerifyButton"));
        ok->setEnabled(false);
        s->verify = ok;
        CustomAlertDialog::Options frame;
        frame.title = new QLabel(translate(c, QStringLiteral("Verification code")));
        frame.content = content;
        frame.actions = {dialogButton(c, QStringLiteral("Cancel"), outlinedAction(cancel)), ok};
        frame.maxContentSize = QSize(300, QWIDGETSIZE_MAX);
        // Enter does not go through the button, so its disabled state would not hold back an
        // incomplete code; the test is made here.
        frame.onSubmit = [weak, verify] {
          auto state = weak.lock();
          if (state && verifyCodeComplete(*state)) verify();
        };
        frame.onCancel = cancel;
        submitFromContent(content);
        return new CustomAlertDialog(frame);
      });
  // Verify closes with true and Cancel with an empty value, so the caller gets true or nullopt.
  return optionalBoolOf(shown, &sessionDialogs(*global));
}

QFuture<QVariant> logOutConfirmDialog(cv::WindowContext &ctx) {
  auto global = loginGlobalSession(ctx);
  if (!global) {
    QPromise<QVariant> failed;
    failed.start();
    failed.setException(DialogError(QStringLiteral("the window has no session object")));
    failed.finish();
    return failed.future();
  }
  // Held weakly, so an open question does not keep the session object alive.
  std::weak_ptr<FFI> weakGlobal = global;
  return sessionDialogs(*global).show([&ctx, weakGlobal](std::function<void()>, OverlayDialogManager::Close close,
                                                         QWidget *) -> QWidget * {
    auto ok = [close, weakGlobal] {
      // The dialog closes first and the log-out goes on as its own task; the returned future
      // therefore tells that the user agreed, not that the log-out has ended.
      close(true);
      if (auto g = weakGlobal.lock()) spawnLogged(g->userModel()->logOut(), QStringLiteral("log out"));
    };
    auto cancel = [close] { close({}); };
    auto *text = new QLabel(translate(ctx, QStringLiteral("logout_tip")));
    text->setObjectName(QStringLiteral("cvLogOutTip"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    return okCancelDialog(ctx, nullptr, text, ok, cancel);
  });
}
