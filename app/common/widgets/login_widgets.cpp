/*
 * Draws the parts of the account sign-in form and runs a provider sign-in from the click to the
 * account data. The password form and the provider entries share one observable, currentOp: its
 * value names the running operation, and each button enables or disables itself from it. A click
 * on an entry takes a new attempt number, asks the controller to start, then queries the core at
 * once and every second. Each answer goes through applyAuthResult, which updates the status, opens
 * the address once, hands over the account data or reports what is wrong. Work that outlives an
 * await first checks that the widget still exists and that its attempt is still the current one.
 */
#include "common/widgets/login_widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>
#include <qcoro/qcorofuture.h>

#include "common/colors.h"
#include "common/launch_url.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/dialog_fields.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/oidc_auth_controller.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// The currentOp value under which ButtonOP disables itself. The password form's own button is
// stricter: it needs currentOp to be empty, so a provider's name there disables it as well.
const QString kPasswordSignInOp = QStringLiteral("corvane");
// Kept untranslated, like the texts the core sends, because applyAuthResult compares it with them;
// refreshArea translates it just before it is shown.
const QString kOidcWaitingText = QStringLiteral("Waiting account auth");

}  // namespace

// Gives the button's text and the key for its bundled icon. "azure" in any letter case becomes
// "Microsoft" with the key "microsoft". A name without a special case gets a capital first letter
// and keeps the rest: "myIdP" shows as "MyIdP" with the key "myidp". An empty name stays empty in
// both.
OidcProviderBranding oidcProviderBranding(const QString &name) {
  const QString lower = name.toLower();
  if (lower == QStringLiteral("azure")) return {QStringLiteral("Microsoft"), QStringLiteral("microsoft")};
  QString display;
  if (lower == QStringLiteral("github"))
    display = QStringLiteral("GitHub");
  else if (lower == QStringLiteral("gitlab"))
    display = QStringLiteral("GitLab");
  else
    display = name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
  return {display, lower};
}

// A key outside the list gives "assets/auth-default.svg", so an unknown provider name does not
// become part of a file path.
QString oidcIconAsset(const QString &providerKey) {
  static const QStringList known = {QStringLiteral("github"), QStringLiteral("gitlab"),   QStringLiteral("google"),
                                    QStringLiteral("apple"),  QStringLiteral("okta"),     QStringLiteral("facebook"),
                                    QStringLiteral("azure"),  QStringLiteral("auth0"),    QStringLiteral("microsoft")};
  const QString key = providerKey.toLower();
  return QStringLiteral("assets/auth-") + (known.contains(key) ? key : QStringLiteral("default")) +
         QStringLiteral(".svg");
}

// Tries three sources in turn: the given SVG, the bundled asset for the provider, and an empty
// transparent square. A given icon that cannot be used is logged and the next source is taken; a
// missing or empty one moves on without a log entry.
QPixmap oidcIconPixmap(const QString &providerKey, const std::optional<QString> &iconSvg, int size) {
  if (iconSvg && !iconSvg->isEmpty()) {
    if (const auto data = providerSvgData(*iconSvg)) {
      const QImage drawn = renderProviderSvg(*data, size);
      if (!drawn.isNull()) return QPixmap::fromImage(drawn);
      cv::log(QStringLiteral("A provider icon is not a usable SVG; the default icon is shown"));
    } else {
      cv::log(QStringLiteral("A provider icon is too large (") + QString::number(iconSvg->size()) +
              QStringLiteral(" characters); the default icon is shown"));
    }
  }
  // mid(7) drops the leading "assets/", since assetPath is given the name below that folder:
  // "assets/auth-github.svg" becomes "auth-github.svg". A change of the prefix in oidcIconAsset
  // must change this number too.
  QFile file(assetPath(oidcIconAsset(providerKey).mid(7)));
  if (file.open(QIODevice::ReadOnly)) {
    const QImage drawn = renderProviderSvg(file.read(kMaxProviderSvgBytes), size);
    if (!drawn.isNull()) return QPixmap::fromImage(drawn);
  }
  // Filled explicitly, because a new QPixmap holds undefined pixels.
  QPixmap empty(size, size);
  empty.fill(Qt::transparent);
  return empty;
}

