/*
 * Supplies the parts that settings pages are made of: cards, option boxes, radios, drop-downs,
 * buttons, the lock card and the scrolling frame around a page. Option boxes and radios undo Qt's
 * own toggle on a click and pass the wish on, so a new state appears after a read-back or a
 * rebuild; the drop-down keeps the user's choice at once. SettingsTabFrame::refresh() has the
 * derived class fill a new page through build(), swaps it in, and carries keyboard focus and
 * scroll position across. Dialogs are reached through SettingsHooks::of(), which fills gaps with
 * handlers that report the dialog as not available. The last part reads and writes the defaults of
 * new sessions, which lie in two different stores of the core.
 */
#include "setting_widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <qcoro/qcorofuture.h>

#include "common/option_helpers.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/widgets/custom_image_quality.h"
#include "common/widgets/tab_order.h"
#include "common/widgets/wheel_focus.h"
#include "fallback_focus.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// The one default below that is kept among the local options and not among the user defaults, so
// the functions that read, write or lock a default compare against it.
const QString kTerminalClipboardKey = QStringLiteral("allow-terminal-clipboard-write");

// Works on its own copy, so the font passed in stays as it was; the size may be fractional.
QFont pointFont(QFont f, double points) {
  f.setPointSizeF(points);
  return f;
}

// A check that throws is logged and counts as not fixed, which leaves the setting editable.
bool fixedOrFalse(cv::WindowContext &ctx, const QString &key) {
  try {
    return isOptionFixed(ctx, key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("isOptionFixed failed: ") + errorText(e));
    return false;
  }
}

// How long after a redraw the scroll position is restored while late parts make the page taller.
constexpr int kRestoreScrollMs = 3000;

// Hooks that nobody installed: say so and leave everything as it is.
void notAvailable(cv::WindowContext &ctx, const QString &what) {
  cv::log(what + QStringLiteral(" is not available in this build"));
  showToast(ctx, translate(ctx, QStringLiteral("Not available")));
}

}  // namespace

namespace {

// Keeps a dimmed label at 60 % of its parent's text colour, also after a change of theme.
class SettingsDimFilter : public QObject {
 public:
  // The label is the filter's parent as well as its target, so the filter is destroyed with the
  // label and label_ stays valid for the filter's whole life.
  explicit SettingsDimFilter(QLabel *label) : QObject(label), label_(label) {
    label->installEventFilter(this);
    apply();
  }
  void apply() {
    // The colour is taken from the parent, because the label's own palette holds the dimmed colour
    // set earlier and would not follow a new theme. A label without a parent has just its own to
    // start from.
    const QWidget *from = label_->parentWidget() ? label_->parentWidget() : label_;
    QColor c = from->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6);
    // setPalette() sends another PaletteChange to the label, which leads back here; stopping when
    // the colour already matches ends that loop.
    if (label_->palette().color(QPalette::WindowText) == c) return;
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, c);
    label_->setPalette(pal);
  }

 protected:
  // ParentChange matters as well as PaletteChange, since a new parent can bring another text
  // colour. Returning false lets the label handle the event too.
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) apply();
    return false;
  }

 private:
  QLabel *label_;
};

}  // namespace

// Can be called repeatedly in either direction: dimming a dimmed label adds no second filter, and
// a null label is ignored.
void setDimmed(QLabel *label, bool dimmed) {
  if (!label) return;
  label->setProperty("cvDimmed", dimmed);
  auto *filter = label->findChild<SettingsDimFilter *>(QString(), Qt::FindDirectChildrenOnly);
  if (dimmed) {
    // The filter makes itself a child of the label, which then owns it; that is why the pointer is
    // not kept.
    if (!filter) new SettingsDimFilter(label);
    return;
  }
  if (filter) {
    delete filter;
    label->setPalette(QPalette());  // back to the inherited colours
  }
}

// ---- hooks ----

