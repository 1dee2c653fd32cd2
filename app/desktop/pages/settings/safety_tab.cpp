/*
 * Builds the settings page that governs incoming access, and writes the choices made there back to
 * the core. build() puts a lock card above a column of cards; the card builders read the current
 * values from the core or the server model and fix each control's enabled state from locked_ as
 * they create it. A change is therefore written asynchronously and then shown by making something
 * anew: the whole page through refresh() or refreshLater(), the password card through its
 * rebuildable holder, or a single row through setValue(). Callbacks hold guarded pointers to the
 * tab, the window context and the model, because a write or a dialog can outlast them. Reads that
 * throw are logged and replaced by a fallback, so one failing call does not stop the page from
 * being built.
 */
#include "safety_tab.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>
#include <qcoro/qcorofuture.h>

#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/set_password_dialog.h"
#include "desktop/pages/settings/general_tab.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// Serves both as the option's name in the core and as the name under which its reads and writes
// are logged.
const QString kAccessModeKey = QStringLiteral("access-mode");
// A decimal number from 0 to 65535 without leading zeros.
const QString kSafetyPortPattern = QStringLiteral(
    "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$");

// Tells whether the option is fixed and so not the user's to change. A check that throws counts as
// not fixed, so the control stays usable and the log holds the reason.
bool safetyFixed(cv::WindowContext &ctx, const QString &key) {
  try {
    return isOptionFixed(ctx, key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("isOptionFixed failed: ") + errorText(e));
    return false;
  }
}

// A read of the core that fails counts as `fallback`; the failure is logged.
template <typename T, typename F>
T safetyRead(const QString &what, F read, T fallback = T()) {
  // The call happens inside the try, which is why callers pass a function and not a value: an
  // argument worked out beforehand would throw in the caller and abort the building of the page.
  try {
    return read();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading ") + what + QStringLiteral(" failed: ") + errorText(e));
    return fallback;
  }
}

// Asks to confirm `text` over the window's dialogs; OK runs `onConfirm`, Cancel nothing.
void confirmSafetyChange(cv::WindowContext &ctx, const QString &text, std::function<void()> onConfirm) {
  // Without the program's FFI object in the registry there is nowhere to show the question. The
  // change is then dropped, since onConfirm must not run without an answer.
  const auto global = ctx.registry().find<FFI>();
  if (!global) {
    cv::log(QStringLiteral("No dialogs in this window to confirm: ") + text);
    return;
  }
  sessionDialogs(*global).show([&ctx, text, onConfirm](std::function<void()>, OverlayDialogManager::Close close,
                                                       QWidget *) -> QWidget * {
    auto ok = [close, onConfirm] {
      // The question is told to close before the confirmed action runs, because for the 2FA and
      // bot switches that action opens a dialog of its own.
      close(true);
      if (onConfirm) onConfirm();
    };
    auto cancel = [close] { close({}); };
    auto *label = new QLabel(translate(ctx, text));
    label->setObjectName(QStringLiteral("cvSafetyConfirmText"));
    // Plain text makes a translation that contains markup characters appear as it is written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return okCancelDialog(ctx, nullptr, label, ok, cancel, {QStringLiteral("cvSafetyConfirm")});
  });
}

// Stores the verification method, then has the model read its password state again; the card is
// rebuilt by the model's changed signal, not from here. The key is taken by value because the
// coroutine goes on after its caller has returned.
QCoro::Task<> safetyApplyMethod(QPointer<ServerModel> model, QString key) {
  if (!model) co_return;
  co_await model->setVerificationMethod(key);
  // The model can be destroyed while the write is pending, so the pointer is tested again after
  // the wait.
  if (model) co_await model->updatePasswordModel();
}

// Choosing the permanent password while none is set asks for one first; the method changes only
// once a password was stored (cancelling or removing it leaves the method as it was).
QCoro::Task<> safetyChooseMethod(QPointer<cv::WindowContext> alive, QPointer<ServerModel> model, bool changeDisabled,
                                 QString key) {
  // Decides between storing the method directly and going through the password dialog. Example:
  // "use-both-passwords" skips the question and goes straight to safetyApplyMethod(), while
  // "use-permanent-password" first asks the core whether a password exists.
  if (!alive) co_return;
  // Where changing the password is disabled the user could not answer the dialog, so the method is
  // stored without asking.
  if (key == QLatin1String("use-permanent-password") && !changeDisabled) {
    const QString set = co_await PlatformFFI::of(*alive).bind().mainGetCommon(QStringLiteral("permanent-password-set"));
    if (!alive) co_return;
    // The core answers with text: anything but exactly "true", an empty answer included, counts as
    // no password set.
    if (set != QLatin1String("true")) {
      // The method is stored from the dialog's callback, so this coroutine ends here and must not
      // fall through to the direct write below.
      setPasswordDialog(*alive, [model, key] { spawnLogged(safetyApplyMethod(model, key), QStringLiteral("verification-method")); });
      co_return;
    }
  }
  co_await safetyApplyMethod(model, key);
}