// ---- the user-name and password form ----

LoginWidgetUserPass::LoginWidgetUserPass(cv::WindowContext &ctx, std::shared_ptr<cv::Observable<QString>> currentOp,
                                         std::function<void()> onLogin, QWidget *parent)
    : QWidget(parent), currentOp_(std::move(currentOp)) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addSpacing(8);
  DialogTextField::Options u;
  u.title = translate(ctx, QStringLiteral("Username"));
  u.objectName = QStringLiteral("cvLoginUsername");
  u.autofocus = false;  // the dialog gives it the focus at once and again 100 ms later
  user_ = new DialogTextField(u, this);
  column->addWidget(user_);
  PasswordWidget::Options p;
  p.objectName = QStringLiteral("cvLoginPassword");
  password_ = new PasswordWidget(ctx, p, this);
  column->addWidget(password_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("cvLoginProgress"));
  // An equal minimum and maximum of 0 turns the bar into Qt's busy indicator, as the sign-in has
  // no measurable progress.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  progress_->hide();
  column->addWidget(progress_);
  column->addSpacing(12);
  login_ = new QPushButton(translate(ctx, QStringLiteral("Login")), this);
  login_->setObjectName(QStringLiteral("cvLoginButton"));
  login_->setFixedSize(200, 38);
  QFont f = login_->font();
  f.setPointSize(16);
  login_->setFont(f);
  column->addWidget(login_, 0, Qt::AlignHCenter);
  connect(login_, &QPushButton::clicked, this, [onLogin = std::move(onLogin)] {
    if (onLogin) onLogin();
  });
  // Editing a field takes its message away.
  connect(user_->edit(), &QLineEdit::textChanged, this, [this] {
    // textChanged also fires when code changes the text, so an error meant to stay must be set
    // after the field is filled. The check keeps ordinary typing from resetting an error that is
    // already empty.
    if (!user_->errorLabel()->text().isEmpty()) user_->setErrorText({});
  });
  connect(password_->edit(), &QLineEdit::textChanged, this, [this] {
    if (!password_->field()->errorLabel()->text().isEmpty()) password_->setErrorText({});
  });
  currentOp_->bind(this, [this](const QString &) { refresh(); });
  refresh();
}

void LoginWidgetUserPass::setInProgress(bool inProgress) {
  inProgress_ = inProgress;
  refresh();
}

void LoginWidgetUserPass::setUserError(const QString &text) { user_->setErrorText(text); }

void LoginWidgetUserPass::setPasswordError(const QString &text) { password_->setErrorText(text); }

// The one place that sets the form's state, from two sources: the form's own inProgress_ and the
// shared currentOp. The bar follows only the first, so a provider sign-in disables the button
// without showing the bar.
void LoginWidgetUserPass::refresh() {
  progress_->setVisible(inProgress_);
  login_->setEnabled(currentOp_->value().isEmpty() && !inProgress_);
}

// ---- a provider button ----

ButtonOP::ButtonOP(cv::WindowContext &ctx, const QString &provider, std::shared_ptr<cv::Observable<QString>> currentOp,
                   const std::optional<QString> &iconSvg, const QColor &color, int height, std::function<void()> onTap,
                   std::function<bool()> canStartAuth, QWidget *parent)
    : QPushButton(parent), currentOp_(std::move(currentOp)), canStartAuth_(std::move(canStartAuth)) {
  const OidcProviderBranding branding = oidcProviderBranding(provider);
  setObjectName(QStringLiteral("cvProviderButton"));
  setFixedSize(200, height);
  setText(translate(ctx, QStringLiteral("Continue with {") + branding.displayName + QStringLiteral("}")));
  // Drawn once here: a rebuild of the button does not draw the server's SVG again.
  std::optional<QByteArray> own = iconSvg && !iconSvg->isEmpty() ? providerSvgData(*iconSvg) : std::nullopt;
  const QImage drawn = own ? renderProviderSvg(*own, 20) : QImage();
  // Records which icon was chosen: "svg" for the given one, otherwise the asset's path, for
  // example "assets/auth-microsoft.svg" for "azure".
  iconSource_ = drawn.isNull() ? oidcIconAsset(branding.iconKey) : QStringLiteral("svg");
  setIcon(QIcon(drawn.isNull() ? oidcIconPixmap(branding.iconKey, std::nullopt, 20) : QPixmap::fromImage(drawn)));
  setIconSize(QSize(20, 20));
  // HexArgb writes the colour as #AARRGGBB. The default form of QColor::name would lose the alpha,
  // and the tint would turn opaque.
  setStyleSheet(QStringLiteral("QPushButton#cvProviderButton{background-color:%1;border:none;border-radius:4px;"
                               "padding-left:5px;}QPushButton#cvProviderButton:disabled{color:palette(mid);}")
                    .arg(color.name(QColor::HexArgb)));
  connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  currentOp_->bind(this, [this](const QString &) { refresh(); });
  refresh();
}

