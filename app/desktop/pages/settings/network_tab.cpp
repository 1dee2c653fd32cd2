/*
 * Builds the card of connection settings and the proxy dialog that opens from one of its rows.
 * build() lays out the rows that no built-in option hides, and fillServerDependent() adds more
 * later, once the core has said which kind of server is in use. A click on a switch first puts the
 * stored state back, then writes the option and calls refresh(), so the rows are made again from
 * what the core holds. The coroutines can outlast the window, the tab or a widget, so they work
 * through guarded pointers. locked_ decides whether the controls can be used and must be set
 * before refresh().
 */
#include "network_tab.h"

#include <QGridLayout>
#include <algorithm>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPromise>
#include <QSignalBlocker>
#include <qcoro/qcorofuture.h>

#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "desktop/pages/settings/general_tab.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// A failed read counts as not fixed, so the control stays usable and the failure only reaches the
// log.
bool networkFixed(cv::WindowContext &ctx, const QString &key) {
  try {
    return isOptionFixed(ctx, key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("isOptionFixed failed: ") + errorText(e));
    return false;
  }
}

// Only the exact value "Y" hides an entry. An empty value, another text or a failed read leaves it
// visible.
bool networkHidden(cv::WindowContext &ctx, const char *key) {
  try {
    return PlatformFFI::of(ctx).bind().mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading ") + QString::fromLatin1(key) + QStringLiteral(" failed: ") + errorText(e));
    return false;
  }
}