// A card sets its children's own margins: an indent goes on a holder around the row.
QWidget *safetyIndented(QWidget *w, int left) {
  auto *holder = new QWidget;
  auto *row = new QHBoxLayout(holder);
  // These are the layout's margins, a separate set from the widget's own margins that
  // SettingsCard::addChild() changes. The two add up: with left 15 the row ends up 15 in from the
  // left by this layout and 15 in from the right by the card.
  row->setContentsMargins(left, 0, 0, 0);
  row->addWidget(w);
  return holder;
}

}  // namespace

// ---- toggle row ----

SettingsToggleRow::SettingsToggleRow(cv::WindowContext &ctx, const QString &label, bool value,
                                     std::function<void(bool)> onToggle, bool rowEnabled, bool boxEnabled, QWidget *extra,
                                     QWidget *parent)
    : QWidget(parent), value_(value), rowEnabled_(rowEnabled), onToggle_(std::move(onToggle)), extra_(extra) {
  // The row starts from the value it is given and has no access to the option behind it; what
  // happens after a click is entirely up to onToggle.
  setObjectName(QStringLiteral("cvToggleRow"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  box_ = new QCheckBox(this);
  box_->setObjectName(QStringLiteral("cvToggleBox"));
  box_->setChecked(value);
  box_->setEnabled(boxEnabled);
  label_ = new QLabel(translate(ctx, label), this);
  label_->setObjectName(QStringLiteral("cvToggleLabel"));
  label_->setWordWrap(true);
  // Dimming follows the row and not the box: a fixed whitelist has a disabled box, but its text
  // stays at full strength because a tap on it still opens the list.
  setDimmed(label_, !rowEnabled);
  row->addWidget(box_);
  if (extra_) {
    // The parent comes first: a widget made visible without one would open as a window of its own.
    extra_->setParent(this);
    extra_->setVisible(value);
    row->addWidget(extra_);
  }
  row->addWidget(label_, 1);
  // Qt has already flipped the box when clicked arrives. Example: with value_ false the click
  // delivers checked = true, setValue(false) takes the tick away again, and onToggle_(true)
  // reports the wish; the tick returns once the owner calls setValue(true) or builds a new row.
  connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
    setValue(value_);  // the owner decides what the box shows
    if (onToggle_) onToggle_(checked);
  });
}

// Sets the state the owner has confirmed. The remembered value, the tick and the extra widget
// change together, because the next tap on the row reports the opposite of value_.
void SettingsToggleRow::setValue(bool value) {
  value_ = value;
  // Listeners on the box, which checkBox() hands out, get no signal for a change that did not come
  // from the user.
  const QSignalBlocker block(box_);
  box_->setChecked(value);
  if (extra_) extra_->setVisible(value);
}

// Accepting the press makes this row the receiver of the matching release; an ignored press would
// pass to the parent and the release with it.
void SettingsToggleRow::mousePressEvent(QMouseEvent *event) { event->accept(); }

void SettingsToggleRow::mouseReleaseEvent(QMouseEvent *event) {
  // A release outside the row cancels the tap, as with a button. boxEnabled is deliberately not
  // part of the test, since row and box can be enabled apart. With value_ false the tap reports
  // true.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && rowEnabled_ && onToggle_)
    onToggle_(!value_);
  // The row is still used after the callback, so a callback may schedule its deletion but must not
  // delete it outright; refresh() keeps to this by discarding the old page with deleteLater().
  QWidget::mouseReleaseEvent(event);
}

// ---- tab ----

SafetyTab::SafetyTab(cv::WindowContext &ctx, QWidget *parent) : SettingsTabFrame(ctx, parent) {
  setObjectName(QStringLiteral("cvSafetyTab"));
  // locked_ and server_ have to be set before refresh() at the end, because refresh() runs
  // build(), which reads both.
  locked_ = safetyRead<bool>(QStringLiteral("main_is_installed"), [&ctx] {
    return PlatformFFI::of(ctx).bind().mainIsInstalled();
  });
  // If the program's FFI object is not registered, server_ stays null: the password card then
  // shows its title alone and the Change ID button stays disabled.
  if (const auto global = ctx.registry().find<FFI>()) server_ = global->serverModel();
  // The first page is drawn here and not in the base constructor, where the virtual build() would
  // not yet reach this class.
  refresh();
}

// Clearing the flag alone would change nothing on screen, because the controls took their enabled
// state from it when they were made; the page has to be built again.
void SafetyTab::unlock() {
  locked_ = false;
  refresh();
}

// Puts the rebuild off until control is back in the event loop, so the row or dialog whose
// callback asked for it can finish its own work before the page is replaced.
void SafetyTab::refreshLater() {
  QPointer<SafetyTab> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->refresh();
  });
}

