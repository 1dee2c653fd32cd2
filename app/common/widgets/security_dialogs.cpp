/*
 * Builds the dialogs that change the ID, the IP and ID whitelists and the unlock PIN, and the one
 * that asks for that PIN. The public functions that open a dialog look up the global session's
 * dialog manager, only log when there is none, and otherwise hand it a builder for the widgets and
 * callbacks. Callbacks watch the window and their widgets through QPointer and share state such as
 * the busy mark through shared_ptr, because requests can outlast the dialog. Wrong PIN tries are
 * kept in one process-wide record that is mirrored to a local option.
 */
#include "security_dialogs.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/security_rules.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "log.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "utils/secret_compare.h"
#include "window_context.h"

namespace {

const QColor kIdRuleMetText(0x0A, 0x94, 0x71);
const QColor kIdRuleMetBack(0xD0, 0xF7, 0xED);
const QColor kIdRuleUnmetText(0xC6, 0x56, 0x9D);
const QColor kIdRuleUnmetBack(0xF7, 0xCD, 0xE8);

// Returns nullptr when there is no global session, which callers must check. The text in what only
// names the caller in the log.
OverlayDialogManager *securityDialogManager(cv::WindowContext &ctx, const char *what) {
  const auto global = ctx.registry().find<FFI>();
  if (!global) {
    cv::log(QString::fromUtf8(what) + QStringLiteral(": no global session object"));
    return nullptr;
  }
  return &sessionDialogs(*global);
}

QProgressBar *linearProgress(QWidget *parent, const char *name) {
  auto *bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(name));
  // A range from 0 to 0 puts QProgressBar in its busy state, as the length of the request is
  // unknown. The bar stays hidden until a request starts.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  bar->hide();
  return bar;
}

QLabel *wrappedText(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  // Plain text keeps Qt from reading markup characters in a translation as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

void styleIdRuleChip(QLabel *chip, bool met) {
  // The property records the state beside the colours: a met rule gets text #0a9471 on #d0f7ed, an
  // unmet one #c6569d on #f7cde8.
  chip->setProperty("cvRuleMet", met);
  chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 2px 8px; }")
                          .arg((met ? kIdRuleMetText : kIdRuleUnmetText).name(),
                               (met ? kIdRuleMetBack : kIdRuleUnmetBack).name()));
}

// ---- Change ID ----