SettingsHooks SettingsHooks::of(cv::WindowContext &ctx) {
  // Works on a copy, so filling the gaps leaves the registered set as it was. Callers can invoke
  // these hooks without testing for an empty function.
  SettingsHooks hooks;
  if (auto found = ctx.registry().find<SettingsHooks>()) hooks = *found;
  if (!hooks.loginDialog)
    hooks.loginDialog = [](cv::WindowContext &c) {
      notAvailable(c, QStringLiteral("The sign-in dialog"));
      // The caller waits for a result, so the fallback delivers a finished future that says nobody
      // signed in.
      return QtFuture::makeReadyFuture(false);
    };
  // The fallback drops the success callback, so a lock that asks for the PIN stays locked when no
  // dialog is installed.
  if (!hooks.checkUnlockPinDialog)
    hooks.checkUnlockPinDialog = [](cv::WindowContext &c, const QString &, std::function<void()>) {
      notAvailable(c, QStringLiteral("The unlock-PIN dialog"));
    };
  if (!hooks.logOutConfirmDialog)
    hooks.logOutConfirmDialog = [](cv::WindowContext &c) { notAvailable(c, QStringLiteral("The sign-out dialog")); };
  if (!hooks.setPasswordDialog)
    hooks.setPasswordDialog = [](cv::WindowContext &c) { notAvailable(c, QStringLiteral("The set-password dialog")); };
  // Here and in the fallbacks below, the completion callback is not called, because nothing was
  // changed that the page would have to show.
  if (!hooks.changeUnlockPinDialog)
    hooks.changeUnlockPinDialog = [](cv::WindowContext &c, const QString &, std::function<void()>) {
      notAvailable(c, QStringLiteral("The PIN dialog"));
    };
  if (!hooks.showServerSettings)
    hooks.showServerSettings = [](cv::WindowContext &c, std::function<void()>) {
      notAvailable(c, QStringLiteral("The server dialog"));
    };
  if (!hooks.changeIdDialog)
    hooks.changeIdDialog = [](cv::WindowContext &c) { notAvailable(c, QStringLiteral("The ID dialog")); };
  if (!hooks.changeWhiteList)
    hooks.changeWhiteList = [](cv::WindowContext &c, std::function<void()>) {
      notAvailable(c, QStringLiteral("The whitelist dialog"));
    };
  if (!hooks.changeIdWhiteList)
    hooks.changeIdWhiteList = [](cv::WindowContext &c, std::function<void()>) {
      notAvailable(c, QStringLiteral("The ID whitelist dialog"));
    };
  if (!hooks.change2fa)
    hooks.change2fa = [](cv::WindowContext &c, std::function<void()>) {
      notAvailable(c, QStringLiteral("The two-factor dialog"));
    };
  if (!hooks.changeBot)
    hooks.changeBot = [](cv::WindowContext &c, std::function<void()>) {
      notAvailable(c, QStringLiteral("The bot dialog"));
    };
  if (!hooks.manageTrustedDeviceDialog)
    hooks.manageTrustedDeviceDialog = [](cv::WindowContext &c) {
      notAvailable(c, QStringLiteral("The trusted-device dialog"));
    };
  return hooks;
}

// Stores the set as it is given. It may be partial, because of() supplies the empty members at
// each lookup.
void SettingsHooks::install(cv::WindowContext &ctx, SettingsHooks hooks) {
  ctx.registry().put(std::make_shared<SettingsHooks>(std::move(hooks)));
}

// ---- card ----