// Another provider's name in currentOp does not disable the button by itself; that is left to
// canStartAuth_. Without that callback only the password sign-in disables it. It runs on each
// change of currentOp, and WidgetOP calls it as well when the controller's cancelling flag
// changes.
void ButtonOP::refresh() {
  setEnabled(currentOp_->value() != kPasswordSignInOp && (!canStartAuth_ || canStartAuth_()));
}

// ---- the status area and its fallback address ----

OidcAuthFallback::OidcAuthFallback(const QString &hintText, const QString &copyHint, QWidget *parent)
    : QWidget(parent) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  hint_ = new QLabel(hintText, this);
  hint_->setTextFormat(Qt::PlainText);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  column->addWidget(hint_);
  // The box holds two forms of the same address, of which one is shown at a time: the one-line
  // link, and the full selectable text after a click on it.
  box_ = new QFrame(this);
  auto *box = box_;
  box->setObjectName(QStringLiteral("cvOidcFallbackBox"));
  box->setMinimumHeight(28);
  auto *inBox = new QVBoxLayout(box);
  inBox->setContentsMargins(8, 0, 8, 0);
  link_ = new QPushButton(box);
  link_->setObjectName(QStringLiteral("cvOidcFallbackLink"));
  link_->setFlat(true);
  link_->setCursor(Qt::PointingHandCursor);
  link_->setToolTip(copyHint);
  full_ = new QTextEdit(box);
  full_->setObjectName(QStringLiteral("cvOidcFallbackText"));
  full_->setReadOnly(true);
  full_->setAcceptRichText(false);
  full_->setFrameShape(QFrame::NoFrame);
  full_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  full_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  full_->setLineWrapMode(QTextEdit::WidgetWidth);
  full_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  full_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  full_->document()->setDocumentMargin(0);
  full_->viewport()->setAutoFillBackground(false);
  QFont small = full_->font();
  small.setPixelSize(12);
  full_->setFont(small);
  // As wide as the box gives it, as tall as its lines at that width.
  full_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QPointer<QTextEdit> fullEdit(full_);
  // A read-only QTextEdit does not grow with its content, and its scroll bars are off, so lines
  // beyond its height would be out of sight. The height follows the document at each new wrap;
  // rounding up, say 44.2 to 45, keeps the last line whole.
  connect(full_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, full_,
          [fullEdit](const QSizeF &size) {
            if (fullEdit) fullEdit->setFixedHeight(qCeil(size.height()) + 2 * fullEdit->frameWidth());
          });
  inBox->addWidget(link_);
  inBox->addWidget(full_);
  column->addWidget(box);
  connect(link_, &QPushButton::clicked, this, [this] { copyAndExpand(); });
  applyPaletteColours();
  // Runs the same path as later updates, so the folded form is in place before the first address
  // arrives.
  setUrl(QString(), {});
}

void OidcAuthFallback::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyPaletteColours();
}