// Runs on each refresh() with a fresh, empty column, so it creates everything anew and must not
// rely on widgets of the previous page.
void SafetyTab::build(QVBoxLayout *column) {
  cv::WindowContext &ctx = context();
  QPointer<SafetyTab> self(this);
  // The lock card goes straight into the column and not among the cards below: disabling those
  // would otherwise disable the unlock button too.
  column->addWidget(new SettingsLock(ctx, locked_, QStringLiteral("Unlock Security Settings"), [self] {
    if (self) self->unlock();
  }));
  // One holder for all the cards lets a single setEnabled() switch them together, whatever the
  // separate controls were set to.
  auto *cards = new QWidget;
  cards->setObjectName(QStringLiteral("cvSafetyCards"));
  auto *lay = new QVBoxLayout(cards);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(permissions());
  lay->addWidget(password());
  lay->addWidget(tfa());
  // When the option forbids changing the ID, the whole card is left out instead of being shown
  // disabled.
  if (!safetyRead<bool>(QStringLiteral("disable-change-id"), [&ctx] { return isChangeIdDisabled(ctx); }))
    lay->addWidget(changeId());
  lay->addWidget(more());
  // Locked: no control of any card takes the pointer, the keyboard or the focus.
  cards->setEnabled(!locked_);
  column->addWidget(cards);
  // Replaced on each build. As a guarded pointer it turns null if the page it points to goes away.
  cards_ = cards;
}

// ---- "Permissions" ----

QWidget *SafetyTab::permissions() {
  // Combines the access mode with one box per permission. A preset mode overrides what the boxes
  // show without touching the options stored behind them.
  cv::WindowContext &ctx = context();
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  const QString stored = safetyRead<QString>(kAccessModeKey, [&] { return core.mainGetOptionSync(kAccessModeKey); });
  // Exactly "full" or "view"; every other text is the user's own choice per permission.
  std::optional<bool> fake;
  // Stays empty for a custom choice. ComboBox falls back to its first entry for a key it does not
  // find, so "Custom" is shown then, whatever key stands for it.
  QString initialKey;
  if (stored == QLatin1String("full")) {
    fake = true;
    initialKey = QStringLiteral("full");
  } else if (stored == QLatin1String("view")) {
    fake = false;
    initialKey = QStringLiteral("view");
  }
  auto *card = new SettingsCard(ctx, QStringLiteral("Permissions"));
  card->setObjectName(QStringLiteral("cvPermissionsCard"));
  QPointer<SafetyTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  auto *mode = new ComboBox(
      {defaultOptionAccessMode(ctx), QStringLiteral("full"), QStringLiteral("view")},
      {translate(ctx, QStringLiteral("Custom")), translate(ctx, QStringLiteral("Full Access")),
       translate(ctx, QStringLiteral("Screen Share"))},
      initialKey,
      [self, alive](const QString &key) {
        // This coroutine lambda captures nothing and takes what it needs as parameters. Captures
        // live in the lambda object, which is gone once the handler returns, while parameters are
        // kept in the coroutine's own frame until it ends.
        auto write = [](QPointer<SafetyTab> tab, QPointer<cv::WindowContext> a, QString key) -> QCoro::Task<> {
          if (!a) co_return;
          co_await PlatformFFI::of(*a).bind().mainSetOption(kAccessModeKey, key);
          // The mode decides the value and the enabled state of the permission boxes below, so the
          // page is redrawn once the write has finished.
          if (tab) tab->refresh();
        };
        spawnLogged(write(self, alive, key), kAccessModeKey);
      },
      !locked_ && !safetyFixed(ctx, kAccessModeKey));
  mode->setObjectName(QStringLiteral("cvAccessMode"));
  card->addChild(safetyIndented(mode, 15));

  const bool customClient = isCustomClient(ctx);
  // The core lists the supported privacy modes as text; exactly "[]", the empty list, hides the
  // permission.
  const bool privacy = safetyRead<QString>(QStringLiteral("privacy modes"), [&] {
                         return core.mainSupportedPrivacyModeImpls();
                       }) != QLatin1String("[]");
  // One line of the table below; a line whose shown is false gets no box at all.
  struct Permission {
    const char *label;
    const char *key;
    bool shown;
  };
  // The order here is the order on screen. The labels are translation keys and the second column
  // holds the option names, so neither can be reworded freely.
  const Permission list[] = {
      {"Enable keyboard/mouse", "enable-keyboard", true},
      {"Enable remote printer", "enable-remote-printer", !customClient},
      {"Enable clipboard", "enable-clipboard", true},
      {"Enable file transfer", "enable-file-transfer", true},
      {"Enable audio", "enable-audio", true},
      {"Enable camera", "enable-camera", true},
      {"Enable terminal", "enable-terminal", true},
      {"Enable TCP tunneling", "enable-tunnel", true},
      {"Enable remote restart", "enable-remote-restart", true},
      {"Enable recording session", "enable-record-session", true},
      {"Enable blocking user input", "enable-block-input", true},
      {"Enable privacy mode", "enable-privacy-mode", privacy},
      {"Enable remote configuration modification", "allow-remote-config-modification", true},
  };
  for (const Permission &p : list) {
    if (!p.shown) continue;
    OptionCheckBoxArgs args;
    args.enabled = !locked_;
    // With "full" the boxes all appear ticked and with "view" all unticked, in both cases disabled
    // by OptionCheckBox. Without a preset this is empty and each box reads its own option.
    args.fakeValue = fake;
    card->addChild(new OptionCheckBox(ctx, QString::fromLatin1(p.label), QString::fromLatin1(p.key), args));
  }
  return card;
}