SettingsCard::SettingsCard(cv::WindowContext &ctx, const QString &title, const QList<QWidget *> &children, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("cvSettingsCard"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(15, 15, 0, 0);
  body_ = new QFrame(this);
  body_->setObjectName(QStringLiteral("cvSettingsCardBody"));
  // The body grows with the window up to this width; beyond it the spare room goes to the stretch
  // added after it, which keeps the card at the left.
  body_->setMaximumWidth(540);
  // The vertical policy keeps a card from growing beyond the height its rows ask for when the page
  // has room to spare.
  body_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  row->addWidget(body_, 1);
  row->addStretch(0);
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(4);
  title_ = new QLabel(translate(ctx, title), body_);
  title_->setObjectName(QStringLiteral("cvSettingsCardTitle"));
  title_->setFont(pointFont(title_->font(), 20));
  column_->addWidget(title_);
  // Children passed in go through addChild() too, so they get the same margin as rows added later.
  for (QWidget *child : children) addChild(child);
}

void SettingsCard::addChild(QWidget *child) {
  // A null child is skipped, so a caller can pass on the result of a builder that had nothing to
  // make.
  if (!child) return;
  // The body becomes the owner, so a row is destroyed together with its card.
  child->setParent(body_);
  // The card gives the right margin; an indent or spacing the child brings with it stays.
  QMargins own = child->contentsMargins();
  own.setRight(15);
  child->setContentsMargins(own);
  column_->addWidget(child);
}

// ---- check box ----

OptionCheckBox::OptionCheckBox(cv::WindowContext &ctx, const QString &label, const QString &key, OptionCheckBoxArgs args,
                               QWidget *parent)
    : QWidget(parent), ctx_(ctx), key_(key), args_(std::move(args)) {
  // The option's key is part of the object name, so a box can be found by the option it stands
  // for.
  setObjectName(QStringLiteral("cvOption_") + key);
  // A forced value is not the stored one, so the user must not be able to change the option
  // through it.
  if (args_.fakeValue) args_.enabled = false;
  // Asked once, here; an option that becomes fixed later shows so when the page is built again.
  fixed_ = fixedOrFalse(ctx, key);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  box_ = new QCheckBox(this);
  box_->setObjectName(QStringLiteral("cvOptionBox"));
  label_ = new QLabel(translate(ctx, label), this);
  label_->setObjectName(QStringLiteral("cvOptionLabel"));
  label_->setWordWrap(true);
  row->addWidget(box_);
  row->addWidget(label_, 1);
  if (!args_.tip.isEmpty()) setToolTip(translate(ctx, args_.tip));
  // A forced value is shown as given and reverse does not apply to it. Otherwise the comparison
  // flips the value when reverse is set: stored true with reverse true gives false, a clear box.
  show(args_.fakeValue ? *args_.fakeValue : (read() != args_.reverse));
  box_->setEnabled(reacts());
  // The text dims by the caller's enabled flag alone, so being fixed does not by itself dim it.
  setDimmed(label_, !args_.enabled);
  connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
    // The tick follows the stored value only: put the old one back until the write is read back.
    show(shown_);
    if (reacts()) spawnLogged(change(checked), QStringLiteral("option ") + key_);
  });
}

// Returns the stored value before reverse is applied. A getter passed in wins over the option
// lookup, and isServer picks which of the two option stores is asked. A failure counts as false,
// which a reversed box shows as ticked.
bool OptionCheckBox::read() {
  try {
    if (args_.optGetter) return args_.optGetter();
    return args_.isServer ? mainGetBoolOptionSync(ctx_, key_) : mainGetLocalBoolOptionSync(ctx_, key_);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading ") + key_ + QStringLiteral(" failed: ") + errorText(e));
    return false;
  }
}

// shown_ holds what is on screen, after reverse; a tap on the row asks for its opposite.
void OptionCheckBox::show(bool value) {
  shown_ = value;
  // The box is being brought in line with the store, so listeners are not told of a toggle.
  const QSignalBlocker block(box_);
  box_->setChecked(value);
}

// The row takes the press so that the release, which toggles, comes to it.
void OptionCheckBox::mousePressEvent(QMouseEvent *event) { event->accept(); }

void OptionCheckBox::mouseReleaseEvent(QMouseEvent *event) {
  // Covers taps beside the box, since the box handles its own clicks. A release outside the row
  // cancels.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && reacts())
    spawnLogged(change(!shown_), QStringLiteral("option ") + key_);
  QWidget::mouseReleaseEvent(event);
}

// Takes the value as shown on screen, writes its stored form, and then displays whatever the store
// holds afterwards.
QCoro::Task<> OptionCheckBox::change(bool shownValue) {
  // Both pointers are taken before the first wait, because the page and the window can be gone
  // when the write completes.
  QPointer<OptionCheckBox> self(this);
  QPointer<cv::WindowContext> alive(&ctx_);
  // The inverse of the flip used for showing. Example: ticking a reversed box passes true, and
  // true != true stores false.
  const bool value = shownValue != args_.reverse;
  if (args_.optSetter) {
    co_await args_.optSetter(key_, value);
  } else if (args_.isServer) {
    co_await mainSetBoolOption(ctx_, key_, value);
  } else {
    co_await mainSetLocalBoolOption(ctx_, key_, value);
  }
  // From here on members are used, so both the box and the context behind ctx_ must still exist.
  if (!self || !alive) co_return;
  // Read back instead of assumed: if the write did not take effect, the box keeps the old state.
  const bool stored = read();
  show(stored != args_.reverse);
  // The callback gets the stored value, not the shown one, so for a reversed box it is the
  // opposite of the tick. It comes last because it may cause the page to be replaced.
  if (args_.update) args_.update(stored);
}