QWidget *buildChangeIdDialog(cv::WindowContext &ctx, OverlayDialogManager::Close close) {
  QPointer<cv::WindowContext> alive(&ctx);
  // Falls back to the untranslated key once the window is gone, so callbacks may call it at any
  // time.
  auto tr = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  // Shared, because the text and submit handlers need the rules after this function has returned.
  auto rules = std::make_shared<std::vector<std::shared_ptr<IdValidationRule>>>(idChangeRules(tr));

  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setAlignment(Qt::AlignTop);
  col->addWidget(wrappedText(tr(QStringLiteral("id_change_tip")), content));
  col->addSpacing(12);
  DialogTextField::Options options;
  options.title = tr(QStringLiteral("Your new ID"));
  options.maxLength = kMaxIdLength;
  options.objectName = QStringLiteral("cvNewId");
  auto *field = new DialogTextField(options, content);
  col->addWidget(field);
  // The count of the trimmed text, inside the field on the right.
  auto *suffix = new QLabel(QStringLiteral("0/%1").arg(kMaxIdLength), field->edit());
  suffix->setObjectName(QStringLiteral("cvNewIdCount"));
  QFont small = suffix->font();
  small.setPixelSize(12);
  suffix->setFont(small);
  suffix->setForegroundRole(QPalette::PlaceholderText);
  // A layout on the line edit itself keeps the count at the right end at any width. The 40 pixel
  // text margin set below keeps typed text from running under it.
  auto *suffixRow = new QHBoxLayout(field->edit());
  suffixRow->setContentsMargins(0, 0, 8, 0);
  suffixRow->addStretch();
  suffixRow->addWidget(suffix);
  field->edit()->setTextMargins(0, 0, 40, 0);
  col->addSpacing(8);
  auto *chipRow = new QHBoxLayout;
  chipRow->setSpacing(4);
  QList<QLabel *> chips;
  // Chips are added in the order of the rules; the text handler pairs the two lists by index. All
  // start as unmet and are first judged when the text changes.
  for (const auto &rule : *rules) {
    auto *chip = new QLabel(rule->name(), content);
    chip->setObjectName(QStringLiteral("cvIdRule"));
    chip->setTextFormat(Qt::PlainText);
    styleIdRuleChip(chip, false);
    chipRow->addWidget(chip);
    chips << chip;
  }
  chipRow->addStretch();
  col->addLayout(chipRow);
  col->addSpacing(8);
  QProgressBar *progress = linearProgress(content, "cvChangeIdProgress");
  col->addWidget(progress);

  QPointer<DialogTextField> f(field);
  QPointer<QLabel> count(suffix);
  QObject::connect(field->edit(), &QLineEdit::textChanged, content, [rules, chips, f, count](const QString &text) {
    // Rules and count see the trimmed text, the same form that submit sends: " abc1 " counts as 4.
    // An edit also removes the error of an earlier attempt.
    const QString trimmed = text.trimmed();
    for (size_t i = 0; i < rules->size(); ++i) styleIdRuleChip(chips[int(i)], (*rules)[i]->validate(trimmed));
    if (count) count->setText(QStringLiteral("%1/%2").arg(trimmed.size()).arg(kMaxIdLength));
    if (f) f->setErrorText(QString());
  });

  auto busy = std::make_shared<bool>(false);
  QPointer<QProgressBar> bar(progress);
  auto submit = [alive, tr, rules, f, bar, busy, close] {
    cv::log(QStringLiteral("onSubmit"));
    // The busy mark drops a second OK or Enter while a request is running, as the buttons are not
    // disabled.
    if (!alive || !f || *busy) return;
    const QString newId = f->edit()->text().trimmed();
    const QStringList failing = failingIdRuleNames(*rules, newId);
    if (!failing.isEmpty()) {
      f->setErrorText(tr(QStringLiteral("Prompt")) + QStringLiteral(":  ") + failing.join(QStringLiteral(", ")));
      return;
    }
    f->setErrorText(QString());
    *busy = true;
    if (bar) bar->show();
    // The coroutine lambda captures nothing and gets all its state as by-value parameters. Those
    // are kept in the coroutine's frame, whereas captures would die with the closure when submit
    // returns, long before the first wait ends.
    auto run = [](QPointer<cv::WindowContext> alive, QString newId, std::function<QString(const QString &)> tr,
                  QPointer<DialogTextField> f, QPointer<QProgressBar> bar, std::shared_ptr<bool> busy,
                  OverlayDialogManager::Close close) -> QCoro::Task<> {
      // The change is only started here; its outcome is read separately through the async status
      // below.
      forgetLogged(PlatformFFI::of(*alive).bind().mainChangeId(newId), QStringLiteral("main_change_id"));
      QString status;
      try {
        status = co_await PlatformFFI::of(*alive).bind().mainGetAsyncStatus();
        // A single space means the change is still running, empty text means success, and anything
        // else is an error message. The answers " ", " ", "" therefore lead to two waits of 100 ms
        // and then close the dialog.
        while (alive && status == QStringLiteral(" ")) {
          if (!co_await cv::sleepFor(100) || !alive) co_return;
          status = co_await PlatformFFI::of(*alive).bind().mainGetAsyncStatus();
        }
      } catch (const std::exception &e) {
        // A failed call is treated like an error status, so its text appears under the field and
        // the user can try again.
        status = errorText(e);
      }
      if (!alive) co_return;
      *busy = false;
      if (bar) bar->hide();
      if (status.isEmpty()) {
        close({});
        co_return;
      }
      if (f) f->setErrorText(tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + tr(status));
    };
    spawnLogged(run(alive, newId, tr, f, bar, busy, close), QStringLiteral("change id"));
  };
  auto cancel = [close] { close({}); };

  auto *title = wrappedText(tr(QStringLiteral("Change ID")), nullptr);
  return okCancelDialog(ctx, title, content, submit, cancel,
                        {QStringLiteral("cvChangeIdDialog"), QStringLiteral("cvChangeIdOk")});
}