// Comes without a parent; the layout it is added to takes ownership.
QFrame *networkDivider() {
  auto *line = new QFrame;
  line->setObjectName(QStringLiteral("cvNetworkDivider"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// One entry of the Network card: its icon, the translated title (15 pt), a help icon when it has a
// tip, and a trailing control. A tap on the row runs its action while enabled.
class NetworkSettingRow : public QWidget {
 public:
  // `title` is a translation key and is translated here, while `tip` must already be translated
  // text. An empty tip adds no help icon, and a null `trailing` or an empty `action` is allowed:
  // the row then has no control, or does not react to taps.
  NetworkSettingRow(cv::WindowContext &ctx, QStyle::StandardPixmap icon, const QString &title, const QString &tip,
                    std::function<void()> action, QWidget *trailing)
      : action_(std::move(action)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    auto *iconLabel = new QLabel(this);
    iconLabel->setPixmap(style()->standardIcon(icon).pixmap(20, 20));
    row->addWidget(iconLabel);
    title_ = new QLabel(translate(ctx, title), this);
    title_->setObjectName(QStringLiteral("cvNetworkTitle"));
    QFont f = title_->font();
    f.setPointSizeF(15);
    title_->setFont(f);
    row->addWidget(title_);
    if (!tip.isEmpty()) {
      auto *help = new QLabel(this);
      help->setObjectName(QStringLiteral("cvNetworkHelp"));
      help->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(14, 14));
      help->setToolTip(tip);
      title_->setToolTip(tip);
      row->addWidget(help);
    }
    row->addStretch(1);
    if (trailing) row->addWidget(trailing);
    if (action_) setCursor(Qt::PointingHandCursor);
  }
  QLabel *title() const { return title_; }

 protected:
  // QWidget ignores a press by default, which would pass it on to the parent, and the matching
  // release with it. Accepting it makes this row receive the release.
  void mousePressEvent(QMouseEvent *event) override { event->accept(); }
  // The action runs on release and only inside the row, so dragging the pointer off the row before
  // letting go cancels the tap. The base handler still runs on this row afterwards, so an action
  // has to leave the row alive until it returns.
  void mouseReleaseEvent(QMouseEvent *event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled() && action_)
      action_();
    QWidget::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> action_;
  QLabel *title_;
};

// ---- proxy dialog ----

// One opening of the proxy dialog. The stored password stays here and never reaches a field.
struct ProxyDialogState {
  // The state is shared by the dialog's handlers and a running proxySubmit(), so it can outlive
  // the window and the fields. The guarded pointers turn null when their object is destroyed.
  QPointer<cv::WindowContext> ctx;
  QString storedPassword;
  // Read once when the dialog opens; it disables the fields, removes the OK button and makes
  // proxySubmit() return at once.
  bool fixed = false;
  bool inProgress = false;
  // Tells "left alone" from "emptied by hand": both show an empty field, but only the first keeps
  // the stored password.
  bool passwordTouched = false;
  QPointer<DialogTextField> server;
  QPointer<DialogTextField> user;
  QPointer<PasswordWidget> password;
  QPointer<QProgressBar> progress;
  OverlayDialogManager::Close close;
};

// The part of a proxy address the server test takes: after the first "://" (and before a second
// one), else the whole address.
QString proxyTestPart(const QString &address) {
  const auto scheme = address.indexOf(QLatin1String("://"));
  if (scheme < 0) return address;
  QString rest = address.mid(scheme + 3);
  const auto second = rest.indexOf(QLatin1String("://"));
  return second < 0 ? rest : rest.left(second);
}

// inProgress also keeps a second submit out while the first is waiting, so each path that leaves
// the dialog open for another try has to clear it.
void proxySetBusy(ProxyDialogState &s, bool busy) {
  s.inProgress = busy;
  if (s.progress) s.progress->setVisible(busy);
}

// Tests the address, stores the three values and closes the dialog. A refused address or an
// exception keeps the dialog open with the message under the server field. The state is taken by
// value, so the coroutine shares its ownership for as long as it runs.
QCoro::Task<> proxySubmit(std::shared_ptr<ProxyDialogState> s) {
  if (s->fixed || s->inProgress || !s->ctx || !s->server || !s->user || !s->password) co_return;
  s->server->setErrorText(QString());
  proxySetBusy(*s, true);
  // Address and user name lose surrounding blanks; a password is taken as typed.
  const QString proxy = s->server->edit()->text().trimmed();
  const QString user = s->user->edit()->text().trimmed();
  // If the user types something and deletes it again, passwordTouched is set and an empty password
  // is stored; this is how a stored one is removed.
  const QString password = s->passwordTouched ? s->password->edit()->text() : s->storedPassword;
  CorvaneImpl &core = PlatformFFI::of(*s->ctx).bind();
  try {
    // An empty address skips the test and goes straight to storing, so clearing the field and
    // confirming is accepted.
    if (!proxy.isEmpty()) {
      const QString answer = co_await core.mainTestIfValidServer(proxyTestPart(proxy), false);
      // The window may have closed during the test. Nothing is stored then, and the translation
      // below would have no context to work with.
      if (!s->ctx) co_return;
      // An empty answer means the address passed; other text is the error to show.
      if (!answer.isEmpty()) {
        proxySetBusy(*s, false);
        if (s->server) s->server->setErrorText(translate(*s->ctx, answer));
        co_return;
      }
    }
    co_await core.mainSetSocks(proxy, user, password);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Saving the proxy failed: ") + errorText(e));
    proxySetBusy(*s, false);
    if (s->ctx && s->server) s->server->setErrorText(translate(*s->ctx, errorText(e)));
    co_return;
  }
  // Reached only after the core has taken the values. The busy state is left on, since the dialog
  // goes away.
  if (s->close) s->close(true);
}

// Takes text that is already translated but a tip that is still a translation key, the reverse of
// NetworkSettingRow. The stretch in front pushes the label against the field beside it.
QWidget *proxyLabel(cv::WindowContext &ctx, const QString &text, const QString &tip = {}) {
  auto *holder = new QWidget;
  holder->setMinimumWidth(140);
  auto *row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 10, 0);
  row->addStretch(1);
  auto *label = new QLabel(text, holder);
  label->setTextFormat(Qt::PlainText);
  row->addWidget(label);
  if (!tip.isEmpty()) {
    auto *help = new QLabel(holder);
    help->setObjectName(QStringLiteral("cvProxyHelp"));
    help->setPixmap(holder->style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(14, 14));
    help->setToolTip(translate(ctx, tip));
    row->addWidget(help);
  }
  return holder;
}

// Reads the stored proxy first and builds the dialog afterwards, so the fields are filled from the
// start. The early returns leave `shown` unfinished; changeSocks5Proxy() finishes it for them.
QCoro::Task<> openProxyDialog(QPointer<cv::WindowContext> alive, std::shared_ptr<QPromise<void>> shown) {
  if (!alive) co_return;
  QStringList answer;
  try {
    // When this read fails, `answer` stays empty and the dialog still opens, with blank fields.
    answer = co_await PlatformFFI::of(*alive).bind().mainGetSocks();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_get_socks failed: ") + errorText(e));
  }
  if (!alive) co_return;
  const auto global = alive->registry().find<FFI>();
  if (!global) {
    cv::log(QStringLiteral("The proxy dialog needs the window's session object"));
    co_return;
  }
  auto state = std::make_shared<ProxyDialogState>();
  state->ctx = alive;
  // Anything but exactly address, user and password is no setting at all.
  const bool complete = answer.size() == 3;
  const QString address = complete ? answer[0] : QString();
  const QString user = complete ? answer[1] : QString();
  state->storedPassword = complete ? answer[2] : QString();
  state->fixed = networkFixed(*alive, QStringLiteral("proxy-url"));
  // Stays 0 when the limit cannot be read, and the password field then keeps its own default
  // length.
  uint64_t maxLength = 0;
  try {
    maxLength = PlatformFFI::of(*alive).bind().mainMaxEncryptLen();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_max_encrypt_len failed: ") + errorText(e));
  }
  cv::WindowContext &ctx = *alive;
  sessionDialogs(*global).show([&ctx, state, address, user, maxLength](std::function<void()>, OverlayDialogManager::Close close,
                                                                       QWidget *) -> QWidget * {
    // Kept in the state because proxySubmit() closes the dialog from outside this builder.
    state->close = close;
    auto *content = new QWidget;
    content->setMinimumWidth(500);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 140);
    grid->setColumnStretch(1, 1);  // the fields take the width the labels leave

    DialogTextField::Options serverOptions;
    serverOptions.objectName = QStringLiteral("cvProxyServer");
    serverOptions.autofocus = true;
    state->server = new DialogTextField(serverOptions, content);
    state->server->edit()->setText(address);
    grid->addWidget(proxyLabel(ctx, translate(ctx, QStringLiteral("Server")), QStringLiteral("default_proxy_tip")), 0, 0,
                    Qt::AlignTop);
    grid->addWidget(state->server, 0, 1);

    DialogTextField::Options userOptions;
    userOptions.objectName = QStringLiteral("cvProxyUser");
    userOptions.autofocus = false;
    state->user = new DialogTextField(userOptions, content);
    state->user->edit()->setText(user);
    grid->addWidget(proxyLabel(ctx, translate(ctx, QStringLiteral("Username")) + QStringLiteral(":")), 1, 0, Qt::AlignTop);
    grid->addWidget(state->user, 1, 1);

    PasswordWidget::Options passwordOptions;
    passwordOptions.objectName = QStringLiteral("cvProxyPassword");
    passwordOptions.hintText = QString();
    state->password = new PasswordWidget(ctx, passwordOptions, content);
    // The grid's left column already names the field, so the widget's own title would say it
    // twice.
    if (auto *title = state->password->findChild<QLabel *>(QStringLiteral("cvFieldTitle"))) title->hide();
    QLineEdit *passwordEdit = state->password->edit();
    // Limiting to 32767, the default maximum of QLineEdit, before the cast keeps a very large
    // 64-bit value from turning into a negative or cut-off int. A limit of 128 passes through as
    // 128, and 100000 becomes 32767.
    if (maxLength > 0) passwordEdit->setMaxLength(static_cast<int>(std::min<uint64_t>(maxLength, 32767)));
    // textEdited fires for typing, pasting and deleting by the user but not for setText(), so
    // filling the field from code would not count as a change.
    QObject::connect(passwordEdit, &QLineEdit::textEdited, passwordEdit, [state](const QString &) {
      state->passwordTouched = true;
    });
    grid->addWidget(proxyLabel(ctx, translate(ctx, QStringLiteral("Password")) + QStringLiteral(":")), 2, 0, Qt::AlignTop);
    grid->addWidget(state->password, 2, 1);
    // The field stays empty and keeps the stored password unless edited; the note under it says
    // so. It wraps: as the field's placeholder it was cut off at the field's end.
    if (!state->storedPassword.isEmpty()) {
      auto *stored = new QLabel(translate(ctx, QStringLiteral("proxy-password-stored-tip")), content);
      stored->setObjectName(QStringLiteral("cvProxyPasswordStored"));
      stored->setTextFormat(Qt::PlainText);
      stored->setWordWrap(true);
      stored->setForegroundRole(QPalette::PlaceholderText);
      QFont small = stored->font();
      small.setPointSizeF(small.pointSizeF() * 0.9);
      stored->setFont(small);
      grid->addWidget(stored, 3, 1);
    }
    column->addLayout(grid);

    auto *progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("cvProxyProgress"));
    // An empty range turns the bar into a moving busy indicator, as the test reports no progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->setVisible(false);
    state->progress = progress;
    column->addWidget(progress);

    // The values stay readable when the setting is fixed; they just cannot be edited.
    if (state->fixed) {
      state->server->setEnabled(false);
      state->user->setEnabled(false);
      state->password->setEnabled(false);
    }

    auto submit = [state] { spawnLogged(proxySubmit(state), QStringLiteral("proxy dialog")); };
    // Closes with an empty result, where a successful save closes with true.
    auto cancel = [close] { close({}); };
    auto *title = new QLabel(translate(ctx, QStringLiteral("Socks5/Http(s) Proxy")));
    title->setObjectName(QStringLiteral("cvProxyTitle"));
    CustomAlertDialog::Options frame;
    frame.title = title;
    frame.content = content;
    frame.minContentSize = QSize(500, 0);
    frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel))};
    // A fixed setting offers nothing to store, and Enter stores nothing either.
    if (!state->fixed) {
      frame.actions << dialogButton(ctx, QStringLiteral("OK"), filledAction(submit));
      frame.onSubmit = submit;
      submitFromContent(content);
    }
    frame.onCancel = cancel;
    auto *dialog = new CustomAlertDialog(frame);
    dialog->setObjectName(QStringLiteral("cvProxyDialog"));
    return dialog;
  });
  shown->finish();
}

}  // namespace