// ---- radio ----

SettingsRadio::SettingsRadio(cv::WindowContext &ctx, const QString &label, bool selected, std::function<void()> onChanged,
                             QWidget *parent)
    : QWidget(parent), selected_(selected), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("cvSettingsRadio"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  button_ = new QRadioButton(this);
  // Qt would otherwise tie together radios that share a parent and clear the others on a click.
  // Here the owner decides the selection, and the radios do not know of each other.
  button_->setAutoExclusive(false);
  button_->setChecked(selected);
  // A radio without a handler is a disabled one; there is no separate flag for it.
  button_->setEnabled(static_cast<bool>(onChanged_));
  label_ = new QLabel(translate(ctx, label), this);
  label_->setFont(pointFont(label_->font(), 15));
  row->addWidget(button_);
  row->addWidget(label_, 1);
  setDimmed(label_, !onChanged_);
  connect(button_, &QRadioButton::clicked, this, [this] {
    // Undoes the tick that Qt has set, then reports the tap. The new selection shows when the
    // owner builds the radios again with other selected values.
    const QSignalBlocker block(button_);
    button_->setChecked(selected_);
    tap();
  });
}

// The common end of a click on the button and a tap on the label. It also reports a tap on a radio
// that is already selected, since selected_ is not consulted.
void SettingsRadio::tap() {
  if (onChanged_) onChanged_();
}

// The press is accepted so that the release arrives here and not at the parent.
void SettingsRadio::mousePressEvent(QMouseEvent *event) { event->accept(); }

void SettingsRadio::mouseReleaseEvent(QMouseEvent *event) {
  // No test for a disabled radio is needed, because tap() does nothing without a handler.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
  QWidget::mouseReleaseEvent(event);
}

// ---- buttons and rows ----

QWidget *settingsButton(cv::WindowContext &ctx, const QString &label, std::function<void()> action, const QString &tip,
                        bool enabled, const QString &styleSheet) {
  // Returns the holder that carries the indent, not the button. A caller that wants the button
  // itself has to look it up among the holder's children.
  auto *holder = new QWidget;
  auto *row = new QHBoxLayout(holder);
  row->setContentsMargins(15, 0, 0, 0);
  auto *button = new QPushButton(translate(ctx, label), holder);
  button->setObjectName(QStringLiteral("cvSettingsButton"));
  if (!tip.isEmpty()) button->setToolTip(translate(ctx, tip));
  if (!styleSheet.isEmpty()) button->setStyleSheet(styleSheet);
  // A button without an action is disabled even when enabled is true, as a click would have no
  // effect.
  button->setEnabled(enabled && action);
  if (enabled && action) QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
  row->addWidget(button);
  row->addStretch(1);
  return holder;
}

// The password button indented to sit beneath a radio. The hook is looked up at the click and not
// when the row is built, so a dialog installed in between is used.
QWidget *subButton(cv::WindowContext &ctx, bool enabled) {
  auto *holder = new QWidget;
  auto *row = new QHBoxLayout(holder);
  row->setContentsMargins(48, 0, 0, 0);
  auto *button = new QPushButton(translate(ctx, QStringLiteral("Set permanent password")), holder);
  button->setObjectName(QStringLiteral("cvSetPermanentPassword"));
  button->setEnabled(enabled);
  QPointer<cv::WindowContext> alive(&ctx);
  QObject::connect(button, &QPushButton::clicked, button, [alive] {
    if (alive) SettingsHooks::of(*alive).setPasswordDialog(*alive);
  });
  row->addWidget(button);
  row->addStretch(1);
  return holder;
}