void OidcAuthFallback::applyPaletteColours() {
  // The colours are named in the sheets: a palette role there is read once, when the widget is
  // first styled, and a dialog is styled before it takes its window's theme (the desktop's dark
  // blue link on a dark dialog). A new palette, the theme's or a changed theme, comes through here.
  const QPalette &p = palette();
  const QString link = QStringLiteral("text-align:left; text-decoration:underline; color:%1; border:none;")
                           .arg(cssRgba(p.color(QPalette::Link)));
  const QString hint = QStringLiteral("font-size:12px; color:%1;").arg(cssRgba(p.color(QPalette::PlaceholderText)));
  const QString box = QStringLiteral("QFrame#cvOidcFallbackBox{border:1px solid %1;border-radius:4px;}")
                          .arg(cssRgba(p.color(QPalette::Mid)));
  // Each sheet is set only when its text differs, because setting a sheet restyles the widget even
  // if nothing in it has changed.
  if (link_->styleSheet() != link) link_->setStyleSheet(link);
  if (hint_->styleSheet() != hint) hint_->setStyleSheet(hint);
  if (box_->styleSheet() != box) box_->setStyleSheet(box);
}

// Called at each refresh of the entry, often with the same address. Only a different address folds
// the box again; the same one leaves it as the user last had it.
void OidcAuthFallback::setUrl(const QString &url, std::function<void()> onCopy) {
  if (url != url_) expanded_ = false;
  url_ = url;
  onCopy_ = std::move(onCopy);
  // The one-line form: cut with an ellipsis to the box (200 wide less its insets).
  link_->setText(link_->fontMetrics().elidedText(url, Qt::ElideRight, 180));
  link_->setToolTip(onCopy_ ? link_->toolTip() : QString());
  // Replacing the text would drop the user's selection, so an unchanged address is left alone.
  if (full_->toPlainText() != url) full_->setPlainText(url);
  link_->setVisible(!expanded_);
  full_->setVisible(expanded_);
}

// The address unfolds whether or not there is a copy callback, so it can still be selected by hand
// when copying fails. expanded_ keeps it unfolded through later setUrl calls with the same
// address.
void OidcAuthFallback::copyAndExpand() {
  expanded_ = true;
  link_->setVisible(false);
  full_->setVisible(true);
  if (onCopy_) onCopy_();
}

OidcAuthStatus::OidcAuthStatus(const QString &hintText, const QString &copyHint, QWidget *parent) : QWidget(parent) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("cvOidcStatus"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setStyleSheet(QStringLiteral("font-size:12pt;"));
  column->addWidget(status_);
  fallback_ = new OidcAuthFallback(hintText, copyHint, this);
  column->addWidget(fallback_);
}

// An empty address hides the hint and the box together and leaves just the status text.
void OidcAuthStatus::set(const QString &statusText, const QString &url, std::function<void()> onCopy) {
  status_->setText(statusText);
  fallback_->setUrl(url, std::move(onCopy));
  fallback_->setVisible(!url.isEmpty());
}

// ---- one provider entry ----

WidgetOP::WidgetOP(cv::WindowContext &ctx, ConfigOP config, OidcAuthController *controller, AuthBody onAuthBody,
                   QWidget *parent)
    : QWidget(parent), ctx_(ctx), config_(std::move(config)), controller_(controller), onAuthBody_(std::move(onAuthBody)) {
  setObjectName(QStringLiteral("cvProviderEntry"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The button asks the controller through a guarded pointer: once the controller is destroyed,
  // the answer is false and the button is disabled at its next refresh.
  QPointer<OidcAuthController> c(controller);
  button_ = new ButtonOP(
      ctx, config_.name, controller->currentOp, config_.icon, str2color(config_.name, 127), 36,
      [this] { spawnLogged(onClick(), QStringLiteral("provider sign-in")); },
      [c] { return c && c->canStart(); }, this);
  column->addWidget(button_, 0, Qt::AlignHCenter);
  area_ = new QWidget(this);
  auto *inArea = new QVBoxLayout(area_);
  inArea->setContentsMargins(0, 8, 0, 0);
  status_ = new OidcAuthStatus(translate(ctx, QStringLiteral("Browser didn't open? Use the url below to sign in.")),
                               translate(ctx, QStringLiteral("Copy to clipboard")), area_);
  inArea->addWidget(status_);
  failureBox_ = new QFrame(area_);
  failureBox_->setObjectName(QStringLiteral("cvOidcFailureBox"));
  auto *failRow = new QHBoxLayout(failureBox_);
  failRow->setContentsMargins(8, 6, 8, 6);
  auto *icon = new QLabel(failureBox_);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16));
  failRow->addWidget(icon, 0, Qt::AlignTop);
  failure_ = new QLabel(failureBox_);
  failure_->setObjectName(QStringLiteral("cvOidcFailure"));
  failure_->setTextFormat(Qt::PlainText);
  failure_->setWordWrap(true);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failRow->addWidget(failure_, 1);
  inArea->addWidget(failureBox_);
  applyFailureColours();
  column->addWidget(area_);
  // An empty value, the end of an operation, keeps the failure text so that the user can still
  // read it. This entry's own name keeps it as well; resetState is what clears it for a retry.
  controller->currentOp->bind(this, [this](const QString &op) {
    if (!op.isEmpty() && op != config_.name) failureText_.clear();  // another sign-in has begun
    refreshArea();
  });
  // The button itself listens only to currentOp, so a change of the cancelling flag has to be
  // passed on to it here.
  controller->cancelling.bind(this, [this](bool) { button_->refresh(); });
  refreshArea();
}