// The promise is started before its future is handed out, and both are shared with the coroutine,
// which goes on after this function has returned.
QFuture<void> changeSocks5Proxy(cv::WindowContext &ctx) {
  auto shown = std::make_shared<QPromise<void>>();
  shown->start();
  QFuture<void> future = shown->future();
  // The lambda captures nothing and gets its values as parameters. Parameters are copied into the
  // coroutine's frame, while captures would die with the lambda at the end of this function.
  auto run = [](QPointer<cv::WindowContext> alive, std::shared_ptr<QPromise<void>> shown) -> QCoro::Task<> {
    co_await openProxyDialog(alive, shown);
    // Covers the early returns of openProxyDialog(), so that a caller waiting on the future is not
    // left hanging when no dialog could be shown.
    if (!shown->future().isFinished()) shown->finish();
  };
  spawnLogged(run(QPointer<cv::WindowContext>(&ctx), shown), QStringLiteral("proxy dialog"));
  return future;
}

// ---- tab ----

NetworkTab::NetworkTab(cv::WindowContext &ctx, QWidget *parent) : SettingsTabFrame(ctx, parent) {
  setObjectName(QStringLiteral("cvNetworkTab"));
  try {
    // A failed read opens the tab unlocked, like a program that is not installed.
    locked_ = PlatformFFI::of(ctx).bind().mainIsInstalled();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_is_installed failed: ") + errorText(e));
    locked_ = false;
  }
  // Called here because build() needs locked_, and because a virtual call from the base
  // constructor would not reach this class's build().
  refresh();
}