// Puts a label before a control, which may be null, and takes ownership of it through the layout.
// The enabled flag dims the label alone; enabling the control is up to the caller.
QWidget *subLabeledWidget(cv::WindowContext &ctx, const QString &label, QWidget *child, bool enabled) {
  auto *holder = new QWidget;
  auto *row = new QHBoxLayout(holder);
  row->setContentsMargins(48, 0, 0, 0);
  row->setSpacing(10);
  // The colon is added after translation, so the translation key stays free of it.
  auto *text = new QLabel(translate(ctx, label) + QStringLiteral(": "), holder);
  text->setObjectName(QStringLiteral("cvSubLabel"));
  setDimmed(text, !enabled);
  row->addWidget(text);
  if (child) row->addWidget(child);
  row->addStretch(1);
  return holder;
}

// Gives true just when the core reports the permission as granted; a call that throws is logged
// and counts as refused.
QCoro::Task<bool> callMainCheckSuperUserPermission(cv::WindowContext &ctx) {
  try {
    co_return co_await PlatformFFI::of(ctx).bind().mainCheckSuperUserPermission();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_check_super_user_permission failed: ") + errorText(e));
    co_return false;
  }
}

// ---- lock ----

SettingsLock::SettingsLock(cv::WindowContext &ctx, bool locked, const QString &label, std::function<void()> onUnlock,
                           QWidget *parent)
    : QWidget(parent), ctx_(ctx), onUnlock_(std::move(onUnlock)) {
  setObjectName(QStringLiteral("cvSettingsLock"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(15, 15, 0, 0);
  button_ = new QPushButton(translate(ctx, label), this);
  button_->setObjectName(QStringLiteral("cvUnlockButton"));
  button_->setIcon(style()->standardIcon(QStyle::SP_VistaShield));
  button_->setIconSize(QSize(20, 20));
  button_->setFixedHeight(25);
  button_->setMaximumWidth(540);
  row->addWidget(button_, 1);
  row->addStretch(0);
  // unlock() may wait for an answer from the system, so it runs as its own task and the click
  // handler returns at once.
  connect(button_, &QPushButton::clicked, this, [this] { spawnLogged(unlock(), QStringLiteral("unlock")); });
  setVisible(locked);
}

// There are two ways to unlock: the PIN dialog if a PIN is set and the feature is not disabled,
// otherwise the core's check for super-user permission. Both end in onUnlock_, and a refusal
// leaves the card as it is.
QCoro::Task<> SettingsLock::unlock() {
  QPointer<SettingsLock> self(this);
  // Starts empty, so if reading the PIN throws, the permission check below is used.
  QString pin;
  bool pinDisabled = false;
  try {
    pin = PlatformFFI::of(ctx_).bind().mainGetUnlockPin();
    pinDisabled = isUnlockPinDisabled(ctx_);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading the unlock PIN failed: ") + errorText(e));
  }
  if (!pin.isEmpty() && !pinDisabled) {
    // Called by the dialog after this coroutine has ended, so it goes through the guarded pointer
    // and not through the object itself.
    std::function<void()> onUnlock = [self] {
      if (self && self->onUnlock_) self->onUnlock_();
    };
    SettingsHooks::of(ctx_).checkUnlockPinDialog(ctx_, pin, std::move(onUnlock));
    // The dialog reports its success through the callback; continuing would ask for the system
    // permission as well.
    co_return;
  }
  const bool granted = co_await callMainCheckSuperUserPermission(ctx_);
  // The page can be closed while the permission is being asked for, so a grant is passed on only
  // if this card still exists.
  if (granted && self && self->onUnlock_) self->onUnlock_();
}

// ---- drop-down ----

ComboBox::ComboBox(QStringList keys, QStringList values, const QString &initialKey,
                   std::function<void(const QString &)> onChanged, bool enabled, QWidget *parent)
    : QWidget(parent), keys_(std::move(keys)), values_(std::move(values)), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("cvComboBox"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  box_ = new QComboBox(this);
  // Without this, turning the wheel to scroll the page would change the setting when the pointer
  // passes over the box.
  cv::takeWheelOnlyWhenFocused(box_);
  box_->setMinimumHeight(42);
  box_->addItems(values_);
  // A key that is not in the list gives -1, which becomes 0, so the first entry is shown as the
  // default. The setting itself is not written by this.
  const int at = std::max<qsizetype>(0, keys_.indexOf(initialKey));
  shown_ = values_.value(at);
  // An empty list has no entry to select, and -1 is Qt's value for no selection.
  box_->setCurrentIndex(values_.isEmpty() ? -1 : static_cast<int>(at));
  box_->setEnabled(enabled);
  row->addWidget(box_, 1);
  // activated comes from the user's choice and not from setCurrentIndex(), so setting the start
  // value does not write the option.
  connect(box_, &QComboBox::activated, this, [this](int index) { chosen(index); });
}

// Turns the chosen text into its key and reports it. The choice stays visible at once, without
// waiting for the owner to confirm it.
void ComboBox::chosen(int index) {
  const QString value = values_.value(index);
  // Picking the entry that is already shown triggers no write. The texts are compared and not the
  // positions, so two entries with the same text count as the same choice.
  if (value == shown_) return;
  shown_ = value;
  // The first entry with this text supplies the key. Example: with texts A, B, B a switch from A
  // to the last entry reports the second key. The bounds test covers a key list shorter than the
  // list of texts.
  const auto first = values_.indexOf(value);
  if (onChanged_ && first >= 0 && first < keys_.size()) onChanged_(keys_.at(first));
}

// ---- count-down button ----

SettingsCountDownButton::SettingsCountDownButton(cv::WindowContext &ctx, const QString &label, int seconds,
                                                 std::function<void()> action, QWidget *parent)
    : QPushButton(parent), label_(translate(ctx, label)), seconds_(seconds), action_(std::move(action)), remaining_(seconds) {
  setObjectName(QStringLiteral("cvCountDownTest"));
  setText(label_);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  connect(this, &QPushButton::clicked, this, [this] { press(); });
}

// Runs the action and then blocks the button for the count-down. counting_ also stops a press that
// arrives by another way than the disabled button.
void SettingsCountDownButton::press() {
  if (counting_) return;
  if (action_) action_();
  counting_ = true;
  remaining_ = seconds_;
  setEnabled(false);
  setText(QString::number(remaining_) + QStringLiteral(" s"));
  timer_.start();
}

// Example with 3 seconds: the press shows 3 s, the next ticks show 2 s, 1 s and 0 s, and the
// fourth tick gives the button back its label. The button is thus blocked for one interval more
// than the number given.
void SettingsCountDownButton::tick() {
  if (remaining_ > 0) {
    --remaining_;
    setText(QString::number(remaining_) + QStringLiteral(" s"));
    return;
  }
  timer_.stop();
  counting_ = false;
  setEnabled(true);
  setText(label_);
}

// ---- tab frame ----

SettingsTabFrame::SettingsTabFrame(cv::WindowContext &ctx, QWidget *parent) : QScrollArea(parent), ctx_(ctx) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);  // a frame for the tab's rows: Tab goes to what they hold
  // Parts that load after a redraw (language list, recording folders, wallpaper row) make the
  // page taller again: the position it had comes back as the room for it does.
  QScrollBar *bar = verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    // A negative value means that no position is waiting to be restored.
    if (pendingScroll_ < 0) return;
    // After the time limit a change of height is no longer taken as a late part of the redraw, and
    // the page must not jump any more.
    if (restoreUntil_.hasExpired()) {
      pendingScroll_ = -1;
      return;
    }
    // Goes as far as the page allows now and keeps the target. Example: with 800 wanted and a
    // maximum of 500 the bar stands at 500; when the maximum reaches 900 it moves to 800 and the
    // restore is done.
    bar->setValue(std::min(pendingScroll_, max));
    if (bar->value() == pendingScroll_) pendingScroll_ = -1;
  });
  // The user scrolled meanwhile: that position wins.
  connect(bar, &QScrollBar::actionTriggered, this, [this] { pendingScroll_ = -1; });
}