WidgetOP::~WidgetOP() { cancelPollTimer(); }

void WidgetOP::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyFailureColours();
}

void WidgetOP::applyFailureColours() {
  // The error colour on the error container colour at 30 %: the plain red on a red of its own
  // read at 2.4:1; these pairs keep the text clear of its box in either theme.
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const QColor error = dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
  QColor container = dark ? QColor(0x8C, 0x1D, 0x18) : QColor(0xF9, 0xDE, 0xDC);
  container.setAlphaF(0.3f);
  const QString box =
      QStringLiteral("QFrame#cvOidcFailureBox{background-color:%1;border-radius:4px;}").arg(cssRgba(container));
  const QString text = QStringLiteral("font-size:13px; color:%1;").arg(cssRgba(error));
  if (failureBox_->styleSheet() != box) failureBox_->setStyleSheet(box);
  if (failure_->styleSheet() != text) failure_->setStyleSheet(text);
}

// Derives what is visible from failureText_, statusText_, authUrl_ and currentOp, so it must run
// after any of them changes. A failure goes first and hides the status, also when no operation is
// running. Without one, the area shows only while currentOp is this provider and there is a status
// text.
void WidgetOP::refreshArea() {
  const QString op = controller_ ? controller_->currentOp->value() : QString();
  const bool show = !failureText_.isEmpty() || op == config_.name;
  area_->setVisible(show && (!statusText_.isEmpty() || !failureText_.isEmpty()));
  if (!failureText_.isEmpty()) {
    status_->hide();
    failure_->setText(translate(ctx_, failureText_));
    failureBox_->show();
    return;
  }
  failureBox_->hide();
  status_->setVisible(!statusText_.isEmpty());
  std::function<void()> copy;
  if (!authUrl_.isEmpty()) {
    // The callback keeps the attempt and address it was made for, so that copyAuthUrl can refuse a
    // click on a link that is out of date.
    const int attempt = attempt_;
    const QString url = authUrl_;
    QPointer<WidgetOP> self(this);
    copy = [self, attempt, url] {
      if (self) self->copyAuthUrl(attempt, url);
    };
  }
  status_->set(translate(ctx_, statusText_), authUrl_, copy);
}

// May run inside the timer's own timeout signal, when a tick finds its attempt out of date.
// Deleting the timer there directly would destroy the sender while it is still emitting, hence
// deleteLater.
void WidgetOP::cancelPollTimer() {
  if (!pollTimer_) return;
  pollTimer_->stop();
  pollTimer_->deleteLater();
  pollTimer_ = nullptr;
}

// Both tests are needed. The name alone would accept a late answer after a retry with the same
// provider; the number alone would accept one after currentOp was cleared or went to another
// operation. For example, an answer for attempt 3 is dropped once a retry has made attempt_ 4.
bool WidgetOP::isCurrentAuthAttempt(int attempt) const {
  return controller_ && attempt == attempt_ && controller_->currentOp->value() == config_.name;
}

// The number only goes up, which makes answers and callbacks still under way for the old attempt
// out of date. Clearing the address lets the next attempt accept and open its own.
void WidgetOP::invalidateAuthAttempt() {
  ++attempt_;
  authUrl_.clear();
}