// Unlocks this tab object only; nothing is written to the core, so a new tab starts from the
// installed check again.
void NetworkTab::unlock() {
  locked_ = false;
  refresh();
}

// Makes a row whose checkbox reads and writes `key` through the boolean option helpers. `title` is
// a translation key, `tip` is finished text. A failed read shows the switch as off.
QWidget *NetworkTab::switchRow(const QString &title, QStyle::StandardPixmap icon, const QString &key, const QString &tip) {
  cv::WindowContext &ctx = context();
  bool on = false;
  try {
    on = mainGetBoolOptionSync(ctx, key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading ") + key + QStringLiteral(" failed: ") + errorText(e));
  }
  auto *toggle = new QCheckBox;
  toggle->setObjectName(QStringLiteral("cvSwitch_") + key);
  toggle->setChecked(on);
  toggle->setEnabled(!locked_ && !networkFixed(ctx, key));
  QPointer<NetworkTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  // clicked comes only from the user, not from setChecked(), so putting the state back does not
  // start another write. `wanted` is the state after the click: with `on` false, a click gives
  // true, the box returns to false, and true is written.
  QObject::connect(toggle, &QCheckBox::clicked, toggle, [toggle, on, self, alive, key](bool wanted) {
    {
      const QSignalBlocker block(toggle);
      toggle->setChecked(on);  // shows the stored value until the tab is rebuilt from it
    }
    // Its values come in as parameters because the coroutine outlives this lambda. refresh() runs
    // only after the write has finished; if the write throws, it is skipped and the box goes on
    // showing the stored value.
    auto write = [](QPointer<NetworkTab> tab, QPointer<cv::WindowContext> a, QString key, bool v) -> QCoro::Task<> {
      if (!a) co_return;
      co_await mainSetBoolOption(*a, key, v);
      if (tab) tab->refresh();
    };
    spawnLogged(write(self, alive, key, wanted), key);
  });
  auto *row = new NetworkSettingRow(ctx, icon, title, tip, {}, toggle);
  row->setObjectName(QStringLiteral("cvNetworkRow_") + key);
  return row;
}

// Works like switchRow(), but reads and writes the option's text directly instead of using the
// boolean helpers.
QWidget *NetworkTab::disableUdpRow() {
  cv::WindowContext &ctx = context();
  const QString key = QStringLiteral("disable-udp");
  bool on = false;
  try {
    // Only "Y" means on; an option that was never set reads as off.
    on = PlatformFFI::of(ctx).bind().mainGetOptionSync(key) == QLatin1String("Y");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading disable-udp failed: ") + errorText(e));
  }
  auto *toggle = new QCheckBox;
  toggle->setObjectName(QStringLiteral("cvSwitch_") + key);
  toggle->setChecked(on);
  toggle->setEnabled(!locked_ && !networkFixed(ctx, key));
  QPointer<NetworkTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  QObject::connect(toggle, &QCheckBox::clicked, toggle, [toggle, on, self, alive, key](bool wanted) {
    {
      const QSignalBlocker block(toggle);
      toggle->setChecked(on);
    }
    auto write = [](QPointer<NetworkTab> tab, QPointer<cv::WindowContext> a, QString key, bool v) -> QCoro::Task<> {
      if (!a) co_return;
      // Turning the switch off stores an explicit "N" and does not clear the option.
      co_await PlatformFFI::of(*a).bind().mainSetOption(key, v ? QStringLiteral("Y") : QStringLiteral("N"));
      if (tab) tab->refresh();
    };
    spawnLogged(write(self, alive, key, wanted), key);
  });
  const QString tip = translate(ctx, QStringLiteral("disable-udp-tip")) + QStringLiteral("\n\n") +
                      translate(ctx, QStringLiteral("server-oss-not-support-tip"));
  auto *row = new NetworkSettingRow(ctx, QStyle::SP_DriveNetIcon, QStringLiteral("Disable UDP"), tip, {}, toggle);
  row->setObjectName(QStringLiteral("cvNetworkRow_") + key);
  return row;
}

// Fills the empty holder after build() has returned, because the kind of server is only known
// after a wait. Each refresh() starts this again with a new holder.
void NetworkTab::fillServerDependent(QWidget *holder) {
  auto load = [](QPointer<NetworkTab> tab, QPointer<QWidget> holder) -> QCoro::Task<> {
    if (!tab) co_return;
    // Starting from true means that a failed query adds no rows.
    bool publicServer = true;
    try {
      publicServer = co_await PlatformFFI::of(tab->context()).bind().mainIsUsingPublicServer();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("main_is_using_public_server failed: ") + errorText(e));
    }
    // A refresh() during the wait may have replaced the holder. The old one is then gone, and the
    // call made for the new one adds the rows.
    if (!tab || !holder || publicServer) co_return;
    cv::WindowContext &ctx = tab->context();
    bool outgoingOnly = false;
    try {
      outgoingOnly = PlatformFFI::of(ctx).bind().isOutgoingOnly();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("is_outgoing_only failed: ") + errorText(e));
    }
    auto *lay = qobject_cast<QVBoxLayout *>(holder->layout());
    if (!lay) co_return;
    // Each divider goes in together with its row, so a holder that stays empty leaves no stray
    // line at the end of the card.
    lay->addWidget(networkDivider());
    lay->addWidget(tab->switchRow(QStringLiteral("Allow insecure TLS fallback"), QStyle::SP_BrowserStop,
                                  QStringLiteral("allow-insecure-tls-fallback"),
                                  translate(ctx, QStringLiteral("allow-insecure-tls-fallback-tip"))));
    if (!outgoingOnly) {
      lay->addWidget(networkDivider());
      lay->addWidget(tab->disableUdpRow());
    }
    // Announces the change once more, since these rows appear after the refresh that created their
    // holder.
    emit tab->refreshed();
  };
  spawnLogged(load(QPointer<NetworkTab>(this), QPointer<QWidget>(holder)), QStringLiteral("main_is_using_public_server"));
}