// ---- Whitelists ----

struct WhitelistFacts {
  // Holds what the dialog needs, gathered before it is built so that building it never waits. The
  // key names the option, stored is its value as read, and emptyForm is the value written for a
  // list without entries.
  WhitelistKind kind = WhitelistKind::ip;
  QString key, stored, emptyForm;
  // When set, the text is disabled and the dialog offers Cancel alone.
  bool fixed = false;
};

QWidget *buildWhitelistDialog(cv::WindowContext &ctx, const WhitelistFacts &facts, std::function<void()> onChanged,
                              OverlayDialogManager::Close close) {
  QPointer<cv::WindowContext> alive(&ctx);
  auto tr = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  const bool ip = facts.kind == WhitelistKind::ip;

  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  const QStringList tips = ip ? QStringList{QStringLiteral("whitelist_sep"), QStringLiteral("whitelist_cidr_tip")}
                              : QStringList{QStringLiteral("whitelist_sep"), QStringLiteral("id_whitelist_wildcard_tip"),
                                            QStringLiteral("id_whitelist_caveat_tip")};
  for (const QString &tip : tips) {
    col->addWidget(wrappedText(tr(tip), content));
    col->addSpacing(8);
  }
  auto *edit = new QPlainTextEdit(content);
  edit->setObjectName(QStringLiteral("cvWhitelistText"));
  edit->setTabChangesFocus(true);  // Tab goes on through the dialog, as in its other fields
  edit->setPlainText(whitelistShownText(facts.stored, facts.emptyForm));
  edit->setEnabled(!facts.fixed);
  edit->setMinimumHeight(120);
  col->addWidget(edit);
  auto *error = new QLabel(content);
  error->setObjectName(QStringLiteral("cvWhitelistError"));
  error->setTextFormat(Qt::PlainText);
  error->setWordWrap(true);
  error->setStyleSheet(QStringLiteral("color:%1;").arg(MyTheme::errorRedName()));
  error->hide();
  col->addWidget(error);
  col->addSpacing(4);
  QProgressBar *progress = linearProgress(content, "cvWhitelistProgress");
  col->addWidget(progress);
  if (!facts.fixed) autofocusWhenShown(edit);

  QPointer<QPlainTextEdit> e(edit);
  QPointer<QLabel> err(error);
  QPointer<QProgressBar> bar(progress);
  auto busy = std::make_shared<bool>(false);
  auto showError = [err](const QString &text) {
    if (!err) return;
    err->setText(text);
    err->setVisible(!text.isEmpty());
  };
  // Stores `value`, then reports the change and closes.
  auto store = [alive, facts, onChanged, close, bar, busy](QString value) {
    *busy = true;
    if (bar) bar->show();
    auto run = [](QPointer<cv::WindowContext> alive, QString key, QString value, std::function<void()> onChanged,
                  OverlayDialogManager::Close close, QPointer<QProgressBar> bar,
                  std::shared_ptr<bool> busy) -> QCoro::Task<> {
      try {
        co_await PlatformFFI::of(*alive).bind().mainSetOption(key, value);
      } catch (const std::exception &ex) {
        // After a failed write the dialog stays open with its text, and OK and Clear work again.
        cv::log(QStringLiteral("Storing ") + key + QStringLiteral(" failed: ") + errorText(ex));
        *busy = false;
        if (bar) bar->hide();
        co_return;
      }
      if (!alive) co_return;
      // Called only after the write has finished, so a handler that reads the option again does
      // not run ahead of it.
      if (onChanged) onChanged();
      close({});
    };
    spawnLogged(run(alive, facts.key, std::move(value), onChanged, close, bar, busy), QStringLiteral("whitelist"));
  };
  auto ok = [tr, facts, e, showError, store, busy, ip] {
    if (!e || *busy) return;
    showError(QString());
    // An invalid entry stops everything: it is named in the error line and nothing is stored.
    // Otherwise the value returned by the check is stored, not the raw text of the field.
    const WhitelistCheck check = checkWhitelistText(facts.kind, e->toPlainText(), facts.emptyForm);
    if (check.invalidEntry) {
      showError(tr(ip ? QStringLiteral("Invalid IP") : QStringLiteral("Invalid ID")) + QStringLiteral(" ") +
                *check.invalidEntry);
      return;
    }
    store(check.value);
  };
  // Clear ignores the text in the field and needs no check: it stores the empty form and then
  // closes the dialog, as OK does.
  auto clear = [facts, store, busy] {
    if (!*busy) store(facts.emptyForm);
  };
  auto cancel = [close] { close({}); };

  CustomAlertDialog::Options frame;
  frame.title = wrappedText(tr(ip ? QStringLiteral("IP Whitelisting") : QStringLiteral("ID whitelisting")), nullptr);
  frame.content = content;
  frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel))};
  // A fixed option cannot be stored, so the two buttons that would write it are not created.
  if (!facts.fixed) {
    QPushButton *clearButton = dialogButton(ctx, QStringLiteral("Clear"), outlinedAction(clear));
    clearButton->setObjectName(QStringLiteral("cvWhitelistClear"));
    QPushButton *okButton = dialogButton(ctx, QStringLiteral("OK"), filledAction(ok));
    okButton->setObjectName(QStringLiteral("cvWhitelistOk"));
    frame.actions << clearButton << okButton;
  }
  frame.onCancel = cancel;  // Enter stays with the field: it starts a new line
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(ip ? QStringLiteral("cvIpWhitelistDialog") : QStringLiteral("cvIdWhitelistDialog"));
  return dialog;
}