// Replaces the page by a newly built one. The order matters: the scroll position and the focused
// control are read while the old page is still in place, and they are applied after the new one
// has taken over.
void SettingsTabFrame::refresh() {
  // If an earlier restore is still under way, its target is used, because the bar may stand short
  // of it. Two redraws in quick succession would otherwise lose the original position.
  const int scroll = pendingScroll_ >= 0 && !restoreUntil_.hasExpired() ? pendingScroll_ : verticalScrollBar()->value();
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("cvSettingsTabContent"));
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 15);
  column->setSpacing(0);
  build(column);
  column->addStretch(1);
  // The control that has the keys is made anew with the page: the keys go to the new one, not to
  // whatever follows the old page in the window's tab order (the tab list, where the next arrow
  // key switched the whole page).
  QWidget *focus = QApplication::focusWidget();
  // Notes where the focused control sits within the old page. The trail stays empty when the focus
  // is elsewhere, so that a redraw does not draw the keyboard to this page.
  const QString trail = content_ && focus && content_->isAncestorOf(focus) ? cv::focusTrail(focus) : QString();
  // Taken out first, because setWidget() would delete the previous page immediately. A redraw is
  // often started by a control on that page, whose handler is still running, so deletion waits for
  // the event loop.
  if (QWidget *old = takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  setWidget(content);
  // Set before the filter is installed, since eventFilter() compares against it to recognise the
  // current page.
  content_ = content;
  if (QWidget *again = cv::byFocusTrail(content, trail)) again->setFocus(Qt::OtherFocusReason);
  content->installEventFilter(this);
  cv::followLayoutWithTabOrder(content_);
  cv::takeWheelOnlyWhenFocused(content_);
  // The bar limits the value to its present range. If it falls short, the target is kept in
  // pendingScroll_ and the rangeChanged handler goes on with it until the time set below runs out.
  verticalScrollBar()->setValue(scroll);
  pendingScroll_ = verticalScrollBar()->value() == scroll ? -1 : scroll;
  restoreUntil_.setRemainingTime(kRestoreScrollMs);
  // Sent last, so listeners find the new page in place with focus and scrolling already dealt
  // with.
  emit refreshed();
}