void NetworkTab::build(QVBoxLayout *column) {
  cv::WindowContext &ctx = context();
  QPointer<NetworkTab> self(this);
  column->addWidget(new SettingsLock(ctx, locked_, QStringLiteral("Unlock Network Settings"), [self] {
    if (self) self->unlock();
  }));
  const bool showServer = !networkHidden(ctx, "hide-server-settings");
  const bool showProxy = !networkHidden(ctx, "hide-proxy-settings");
  const bool showWebSocket = !networkHidden(ctx, "hide-websocket-settings");
  // Cleared before the early return below, so card() gives null when every entry is hidden and not
  // the card of an earlier build.
  card_ = nullptr;
  // This also leaves out the server-dependent rows, as there is no card to hold them.
  if (!showServer && !showProxy && !showWebSocket) return;

  auto *card = new SettingsCard(ctx, QStringLiteral("Network"));
  card->setObjectName(QStringLiteral("cvNetworkCard"));
  QPointer<cv::WindowContext> alive(&ctx);
  if (showServer) {
    auto *row = new NetworkSettingRow(ctx, QStyle::SP_ComputerIcon, QStringLiteral("ID/Relay Server"), {}, [alive, self] {
      if (alive)
        SettingsHooks::of(*alive).showServerSettings(*alive, [self] {
          if (self) self->refresh();
        });
    }, nullptr);
    row->setObjectName(QStringLiteral("cvNetworkServer"));
    card->addChild(row);
  }
  // Dividers stand only between visible entries. With the server entry hidden and the other two
  // shown, this one is skipped and the one before WebSocket is added.
  if (showServer && showProxy) card->addChild(networkDivider());
  if (showProxy) {
    auto *row = new NetworkSettingRow(ctx, QStyle::SP_DriveNetIcon, QStringLiteral("Socks5/Http(s) Proxy"), {}, [alive] {
      if (alive) changeSocks5Proxy(*alive);
    }, nullptr);
    row->setObjectName(QStringLiteral("cvNetworkProxy"));
    card->addChild(row);
  }
  if (showWebSocket) {
    if (showServer || showProxy) card->addChild(networkDivider());
    const QString tip = translate(ctx, QStringLiteral("websocket_tip")) + QStringLiteral("\n\n") +
                        translate(ctx, QStringLiteral("server-oss-not-support-tip"));
    card->addChild(switchRow(QStringLiteral("Use WebSocket"), QStyle::SP_DirLinkIcon, QStringLiteral("allow-websocket"), tip));
  }
  auto *more = new QWidget;
  more->setObjectName(QStringLiteral("cvNetworkServerDependent"));
  // fillServerDependent() looks for exactly this layout type and adds nothing if the holder has
  // another one.
  auto *moreLay = new QVBoxLayout(more);
  moreLay->setContentsMargins(0, 0, 0, 0);
  card->addChild(more);
  // Rows that arrive after the card has been disabled are disabled too, because a Qt widget
  // inherits that state from its parent.
  fillServerDependent(more);
  // Locked: the card takes neither the pointer nor the focus.
  card->setEnabled(!locked_);
  column->addWidget(card);
  card_ = card;
}