// Brings the entry to the start of a new attempt and returns its number, which the caller must
// pass to all later steps. The old timer goes first, so that it cannot tick into the new attempt.
int WidgetOP::resetState() {
  cancelPollTimer();
  invalidateAuthAttempt();
  statusText_ = kOidcWaitingText;
  failureText_.clear();
  refreshArea();
  return attempt_;
}

QCoro::Task<> WidgetOP::onClick() {
  if (!controller_ || !controller_->canStart()) co_return;
  // The number is taken before the await, so whatever happens during the start can be told from
  // this attempt afterwards.
  const int attempt = resetState();
  QPointer<WidgetOP> self(this);
  QPointer<OidcAuthController> controller(controller_);
  bool started = false;
  // C++ does not allow co_await inside a catch handler, so the message is carried out of it and
  // handled below.
  QString failure;
  try {
    started = co_await controller->start(config_.name);
  } catch (const std::exception &e) {
    failure = errorText(e);
    // An empty text means success further down, so an exception without a message needs some text
    // to count as a failure.
    if (failure.isEmpty()) failure = QStringLiteral("the core failed");
  }
  if (!self) co_return;
  if (!failure.isEmpty()) {
    co_await handleAuthFailure(attempt, failure, QStringLiteral("start account authentication"));
    co_return;
  }
  // A start that was refused without an error ends here: no failure is shown and no polling
  // begins.
  if (!started) co_return;
  if (isCurrentAuthAttempt(attempt)) beginQueryState(attempt);
}

// The first query goes out at once, since the timer's first tick comes a second later. The timer
// runs until cancelPollTimer, so each way an attempt can end has to reach that call or leave the
// attempt out of date for updateState to notice.
void WidgetOP::beginQueryState(int attempt) {
  cancelPollTimer();
  spawnLogged(runAuthStatusQuery(attempt), QStringLiteral("account authentication query"));
  pollTimer_ = new QTimer(this);
  pollTimer_->setObjectName(QStringLiteral("cvOidcPollTimer"));
  connect(pollTimer_, &QTimer::timeout, this, [this, attempt] {
    spawnLogged(runAuthStatusQuery(attempt), QStringLiteral("account authentication query"));
  });
  pollTimer_->start(1000);
}

QCoro::Task<> WidgetOP::runAuthStatusQuery(int attempt) {
  // One query at a time: when an answer takes 2.5 seconds, the ticks in between do nothing instead
  // of piling up. A new attempt's first query can be skipped the same way while an older one is
  // still waiting; a later tick makes up for it.
  if (querying_) co_return;
  querying_ = true;
  QPointer<WidgetOP> self(this);
  try {
    // Exceptions are swallowed so that querying_ is reset on every outcome while the widget lives.
    // Left true, it would block all further queries of this entry.
    co_await updateState(attempt);
  } catch (...) {
  }
  if (self) querying_ = false;
}