// ---- "Password" ----

QWidget *SafetyTab::password() {
  // Wraps the card in a holder that can be rebuilt alone, so a change in the model does not redraw
  // the rest of the page.
  QPointer<SafetyTab> self(this);
  // The holder calls this for each rebuild; once the tab is gone there is no card to make and it
  // returns null.
  auto *holder = new SettingsRebuildable([self]() -> QWidget * { return self ? self->passwordCard() : nullptr; });
  holder->setObjectName(QStringLiteral("cvPasswordCardHolder"));
  // The model polls the core and notifies on a change: the card follows it.
  if (server_) connect(server_, &ServerModel::changed, holder, &SettingsRebuildable::rebuild);
  return holder;
}

// Makes the card from the model's state at this moment. The values are copied into locals and go
// into the controls as they are built, so a later change shows through the next rebuild.
QWidget *SafetyTab::passwordCard() {
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("Password"));
  card->setObjectName(QStringLiteral("cvPasswordCard"));
  QPointer<ServerModel> model = server_;
  if (!model) return card;
  QPointer<cv::WindowContext> alive(&ctx);
  const bool customClient = isCustomClient(ctx);
  const QString approve = model->approveMode();
  const QString method = model->verificationMethod();
  const QString length = model->temporaryPasswordLength();

  // Keys and texts are matched by position. The key for accepting both ways depends on the kind of
  // client. Example: with customClient false the third key is empty, so a stored "password-click"
  // is not in the list and the default from defaultOptionApproveMode() is selected.
  const QStringList approveKeys{QStringLiteral("password"), QStringLiteral("click"),
                                customClient ? QStringLiteral("password-click") : QString()};
  auto *approval = new ComboBox(
      approveKeys,
      {translate(ctx, QStringLiteral("Accept sessions via password")), translate(ctx, QStringLiteral("Accept sessions via click")),
       translate(ctx, QStringLiteral("Accept sessions via both"))},
      approveKeys.contains(approve) ? approve : defaultOptionApproveMode(ctx),
      [model](const QString &key) {
        if (model) spawnLogged(model->setApproveMode(key), QStringLiteral("approve-mode"));
      },
      !locked_ && !safetyFixed(ctx, QStringLiteral("approve-mode")));
  approval->setObjectName(QStringLiteral("cvApproveMode"));
  card->addChild(safetyIndented(approval, 15));
  // When sessions are accepted by click alone, the password settings below have no bearing, so the
  // card ends with the drop-down.
  if (approve == QLatin1String("click")) return card;

  // Both flags test for the one method that excludes them. "use-both-passwords" therefore makes
  // both true, and so does a value that is not known here.
  const bool oneTimeInUse = method != QLatin1String("use-permanent-password");
  const bool permanentInUse = method != QLatin1String("use-temporary-password");
  const bool changeDisabled = safetyRead<bool>(QStringLiteral("disable-change-permanent-password"),
                                               [&ctx] { return isChangePermanentPasswordDisabled(ctx); });
  const bool methodUsable = !locked_ && !safetyFixed(ctx, QStringLiteral("verification-method"));
  // The length matters while a one-time password is in use, so with the permanent password alone
  // these radios are disabled even on an unlocked page.
  const bool lengthUsable = oneTimeInUse && !locked_ && !safetyFixed(ctx, QStringLiteral("temporary-password-length"));

  // Captures by reference because it is called just within this function. The handler it creates
  // lives on with the radio and so copies what it needs.
  auto radio = [&](const char *label, const char *key) {
    const QString k = QString::fromLatin1(key);
    std::function<void()> onChanged;
    // An empty handler is how a SettingsRadio learns that it is disabled, so nothing is assigned
    // when the method cannot be changed.
    if (methodUsable)
      onChanged = [alive, model, changeDisabled, k] {
        spawnLogged(safetyChooseMethod(alive, model, changeDisabled, k), QStringLiteral("verification-method"));
      };
    // The selection is an exact comparison, so a stored method that matches none of the three keys
    // leaves all three radios clear.
    auto *r = new SettingsRadio(ctx, QString::fromLatin1(label), method == k, onChanged);
    r->setObjectName(QStringLiteral("cvMethod_") + k);
    return r;
  };

  card->addChild(radio("Use one-time password", "use-temporary-password"));
  auto *lengths = new QWidget;
  auto *lengthRow = new QHBoxLayout(lengths);
  lengthRow->setContentsMargins(0, 0, 0, 0);
  lengthRow->setSpacing(10);
  for (const QString &l : {QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")}) {
    std::function<void()> onChanged;
    if (lengthUsable)
      onChanged = [model, l] {
        // As with the access mode, the values are passed as parameters so that they outlast the
        // handler while the write is pending.
        auto set = [](QPointer<ServerModel> m, QString l) -> QCoro::Task<> {
          if (!m) co_return;
          co_await m->setTemporaryPasswordLength(l);
          if (m) co_await m->updatePasswordModel();
        };
        spawnLogged(set(model, l), QStringLiteral("temporary-password-length"));
      };
    auto *r = new SettingsRadio(ctx, l, length == l, onChanged, lengths);
    r->setObjectName(QStringLiteral("cvLength_") + l);
    lengthRow->addWidget(r);
  }
  auto *lengthLine = subLabeledWidget(ctx, QStringLiteral("One-time password length"), lengths, lengthUsable);
  lengthLine->setObjectName(QStringLiteral("cvLengthRow"));
  card->addChild(lengthLine);

  const bool numericUsable =
      oneTimeInUse && !locked_ && !safetyFixed(ctx, QStringLiteral("allow-numeric-one-time-password"));
  // The wanted value is ignored, because the model's call switches its own stored state and takes
  // no target.
  auto *numeric = new SettingsToggleRow(
      ctx, QStringLiteral("Numeric one-time password"), model->allowNumericOneTimePassword(),
      [model](bool) {
        if (model) spawnLogged(model->switchAllowNumericOneTimePassword(), QStringLiteral("allow-numeric-one-time-password"));
      },
      numericUsable, numericUsable);
  numeric->setObjectName(QStringLiteral("cvNumericOneTime"));
  card->addChild(safetyIndented(numeric, 43));

  card->addChild(radio("Use permanent password", "use-permanent-password"));
  // Two separate rules: where changing the password is disabled the button is left out, and while
  // one-time passwords alone are in use it is shown but disabled.
  if (!changeDisabled) card->addChild(subButton(ctx, permanentInUse && !locked_));
  card->addChild(radio("Use both passwords", "use-both-passwords"));
  return card;
}