void openWhitelistDialog(cv::WindowContext &ctx, WhitelistKind kind, std::function<void()> onChanged) {
  auto run = [](QPointer<cv::WindowContext> alive, WhitelistKind kind, std::function<void()> onChanged) -> QCoro::Task<> {
    WhitelistFacts facts;
    facts.kind = kind;
    facts.key = kind == WhitelistKind::ip ? QStringLiteral("whitelist") : QStringLiteral("id-whitelist");
    facts.stored = co_await PlatformFFI::of(*alive).bind().mainGetOption(facts.key);
    // The window may have closed while the option was being read; the calls below all need it.
    if (!alive) co_return;
    facts.emptyForm = defaultOptionWhitelist(*alive);
    facts.fixed = isOptionFixed(*alive, facts.key);
    OverlayDialogManager *manager = securityDialogManager(*alive, "whitelist dialog");
    if (!manager) co_return;
    cv::WindowContext &ctx = *alive;
    manager->show([&ctx, facts, onChanged](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
      return buildWhitelistDialog(ctx, facts, onChanged, close);
    });
  };
  spawnLogged(run(QPointer<cv::WindowContext>(&ctx), kind, std::move(onChanged)), QStringLiteral("whitelist dialog"));
}

// ---- Unlock PIN ----

// Wrong unlock-PIN tries since the last right one, and the end of the wait they impose. Counted
// for the whole process, not per window or dialog, and kept in the local store: neither closing
// the settings nor a restart gives fresh tries.
struct UnlockPinFailures {
  bool restored = false;  // read from the local store once per process
  // Sets the length of the next wait through unlockPinRetryDelayMs; a right PIN puts it back to 0.
  int count = 0;
  QDeadlineTimer nextTry;  // expired: a try may be made now
};

// "<count>:<end of the wait, ms since the epoch>"; empty after a right PIN.
const QString kUnlockPinTriesKey = QStringLiteral("unlock-pin-tries");

// A function-local static keeps the same address for the life of the process, so dialogs may hold
// a pointer to the record.
UnlockPinFailures &processPinFailures() {
  static UnlockPinFailures failures;
  return failures;
}