// An out-of-date attempt stops the timer instead of querying. Both an exception from the bridge
// and an unusable answer end up in failure, so they take the same way to handleAuthFailure.
QCoro::Task<> WidgetOP::updateState(int attempt) {
  if (!isCurrentAuthAttempt(attempt)) {
    cancelPollTimer();
    co_return;
  }
  QPointer<WidgetOP> self(this);
  QString failure;
  try {
    const QString text = co_await PlatformFFI::of(ctx_).bind().mainAccountAuthResult();
    if (!self) co_return;
    failure = applyAuthResult(attempt, text);
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  // self is checked again because applyAuthResult may run onAuthBody_, which can close the dialog
  // and destroy this widget.
  if (self && !failure.isEmpty())
    co_await handleAuthFailure(attempt, failure, QStringLiteral("query account authentication"));
}

// What is wrong with the core's text, or nothing.
QString WidgetOP::applyAuthResult(int attempt, const QString &text) {
  const QString unusable = QStringLiteral("the state is not a JSON object with texts");
  // The attempt is checked again because it may have ended while the query was waiting. An empty
  // text, like a JSON null below, counts as no news: no error is returned and polling goes on.
  if (!isCurrentAuthAttempt(attempt) || text.isEmpty()) return {};
  const nlohmann::json state = parseBoundedJsonOrDiscarded(text.toStdString());
  if (state.is_null()) return {};
  if (state.is_discarded() || !state.is_object()) return unusable;
  // Member names, not texts to translate.
  static const nlohmann::json::json_pointer stateKey("/state_msg"), failedKey("/failed_msg");
  if (!state.contains(stateKey) || !state.at(stateKey).is_string() || !state.contains(failedKey) ||
      !state.at(failedKey).is_string())
    return unusable;
  const nlohmann::json *stateMsg = &state.at(stateKey);
  const nlohmann::json *failedMsg = &state.at(failedKey);
  QString url;
  // The address and url_launched are optional: a missing one or one of the wrong type counts as no
  // address and as not launched, while the two texts above are required.
  if (auto u = state.find("url"); u != state.end() && u->is_string()) url = QString::fromStdString(u->get<std::string>());
  bool urlLaunched = false;
  if (auto l = state.find("url_launched"); l != state.end() && l->is_boolean()) urlLaunched = l->get<bool>();
  QString stateText = QString::fromStdString(stateMsg->get<std::string>());
  const QString failedText = QString::fromStdString(failedMsg->get<std::string>());
  // Until there is an address, this state reads the same as the text set by resetState, so the
  // first polls change nothing on screen.
  if (stateText == QStringLiteral("Requesting account auth") && url.isEmpty()) stateText = kOidcWaitingText;
  // Account data ends the attempt and takes precedence over a failure text in the same answer.
  // Polling stops and currentOp is cleared before the callback, since after it this widget may be
  // gone. A missing callback, or one that returns false, shows "Failed".
  if (auto body = state.find("auth_body"); body != state.end() && !body->is_null()) {
    cancelPollTimer();
    invalidateAuthAttempt();
    if (controller_) controller_->currentOp->set(QString());
    QPointer<WidgetOP> self(this);
    const bool usable = onAuthBody_ && onAuthBody_(*body);
    if (self && !usable) {
      failureText_ = QStringLiteral("Failed");
      refreshArea();
    }
    return {};
  }
  const bool changed = stateText != statusText_ || failedText != failureText_;
  // Only the first address of an attempt counts. Say poll 1 brings no address, and poll 2 brings
  // one: newUrl is true, the address is stored and the browser opened. Poll 3 repeats it, but
  // authUrl_ is now filled, so newUrl is false and no second page opens.
  const bool newUrl = !url.isEmpty() && authUrl_.isEmpty();
  // Only a web address is shown, copied or handed to the browser.
  if (newUrl && !isWebUrl(url)) return QStringLiteral("the sign-in address is not a web address");
  if (changed || newUrl) {
    statusText_ = stateText;
    failureText_ = failedText;
    if (newUrl) authUrl_ = url;
    // A failure reported by the core ends the attempt here, without the controller's
    // cancelCurrent. The text is stored before currentOp is cleared, because clearing it runs the
    // bound refresh, which then already shows the failure.
    if (!failedText.isEmpty()) {
      invalidateAuthAttempt();
      cancelPollTimer();
      if (controller_) controller_->currentOp->set(QString());
    }
    refreshArea();
  }
  // Comes after the refresh, so the address is already on screen to copy if the browser does not
  // open. Nothing is opened when the answer also carries a failure or says the address was
  // launched.
  if (newUrl && failedText.isEmpty() && !urlLaunched) launchAuthUrl(url);
  return {};
}

// A failed launch is only logged and does not end the attempt: the user can still open the shown
// address by hand while polling goes on.
void WidgetOP::launchAuthUrl(const QString &url) {
  if (!launchUrl(url)) cv::log(QStringLiteral("Failed to open OIDC authentication URL"));
}

// The texts are taken by value, because a coroutine's reference parameters could dangle once it is
// suspended. A failure of an out-of-date attempt is logged but not shown.
QCoro::Task<> WidgetOP::handleAuthFailure(int attempt, QString error, QString action) {
  cv::log(QStringLiteral("Failed to ") + action + QLatin1Char(' ') + error);
  if (!isCurrentAuthAttempt(attempt)) co_return;
  cancelPollTimer();
  // Shown before the cancel request is awaited, so the user does not have to wait for the core to
  // see the failure. The details go to the log only.
  failureText_ = QStringLiteral("Failed");
  refreshArea();
  QPointer<WidgetOP> self(this);
  QPointer<OidcAuthController> controller(controller_);
  bool cancelled = false;
  try {
    cancelled = co_await controller->cancelCurrent(config_.name);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to cancel account authentication ") + errorText(e));
    co_return;
  }
  // During the await the widget may have been destroyed or a new attempt begun; clearing currentOp
  // then would end an operation that is not this one.
  if (!self || !cancelled || !isCurrentAuthAttempt(attempt)) co_return;
  invalidateAuthAttempt();
  controller_->currentOp->set(QString());
  refreshArea();
}

void WidgetOP::copyAuthUrl(int attempt, const QString &url) {
  // Refuses an address that belongs to an ended attempt, so a link the user clicks late cannot put
  // an old sign-in address on the clipboard.
  if (!isCurrentAuthAttempt(attempt) || url.isEmpty() || authUrl_ != url) return;
  if (auto *clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(url);
    showToast(ctx_, translate(ctx_, QStringLiteral("Copied")));
  } else {
    cv::log(QStringLiteral("Failed to copy OIDC authentication URL (no clipboard)"));
    showToast(ctx_, translate(ctx_, QStringLiteral("Failed")));
  }
}

// ---- the provider list ----

LoginWidgetOP::LoginWidgetOP(cv::WindowContext &ctx, const QList<ConfigOP> &providers, OidcAuthController *controller,
                             WidgetOP::AuthBody onAuthBody, QWidget *parent)
    : QScrollArea(parent) {
  setObjectName(QStringLiteral("cvProviderList"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *inner = new QWidget;
  auto *column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  // Dividers go between entries only, so three providers give two. Each entry gets its own copy of
  // the callback, but all share one controller and thus one currentOp.
  for (int i = 0; i < providers.size(); ++i) {
    if (i > 0) {
      auto *divider = new QFrame(inner);
      divider->setObjectName(QStringLiteral("cvProviderDivider"));
      divider->setFrameShape(QFrame::HLine);
      divider->setContentsMargins(5, 0, 5, 0);
      column->addWidget(divider);
      ++dividers_;
    }
    auto *entry = new WidgetOP(ctx, providers[i], controller, onAuthBody, inner);
    entries_ << entry;
    column->addWidget(entry);
  }
  // 200 wide and never narrower; the list keeps a scroll bar's width beside it (see sizeHint), which
  // a shown bar takes and the entries otherwise get as a little more room.
  inner->setMinimumWidth(200);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The scroll area takes ownership of inner here. It comes after the layout is filled, as Qt
  // wants the layout in place before setWidget.
  setWidget(inner);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A status area that appears or grows makes the list grow with it.
  inner->installEventFilter(this);
}

// The size policy is fixed, so this is the size the list gets from its dialog's layout. The bar's
// width is included even when no bar shows: without a frame and with a bar 14 wide, the list is
// 214 wide. Content taller than kMaxHeight is scrolled.
QSize LoginWidgetOP::sizeHint() const {
  const QWidget *inner = widget();
  // Wrapped texts (the status, the tip, the expanded address) are as tall as they are at 200.
  const int content = !inner ? 0 : inner->hasHeightForWidth() ? inner->heightForWidth(200) : inner->sizeHint().height();
  const int frame = 2 * frameWidth();
  return {200 + frame + verticalScrollBar()->sizeHint().width(), std::min(content, kMaxHeight) + frame};
}

// Qt sends LayoutRequest to inner when something in its layout changes its needs, such as an
// unfolded address. updateGeometry makes the surrounding layout ask for sizeHint again. The event
// still goes to QScrollArea, which watches the same widget to keep its scroll range right.
bool LoginWidgetOP::eventFilter(QObject *watched, QEvent *event) {
  if (watched == widget() && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
  }
  return QScrollArea::eventFilter(watched, event);
}