bool SettingsTabFrame::eventFilter(QObject *watched, QEvent *event) {
  // Rows that arrive later (a list read from the core, a folder found) are made after the others
  // and would come last to Tab; every row that changes a card's size asks the column for a new
  // layout, and Tab's order is put back to the order on the screen then.
  // A control that can come with them (a slider, a drop-down) meets the page's wheel rule then too.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) {
    cv::followLayoutWithTabOrder(content_);
    cv::takeWheelOnlyWhenFocused(content_);
  }
  return QScrollArea::eventFilter(watched, event);
}

// ---- the defaults of new sessions ----

const QList<OtherDefaultSetting> &otherDefaultSettings() {
  // Built at the first call and kept for the rest of the program, so the returned reference stays
  // valid. The first text is a translation key and the second the option's stored name; the mix of
  // hyphens and underscores there belongs to the names and must be kept.
  static const QList<OtherDefaultSetting> settings{
      {QStringLiteral("View Mode"), QStringLiteral("view_only")},
      {QStringLiteral("show_monitors_tip"), QStringLiteral("show_monitors_toolbar")},
      {QStringLiteral("Collapse toolbar"), QStringLiteral("collapse_toolbar")},
      {QStringLiteral("Show remote cursor"), QStringLiteral("show_remote_cursor")},
      {QStringLiteral("Follow remote cursor"), QStringLiteral("follow_remote_cursor")},
      {QStringLiteral("Follow remote window focus"), QStringLiteral("follow_remote_window")},
      {QStringLiteral("Zoom cursor"), QStringLiteral("zoom-cursor")},
      {QStringLiteral("Show quality monitor"), QStringLiteral("show_quality_monitor")},
      {QStringLiteral("Mute"), QStringLiteral("disable_audio")},
      {QStringLiteral("Enable file copy and paste"), QStringLiteral("enable-file-copy-paste")},
      {QStringLiteral("Disable clipboard"), QStringLiteral("disable_clipboard")},
      {QStringLiteral("Lock after session end"), QStringLiteral("lock_after_session_end")},
      {QStringLiteral("Privacy mode"), QStringLiteral("privacy_mode")},
      {QStringLiteral("True color (4:4:4)"), QStringLiteral("i444")},
      {QStringLiteral("Reverse mouse wheel"), QStringLiteral("reverse_mouse_wheel")},
      {QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse")},
      {QStringLiteral("Show displays as individual windows"), QStringLiteral("displays_as_individual_windows")},
      {QStringLiteral("Use all my displays for the remote session"),
       QStringLiteral("use_all_my_displays_for_the_remote_session")},
      {QStringLiteral("Keep terminal sessions on disconnect"), QStringLiteral("terminal-persistent")},
      {QStringLiteral("Allow terminal apps to copy to clipboard"), kTerminalClipboardKey},
  };
  return settings;
}

// Reads must pick the same store as setOtherDefaultSettingOption(), or a changed terminal
// clipboard setting would appear to fall back.
QString getOtherDefaultSettingOption(cv::WindowContext &ctx, const QString &key) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  return key == kTerminalClipboardKey ? core.mainGetLocalOption(key) : core.mainGetUserDefaultOption(key);
}