// ---- "2FA" and "ID" ----

QWidget *SafetyTab::tfa() {
  // The three further settings depend on one another: the bot and the trusted devices show once
  // 2FA is valid, and the manage button once trusted devices are enabled. A change therefore
  // redraws the page, not just its own row.
  cv::WindowContext &ctx = context();
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  const bool has2fa = safetyRead<bool>(QStringLiteral("main_has_valid_2fa_sync"), [&] { return core.mainHasValid2FaSync(); });
  auto *card = new SettingsCard(ctx, QStringLiteral("2FA"));
  card->setObjectName(QStringLiteral("cvTfaCard"));
  QPointer<SafetyTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  // Handed to the dialogs as their completion callback. It uses refreshLater() so that the
  // dialog's own code returns before the page is replaced.
  auto refresh = [self] {
    if (self) self->refreshLater();
  };
  // Turning either off asks first; turning it on opens its set-up at once.
  auto switcher = [alive, refresh](const QString &confirmText, bool isBot) {
    // switcher() makes one such handler per row: confirmText is the question for turning off,
    // isBot picks the hook. The dialog behind the hook does the work, and the row keeps its old
    // tick until the page is redrawn.
    return [alive, refresh, confirmText, isBot](bool wanted) {
      if (!alive) return;
      // Shared by both directions. When turning off it runs from the question's OK, possibly much
      // later, so the window is tested again.
      auto open = [alive, refresh, isBot] {
        if (!alive) return;
        // The hooks are looked up at the time of the click, so those installed after the page was
        // built take effect as well.
        const SettingsHooks hooks = SettingsHooks::of(*alive);
        if (isBot)
          hooks.changeBot(*alive, refresh);
        else
          hooks.change2fa(*alive, refresh);
      };
      if (wanted)
        open();
      else
        confirmSafetyChange(*alive, confirmText, open);
    };
  };
  auto *twoFactor = new SettingsToggleRow(ctx, QStringLiteral("enable-2fa-title"), has2fa,
                                          switcher(QStringLiteral("cancel-2fa-confirm-tip"), false), !locked_, !locked_);
  twoFactor->setObjectName(QStringLiteral("cvTwoFactor"));
  card->addChild(safetyIndented(twoFactor, 10));
  // Without a valid 2FA set-up the card ends here; a set-up that succeeds brings the remaining
  // rows through the refresh callback.
  if (!has2fa) return card;

  const bool hasBot = safetyRead<bool>(QStringLiteral("main_has_valid_bot_sync"), [&] { return core.mainHasValidBotSync(); });
  auto *bot = new SettingsToggleRow(ctx, QStringLiteral("Telegram bot"), hasBot,
                                    switcher(QStringLiteral("cancel-bot-confirm-tip"), true), !locked_, !locked_);
  bot->setObjectName(QStringLiteral("cvBot"));
  bot->setToolTip(translate(ctx, QStringLiteral("enable-bot-tip")));
  card->addChild(safetyIndented(bot, 40));

  OptionCheckBoxArgs trusted;
  trusted.enabled = !locked_;
  trusted.tip = QStringLiteral("enable-trusted-devices-tip");
  // The manage button below exists just while this option is on, so a change of the box has to
  // redraw the page.
  trusted.update = [refresh](bool) { refresh(); };
  auto *trustedBox =
      new OptionCheckBox(ctx, QStringLiteral("Enable trusted devices"), QStringLiteral("enable-trusted-devices"), trusted);
  card->addChild(safetyIndented(trustedBox, 30));
  if (safetyRead<bool>(QStringLiteral("enable-trusted-devices"),
                       [&ctx] { return mainGetBoolOptionSync(ctx, QStringLiteral("enable-trusted-devices")); })) {
    auto *manage = settingsButton(
        ctx, QStringLiteral("Manage trusted devices"),
        [alive] {
          if (alive) SettingsHooks::of(*alive).manageTrustedDeviceDialog(*alive);
        },
        {}, !locked_);
    // settingsButton() returns the holder, so this name goes on the holder; the button inside
    // keeps the name it was given there.
    manage->setObjectName(QStringLiteral("cvManageTrustedDevices"));
    card->addChild(manage);
  }
  return card;
}