// Gives the process-wide record and fills it from the local store on the first call. Later calls
// return the record as it stands, so newer counts in memory are not overwritten.
UnlockPinFailures &unlockPinFailures(cv::WindowContext &ctx) {
  UnlockPinFailures &f = processPinFailures();
  // Marked as restored before the read, so a failed read or a malformed value is not tried again
  // on the next call.
  if (std::exchange(f.restored, true)) return f;
  QString stored;
  try {
    stored = PlatformFFI::of(ctx).bind().mainGetLocalOption(kUnlockPinTriesKey);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Reading the unlock PIN tries failed: ") + errorText(e));
  }
  const QStringList parts = stored.split(QLatin1Char(':'));
  bool countOk = false, endOk = false;
  const int count = parts.value(0).toInt(&countOk);
  const qint64 end = parts.value(1).toLongLong(&endOk);
  // Just two numbers with a positive count are accepted. Empty text splits into one part, and
  // parts.value gives an empty string for the missing one, which fails to parse; the record then
  // keeps its zero count and expired timer.
  if (parts.size() != 2 || !countOk || !endOk || count <= 0) return f;
  // The cap keeps later increments far from overflowing an int.
  f.count = qMin(count, 1000);
  // A clock set back makes the wait no longer than a wait of that count.
  const qint64 left =
      std::clamp<qint64>(end - QDateTime::currentMSecsSinceEpoch(), 0, unlockPinRetryDelayMs(f.count));
  // If the wait for this count were 10000 ms, an end 4000 ms ahead would leave 4000, an end one
  // hour ahead 10000, and a past end 0. In the last case a try may be made at once, but the count
  // remains.
  f.nextTry.setRemainingTime(left);
  return f;
}

void storeUnlockPinFailures(cv::WindowContext &ctx, const UnlockPinFailures &f) {
  // QDeadlineTimer runs on a monotonic clock that means nothing after a restart, so the remaining
  // time is turned into a wall-clock end. A count of 3 with 5000 ms left at time 1000000 is stored
  // as "3:1005000"; an expired timer stores the current time.
  const QString value =
      f.count <= 0 ? QString()
                   : QString::number(f.count) + QLatin1Char(':') +
                         QString::number(QDateTime::currentMSecsSinceEpoch() + qMax<qint64>(0, f.nextTry.remainingTime()));
  forgetLogged(PlatformFFI::of(ctx).bind().mainSetLocalOption(kUnlockPinTriesKey, value),
               QStringLiteral("store the unlock PIN tries"));
}

int maxPinLength(cv::WindowContext &ctx) {
  try {
    // The bounds keep the conversion to int in range and the field usable: 0 becomes 1, and
    // anything above 4096 becomes 4096. If the call throws, 128 is used.
    return int(qBound<quint64>(1, PlatformFFI::of(ctx).bind().mainMaxEncryptLen(), 4096));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_max_encrypt_len failed: ") + errorText(e));
    return 128;
  }
}

QWidget *buildSetPinDialog(cv::WindowContext &ctx, const QString &currentPin, std::function<void()> onChanged,
                           OverlayDialogManager::Close close) {
  QPointer<cv::WindowContext> alive(&ctx);
  auto tr = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  const int maxLength = maxPinLength(ctx);

  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  // Both fields start with the current PIN, hidden: OK at once keeps it, emptying both removes it.
  DialogTextField::Options pinOptions;
  pinOptions.title = QStringLiteral("PIN");  // the same word in every language
  pinOptions.obscureText = true;
  pinOptions.maxLength = maxLength;
  pinOptions.objectName = QStringLiteral("cvUnlockPin");
  auto *pin = new DialogTextField(pinOptions, content);
  pin->edit()->setText(currentPin);
  col->addWidget(pin);
  DialogTextField::Options confirmOptions;
  confirmOptions.title = tr(QStringLiteral("Confirmation"));
  confirmOptions.obscureText = true;
  confirmOptions.maxLength = maxLength;
  confirmOptions.objectName = QStringLiteral("cvUnlockPinConfirm");
  // The first field keeps the focus when the dialog opens.
  confirmOptions.autofocus = false;
  auto *confirm = new DialogTextField(confirmOptions, content);
  confirm->edit()->setText(currentPin);
  col->addWidget(confirm);

  QPointer<DialogTextField> p(pin), c(confirm);
  auto submit = [alive, tr, p, c, onChanged, close] {
    if (!alive || !p || !c) return;
    p->setErrorText(QString());
    c->setErrorText(QString());
    // Both fields are compared trimmed, so "1234 " and "1234" agree, and the trimmed value is the
    // one set.
    const QString value = p->edit()->text().trimmed();
    if (c->edit()->text().trimmed() != value) {
      c->setErrorText(tr(QStringLiteral("The confirmation is not identical.")));
      return;
    }
    QString answer;
    try {
      answer = PlatformFFI::of(*alive).bind().mainSetUnlockPin(value);
    } catch (const std::exception &e) {
      answer = errorText(e);
    }
    // Empty text means the PIN was accepted. A refusal and a thrown error both arrive here as text
    // and are shown under the first field, with the dialog left open.
    if (!answer.isEmpty()) {
      p->setErrorText(tr(answer));
      return;
    }
    if (onChanged) onChanged();
    close({});
  };
  auto cancel = [close] { close({}); };
  return okCancelDialog(ctx, wrappedText(tr(QStringLiteral("Set PIN")), nullptr), content, submit, cancel,
                        {QStringLiteral("cvSetPinDialog"), QStringLiteral("cvUnlockPinOk")});
}