// Key and value are taken by value so that they live in the coroutine while the write is pending.
QCoro::Task<> setOtherDefaultSettingOption(cv::WindowContext &ctx, QString key, QString value) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  if (key == kTerminalClipboardKey) {
    // This option is stored as exactly Y or N. The empty text that otherDefaultOffText() can give
    // for off is thus written as N.
    co_await core.mainSetLocalOption(key, value == QLatin1String("Y") ? QStringLiteral("Y") : QStringLiteral("N"));
  } else {
    co_await core.mainSetUserDefaultOption(key, value);
  }
}

// A fixed option is read-only in either store. The terminal clipboard setting is a local option
// and is also locked when the settings as a whole are disabled; if that question fails, it stays
// editable.
bool isOtherDefaultSettingReadOnly(cv::WindowContext &ctx, const QString &key) {
  if (fixedOrFalse(ctx, key)) return true;
  if (key != kTerminalClipboardKey) return false;
  try {
    return PlatformFFI::of(ctx).bind().isDisableSettings();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("is_disable_settings failed: ") + errorText(e));
    return false;
  }
}

// The text that stands for off. File copy and paste needs an explicit N in any client; the other
// options use an empty text, or N in a custom client.
QString otherDefaultOffText(const QString &key, bool customClient) {
  if (key == QLatin1String("enable-file-copy-paste")) return QStringLiteral("N");
  return customClient ? QStringLiteral("N") : QString();
}

namespace {

// Reads a number stored as text. Example: " 75 " gives 75, while an empty or non-numeric text
// gives the fallback. The ok flag is needed because a failed conversion returns 0, which could
// also be a stored value.
double storedReal(cv::WindowContext &ctx, const QString &key, double fallback) {
  try {
    bool ok = false;
    const double v = PlatformFFI::of(ctx).bind().mainGetUserDefaultOption(key).trimmed().toDouble(&ok);
    return ok ? v : fallback;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading ") + key + QStringLiteral(" failed: ") + errorText(e));
    return fallback;
  }
}

// Makes the function that stores a slider's value. For a fixed option it returns an empty
// function, so there is nothing through which a change could be written.
std::function<void(double)> defaultWriter(cv::WindowContext &ctx, const QString &key) {
  if (fixedOrFalse(ctx, key)) return {};
  QPointer<cv::WindowContext> alive(&ctx);
  return [alive, key](double v) {
    if (!alive) return;
    // The result is not waited for, so a series of changes does not hold up the control; a failed
    // write ends up in the log.
    forgetLogged(PlatformFFI::of(*alive).bind().mainSetUserDefaultOption(key, realToText(v)), key);
  };
}

}  // namespace

// Quality and frame rate are read once for the start values, with 50 and 30 used when nothing
// readable is stored. Each has its own writer, so one of them can be fixed while the other stays
// adjustable.
QWidget *customImageQualitySetting(cv::WindowContext &ctx) {
  CustomImageQualityArgs args;
  args.quality = storedReal(ctx, QStringLiteral("custom_image_quality"), 50);
  args.fps = storedReal(ctx, QStringLiteral("custom-fps"), 30);
  args.setQuality = defaultWriter(ctx, QStringLiteral("custom_image_quality"));
  args.setFps = defaultWriter(ctx, QStringLiteral("custom-fps"));
  args.showFps = true;
  args.showMoreQuality = true;
  return new CustomImageQualityWidget(ctx, std::move(args));
}