// The dialog does the actual change; this card merely opens it and keeps the button's state in
// step with the connection.
QWidget *SafetyTab::changeId() {
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("ID"));
  card->setObjectName(QStringLiteral("cvChangeIdCard"));
  QPointer<cv::WindowContext> alive(&ctx);
  auto *holder = settingsButton(ctx, QStringLiteral("Change ID"), [alive] {
    if (alive) SettingsHooks::of(*alive).changeIdDialog(*alive);
  });
  // settingsButton() returns the holder around its button. It creates exactly one QPushButton in
  // there, so the search needs no null test.
  auto *button = holder->findChild<QPushButton *>();
  button->setObjectName(QStringLiteral("cvChangeId"));
  // Usable only while linked to the ID server; follows the model without a rebuild of the tab.
  const bool locked = locked_;
  QPointer<ServerModel> model = server_;
  // A copy of the lock state is enough, because unlock() rebuilds the page and this handler with
  // it.
  auto follow = [button, model, locked] { button->setEnabled(!locked && model && model->connectStatus() > 0); };
  // The signal reports later changes, so the state at the start has to be set by a direct call.
  follow();
  // With the button as the context the connection ends when the button is destroyed, and repeated
  // page builds do not pile up handlers on the long-lived model.
  if (model) connect(model, &ServerModel::changed, button, follow);
  card->addChild(holder);
  return card;
}

// ---- "Security" ----

QWidget *SafetyTab::numberRow(const QString &label, const QString &key, const QString &hint, const QString &name) {
  // Pairs a text field with its own Apply button, so a half-typed number is not stored at each
  // keystroke. It serves the port and the timeout alike, both held to the pattern of 0 to 65535.
  // The name becomes a prefix: "cvDirectPort" gives cvDirectPortField, cvDirectPortApply and
  // cvDirectPortRow.
  cv::WindowContext &ctx = context();
  const bool usable = !locked_ && !safetyFixed(ctx, key);
  const QString stored = safetyRead<QString>(key, [&] { return PlatformFFI::of(ctx).bind().mainGetOptionSync(key); });
  auto *box = new QWidget;
  auto *lay = new QHBoxLayout(box);
  lay->setContentsMargins(0, 0, 0, 0);
  auto *field = new QLineEdit(stored, box);
  field->setObjectName(name + QStringLiteral("Field"));
  field->setFixedWidth(80);
  // The hint shows while the field is empty, that is when nothing is stored; it is not written to
  // the option.
  field->setPlaceholderText(hint);
  field->setEnabled(usable);
  // A keystroke that would leave the pattern is refused: the field keeps what it held.
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(kSafetyPortPattern), field));
  auto *apply = new QPushButton(translate(ctx, QStringLiteral("Apply")), box);
  apply->setObjectName(name + QStringLiteral("Apply"));
  // There is nothing to apply until the user edits the text.
  apply->setEnabled(false);
  lay->addWidget(field);
  lay->addSpacing(15);
  lay->addWidget(apply);
  // textEdited reports the user's edits and not text set by code. Emptying the field is an edit
  // too, and Apply then writes an empty text.
  QObject::connect(field, &QLineEdit::textEdited, apply, [apply, usable](const QString &) { apply->setEnabled(usable); });
  // Return in the field applies it, as the button beside it would.
  QObject::connect(field, &QLineEdit::returnPressed, apply, [apply] {
    if (apply->isEnabled()) apply->click();
  });
  QPointer<cv::WindowContext> alive(&ctx);
  // The handler may hold plain pointers to both widgets: they are children of the same box, and
  // the connection ends with the button.
  QObject::connect(apply, &QPushButton::clicked, apply, [alive, apply, field, key] {
    // Disabled again until the next edit. The field already shows what is being written, so no
    // refresh follows.
    apply->setEnabled(false);
    if (alive) forgetLogged(PlatformFFI::of(*alive).bind().mainSetOption(key, field->text()), key);
  });
  auto *row = subLabeledWidget(ctx, label, box, usable);
  row->setObjectName(name + QStringLiteral("Row"));
  return row;
}