QWidget *buildCheckPinDialog(cv::WindowContext &ctx, const QString &pin, std::function<void()> onUnlock,
                             OverlayDialogManager::Close close) {
  QPointer<cv::WindowContext> alive(&ctx);
  // This call also restores the stored tries, so it has to come before startWait looks at the
  // timer. The pointer leads to the process-wide record, which outlives the dialog.
  UnlockPinFailures *failures = &unlockPinFailures(ctx);

  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  PasswordWidget::Options options;
  options.autofocus = true;
  options.title = QStringLiteral("PIN");
  options.hintText = QString();
  options.objectName = QStringLiteral("cvCheckPin");
  auto *field = new PasswordWidget(ctx, options, content);
  col->addWidget(field);

  // Shown while a wait runs: how long until the next try.
  auto *wait = new QLabel(content);
  wait->setObjectName(QStringLiteral("cvCheckPinWait"));
  wait->setTextFormat(Qt::PlainText);
  wait->setWordWrap(true);
  wait->hide();
  col->addWidget(wait);

  auto checkFn = std::make_shared<std::function<void()>>();
  // The button must exist before check can be made, because check reaches it through startWait and
  // followWait. It therefore calls through a shared holder that is filled further down.
  QPushButton *ok = dialogButton(ctx, QStringLiteral("OK"), filledAction([checkFn] { (*checkFn)(); }));
  ok->setObjectName(QStringLiteral("cvCheckPinOk"));
  QPointer<PasswordWidget> f(field);
  QPointer<QPushButton> okButton(ok);
  QPointer<QLabel> waitLabel(wait);
  // Follows the window's wait: OK disabled and the seconds left shown until it ends.
  QPointer<QTimer> ticker(new QTimer(content));
  // Five looks a second keep the shown seconds and the release of OK at most about 200 ms behind.
  // The timer is a child of the content and goes away with it.
  ticker->setInterval(200);
  // No real number of seconds equals -1, so the first pass during a wait sets the text.
  auto shownSeconds = std::make_shared<qint64>(-1);
  auto followWait = [alive, failures, okButton, waitLabel, ticker, shownSeconds] {
    const qint64 left = failures->nextTry.remainingTime();
    const bool waiting = left > 0;
    if (okButton) okButton->setEnabled(!waiting);
    if (waitLabel) {
      // The text is asked for only when the seconds shown change.
      const qint64 seconds = (left + 999) / 1000;
      // Seconds are rounded up, so a running wait never reads 0: 4200 ms shows 5, 4000 ms shows 4
      // and 1 ms shows 1.
      if (waiting && alive && std::exchange(*shownSeconds, seconds) != seconds)
        waitLabel->setText(translate(*alive, QStringLiteral("unlock-pin-wait-{") + QString::number(seconds) +
                                                 QStringLiteral("}-tip")));
      waitLabel->setVisible(waiting);
    }
    // The timer stops itself once the wait is over; startWait starts it again after the next wrong
    // try.
    if (!waiting && ticker) ticker->stop();
  };
  QObject::connect(ticker, &QTimer::timeout, content, followWait);
  auto startWait = [failures, followWait, ticker] {
    // One pass at once disables OK and shows the label without waiting for the first tick.
    followWait();
    if (ticker && failures->nextTry.remainingTime() > 0) ticker->start();
  };
  auto check = [alive, pin, onUnlock, close, f, failures, startWait] {
    // The wait is tested here as well, because submitting through the frame's onSubmit does not
    // pass through the disabled button.
    if (!alive || !f || failures->nextTry.remainingTime() > 0) return;
    // The typed text is trimmed just as the Set PIN dialog trims a PIN before setting it.
    if (secretEquals(f->edit()->text().trimmed(), pin)) {
      // The count goes back to 0, and the store is written only if there were wrong tries to
      // erase; a count of 0 is stored as empty text.
      if (std::exchange(failures->count, 0) > 0) storeUnlockPinFailures(*alive, *failures);
      close({});
      if (onUnlock) onUnlock();
      return;
    }
    f->setErrorText(translate(*alive, QStringLiteral("Wrong PIN")));
    // Raised before anything else, since both the delay and the stored value are made from the new
    // count.
    ++failures->count;
    // Each wrong try makes the next one wait longer, so PINs cannot be tried quickly one by one.
    failures->nextTry.setRemainingTime(unlockPinRetryDelayMs(failures->count));
    // Written after the new deadline is set, so that the stored end belongs to this try and not to
    // the one before.
    storeUnlockPinFailures(*alive, *failures);
    startWait();
  };
  startWait();  // a wait begun in an earlier dialog goes on here
  *checkFn = check;
  auto cancel = [close] { close({}); };
  CustomAlertDialog::Options frame;
  frame.content = content;
  frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel)), ok};
  // Submitting the frame and pressing OK run the same check.
  frame.onSubmit = check;
  frame.onCancel = cancel;
  submitFromContent(content);
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(QStringLiteral("cvCheckPinDialog"));
  return dialog;
}

}  // namespace