// One row for two lists, by peer ID or by IP address. The tick has no option of its own: it says
// whether the list holds anything, so it can change just by editing the list.
QWidget *SafetyTab::whitelistRow(bool ids) {
  cv::WindowContext &ctx = context();
  const QString key = ids ? QStringLiteral("id-whitelist") : QStringLiteral("whitelist");
  // Takes the context as a parameter so that callbacks can keep a copy of this lambda without
  // holding a reference to the window.
  auto inUse = [ids](cv::WindowContext &c) {
    return safetyRead<bool>(QStringLiteral("whitelist"), [&] { return ids ? idWhitelistNotEmpty(c) : whitelistNotEmpty(c); });
  };
  // Made without a parent; the toggle row adopts it as its extra widget and shows it just while
  // the list is in use.
  auto *warning = new QLabel;
  warning->setObjectName(QStringLiteral("cvWhitelistWarning"));
  warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  QPointer<cv::WindowContext> alive(&ctx);
  // The handler has to exist before the row it refers to. This shared slot bridges that: the
  // handler copies it now, the row is put in below, and it reads as null once a rebuild has
  // destroyed the row.
  auto row = std::make_shared<QPointer<SettingsToggleRow>>();
  // Ticking and clearing both open the list, so the wanted value is ignored.
  auto open = [alive, ids, row, inUse](bool) {
    if (!alive) return;
    // Reads the list again instead of trusting the click. Example: if the last entry was removed,
    // inUse() gives false, and setValue(false) clears the box and hides the warning.
    std::function<void()> onChanged = [alive, row, inUse] {
      if (alive && *row) (*row)->setValue(inUse(*alive));
    };
    const SettingsHooks hooks = SettingsHooks::of(*alive);
    if (ids)
      hooks.changeIdWhiteList(*alive, onChanged);
    else
      hooks.changeWhiteList(*alive, onChanged);
  };
  // A fixed list disables the box only: a tap on the row still shows the list (read-only).
  auto *toggle = new SettingsToggleRow(ctx, ids ? QStringLiteral("Use ID whitelisting") : QStringLiteral("Use IP Whitelisting"),
                                       inUse(ctx), open, !locked_, !locked_ && !safetyFixed(ctx, key), warning);
  toggle->setObjectName(ids ? QStringLiteral("cvIdWhitelist") : QStringLiteral("cvIpWhitelist"));
  toggle->setToolTip(translate(ctx, ids ? QStringLiteral("id_whitelist_tip") : QStringLiteral("whitelist_tip")));
  *row = toggle;
  return safetyIndented(toggle, 10);
}

// Built like a whitelist row: the tick is derived from the stored PIN being non-empty, and the
// dialog is the one way to change it.
QWidget *SafetyTab::unlockPinRow() {
  cv::WindowContext &ctx = context();
  // Read from the core on each call, so the dialog gets the PIN in force at the click and not the
  // one from when the page was built.
  auto currentPin = [](cv::WindowContext &c) {
    return safetyRead<QString>(QStringLiteral("the unlock PIN"), [&] { return PlatformFFI::of(c).bind().mainGetUnlockPin(); });
  };
  auto pinSet = [currentPin](cv::WindowContext &c) { return !currentPin(c).isEmpty(); };
  QPointer<cv::WindowContext> alive(&ctx);
  // The same late-filled slot as in whitelistRow(), since the handler is created before its row.
  auto row = std::make_shared<QPointer<SettingsToggleRow>>();
  auto open = [alive, row, pinSet, currentPin](bool) {
    if (!alive) return;
    std::function<void()> onChanged = [alive, row, pinSet] {
      if (alive && *row) (*row)->setValue(pinSet(*alive));
    };
    // Ticking and clearing alike open the dialog with the PIN in force (hidden there).
    SettingsHooks::of(*alive).changeUnlockPinDialog(*alive, currentPin(*alive), onChanged);
  };
  // The PIN has no option of its own: only the lock disables the row.
  auto *toggle = new SettingsToggleRow(ctx, QStringLiteral("Unlock with PIN"), pinSet(ctx), open, !locked_, !locked_);
  toggle->setObjectName(QStringLiteral("cvUnlockPin"));
  *row = toggle;
  return safetyIndented(toggle, 10);
}