void changeIdDialog(cv::WindowContext &ctx) {
  if (OverlayDialogManager *manager = securityDialogManager(ctx, "change id dialog"))
    manager->show([&ctx](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
      return buildChangeIdDialog(ctx, close);
    });
}

void changeWhiteList(cv::WindowContext &ctx, std::function<void()> onChanged) {
  openWhitelistDialog(ctx, WhitelistKind::ip, std::move(onChanged));
}

void changeIdWhiteList(cv::WindowContext &ctx, std::function<void()> onChanged) {
  openWhitelistDialog(ctx, WhitelistKind::id, std::move(onChanged));
}

// The current PIN and the callback are copied into the builder, which passes them on to the
// dialog's own callbacks.
void changeUnlockPinDialog(cv::WindowContext &ctx, const QString &currentPin, std::function<void()> onChanged) {
  if (OverlayDialogManager *manager = securityDialogManager(ctx, "set pin dialog"))
    manager->show([&ctx, currentPin, onChanged](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
      return buildSetPinDialog(ctx, currentPin, onChanged, close);
    });
}

// Puts the record back to its initial state in memory only. As restored is false again, the next
// check dialog reads the tries from the local store. The object is assigned to, not replaced, so
// pointers held by open dialogs stay valid.
void forgetUnlockPinTriesInMemory() { processPinFailures() = {}; }

// The PIN to compare with comes from the caller. onUnlock runs only after a matching entry;
// cancelling just closes the dialog.
void checkUnlockPinDialog(cv::WindowContext &ctx, const QString &pin, std::function<void()> onUnlock) {
  if (OverlayDialogManager *manager = securityDialogManager(ctx, "unlock pin dialog"))
    manager->show([&ctx, pin, onUnlock](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
      return buildCheckPinDialog(ctx, pin, onUnlock, close);
    });
}