// Collects the remaining settings. Some rows depend on the program being installed, others on the
// option just above them, so their presence is decided afresh in each build.
QWidget *SafetyTab::more() {
  cv::WindowContext &ctx = context();
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  const bool installed = safetyRead<bool>(QStringLiteral("main_is_installed"), [&] { return core.mainIsInstalled(); });
  auto *card = new SettingsCard(ctx, QStringLiteral("Security"));
  card->setObjectName(QStringLiteral("cvSecurityCard"));
  QPointer<SafetyTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  // For options that bring or remove a row beneath them. It is called from inside the check box's
  // own change(), so the redraw is deferred.
  auto rebuild = [self](bool) {
    if (self) self->refreshLater();
  };
  // Adds an option box to the card. The enabled flag is set here from the lock and overwrites
  // whatever the caller put in args.
  auto box = [&](const QString &label, const QString &key, OptionCheckBoxArgs args = {}) {
    args.enabled = !locked_;
    auto *b = new OptionCheckBox(ctx, label, key, std::move(args));
    card->addChild(b);
    return b;
  };
  auto boolOption = [&ctx](const QString &key) {
    return safetyRead<bool>(key, [&] { return mainGetBoolOptionSync(ctx, key); });
  };

  if (installed) {
    const bool shared = safetyRead<bool>(QStringLiteral("main_is_share_rdp"), [&] { return core.mainIsShareRdp(); });
    auto *rdp = new SettingsToggleRow(
        ctx, QStringLiteral("Enable RDP session sharing"), shared,
        [self, alive](bool wanted) {
          // Parameters instead of captures, because the coroutine outlasts the handler.
          auto set = [](QPointer<SafetyTab> tab, QPointer<cv::WindowContext> a, bool on) -> QCoro::Task<> {
            if (!a) co_return;
            co_await PlatformFFI::of(*a).bind().mainSetShareRdp(on);
            // The redraw asks the core again, so the tick shows the state that resulted and not
            // the one wished for.
            if (tab) tab->refresh();
          };
          spawnLogged(set(self, alive, wanted), QStringLiteral("main_set_share_rdp"));
        },
        !locked_, !locked_);
    rdp->setObjectName(QStringLiteral("cvShareRdp"));
    card->addChild(safetyIndented(rdp, 10));
  }
  {
    OptionCheckBoxArgs a;
    // The label says the opposite of the option. Example: with enable-lan-discovery on, the box is
    // clear; ticking it writes false.
    a.reverse = true;
    box(QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), a);
  }
  {
    OptionCheckBoxArgs a;
    a.update = rebuild;
    box(QStringLiteral("Enable direct IP access"), QStringLiteral("direct-server"), a);
    // The port row exists just while direct access is on; the update callback above redraws the
    // page so that it comes and goes with the tick.
    if (boolOption(QStringLiteral("direct-server")))
      card->addChild(numberRow(QStringLiteral("Port"), QStringLiteral("direct-access-port"), QStringLiteral("21118"),
                               QStringLiteral("cvDirectPort")));
  }
  card->addChild(whitelistRow(false));
  card->addChild(whitelistRow(true));
  {
    // The same pattern as for direct access: the box redraws the page, and the timeout row appears
    // while the option is on.
    OptionCheckBoxArgs a;
    a.update = rebuild;
    box(QStringLiteral("auto_disconnect_option_tip"), QStringLiteral("allow-auto-disconnect"), a);
    if (boolOption(QStringLiteral("allow-auto-disconnect")))
      card->addChild(numberRow(QStringLiteral("Timeout in minutes"), QStringLiteral("auto-disconnect-timeout"),
                               QStringLiteral("10"), QStringLiteral("cvAutoDisconnect")));
  }
  box(QStringLiteral("keep-awake-during-incoming-sessions-label"), QStringLiteral("keep-awake-during-incoming-sessions"));
  if (installed) box(QStringLiteral("allow-only-conn-window-open-tip"), QStringLiteral("allow-only-conn-window-open"));
  // The PIN guards the lock card, which is used by an installed program, so the row is left out
  // otherwise, as it is when the PIN is disabled by option.
  if (installed && !safetyRead<bool>(QStringLiteral("disable-unlock-pin"), [&ctx] { return isUnlockPinDisabled(ctx); }))
    card->addChild(unlockPinRow());
  return card;
}
