/*
 * Asks for a note when a connection ends, uploads it and tells the caller whether closing was
 * called off. The dialog collects the text and the ask-again choice. A confirming button starts
 * one step that uploads the note, stores the choice, closes the dialog and, for a retry,
 * reconnects. The closures share one state object with guarded widget pointers, because the dialog
 * can go away while that step is waiting. The value passed to close becomes the returned future:
 * false lets the connection end, true means the user cancelled or chose to reconnect.
 */
#include "conn_end_note.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

#include "common/option_helpers.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/audit_note.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

NoteTextField::NoteTextField(cv::WindowContext &ctx, std::function<void()> onEscape, QWidget *parent)
    : QPlainTextEdit(parent), onEscape_(std::move(onEscape)) {
  setObjectName(QStringLiteral("cvNoteField"));
  setPlaceholderText(translate(ctx, QStringLiteral("input note here")));
  // Tab moves on to the next control instead of putting a tab character into the note.
  setTabChangesFocus(true);
  setProperty("cvOwnKeys", true);
  setStyleSheet(QStringLiteral("QPlainTextEdit#cvNoteField { border:1px solid #9E9E9E; border-radius:8px; padding:12px; }"));
  // Room for five lines plus the 12 px padding above and below: a line spacing of 16 gives 5 * 16
  // + 24 = 104.
  setMinimumHeight(fontMetrics().lineSpacing() * 5 + 24);
  // Typing goes to the note as soon as it is shown.
  autofocusWhenShown(this);
  // Keep at most kMaxLength characters, whatever way they came in.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = toPlainText();
    if (text.size() <= kMaxLength) return;
    QTextCursor c = textCursor();
    // Replacing the text moves the cursor to the start, so its position is saved first and limited
    // to what remains of the text.
    const int pos = std::min<int>(c.position(), kMaxLength);
    // This emits textChanged again; the nested call finds exactly kMaxLength characters and
    // returns, which ends the recursion. It also clears the undo history.
    setPlainText(text.left(kMaxLength));
    c = textCursor();
    c.setPosition(pos);
    setTextCursor(c);
  });
}

// Escape goes to the callback, Enter on the main keyboard breaks the line, and Enter on the keypad
// is left to the dialog. Everything else is ordinary editing.
void NoteTextField::keyPressEvent(QKeyEvent *event) {
  const bool keypad = event->modifiers() & Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape) {
    if (onEscape_) onEscape_();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !keypad) {
    // A line break at the start of the selection; a selected range stays.
    QTextCursor c = textCursor();
    const int at = c.selectionStart();
    const QString text = toPlainText();
    // A full note takes no further line break. Without this check the break would go in and the
    // length limit would cut off the last character instead.
    if (text.size() >= kMaxLength) return;
    // With "bc" selected in "abcd", at is 1: the text becomes "a\nbcd" and the cursor goes to 2,
    // just behind the break.
    setPlainText(text.left(at) + QLatin1Char('\n') + text.mid(at));
    c = textCursor();
    c.setPosition(at + 1);
    setTextCursor(c);
    return;
  }
  if (keypad && (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return)) {
    event->ignore();  // the dialog submits
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void NoteTextField::keyReleaseEvent(QKeyEvent *event) {
  const bool keypad = event->modifiers() & Qt::KeypadModifier;
  // The matching presses were handled in the field, so their releases stop here too and do not
  // travel on to the dialog.
  if (event->key() == Qt::Key_Escape || ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !keypad))
    return;
  QPlainTextEdit::keyReleaseEvent(event);
}

NoteTextField *buildNoteTextField(cv::WindowContext &ctx, std::function<void()> onEscape) {
  return new NoteTextField(ctx, std::move(onEscape));
}

namespace {

// Held by shared pointer in the dialog's closures. The guarded pointers turn null when the widgets
// are destroyed, and ask stays null when the option is fixed and no checkbox is made.
struct NoteDialogState {
  bool inProgress = false;
  QPointer<NoteTextField> note;
  QPointer<QCheckBox> ask;
  QList<QPointer<QPushButton>> buttons;
  QPointer<QProgressBar> progress;
};

// Uploads a non-empty note (waiting at most the upload time-out), then stores the ask flag unless
// the option is fixed. A note that did not reach the server shows the red toast "Failed".
QCoro::Task<> noteStep(QPointer<cv::WindowContext> ctx, QUuid sessionId, QString note, bool ask, bool fixed) {
  // The window can close during any wait, so ctx is tested here and again after the upload.
  if (!ctx) co_return;
  if (!note.isEmpty()) {
    QString guid;
    try {
      guid = PlatformFFI::of(*ctx).bind().sessionGetAuditGuid(sessionId);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_get_audit_guid failed: ") + errorText(e));
    }
    // The upload and the timer race to settle this promise, and the step waits for whichever comes
    // first.
    auto promise = std::make_shared<QPromise<int>>();  // 1 uploaded, 0 failed, 2 timed out
    promise->start();
    auto settle = [promise](int v) {
      // The first result wins. If the timer has already reported 2, an upload that ends later
      // calls settle(1) without effect.
      if (promise->future().isFinished()) return;
      promise->addResult(v);
      promise->finish();
    };
    // Like the step itself, this coroutine gets its data as parameters, so that the copies live in
    // its frame across the wait.
    auto upload = [](QPointer<cv::WindowContext> ctx, QString guid, QString note,
                     std::function<void(int)> settle) -> QCoro::Task<> {
      if (!ctx) co_return settle(0);
      const bool ok = co_await updateAuditNoteByGuid(*ctx, guid, note);
      settle(ok ? 1 : 0);
    };
    // Not awaited: the task starts at once and runs on by itself. A time-out ends only the
    // waiting, not the upload.
    upload(ctx, guid, note, settle);
    QTimer::singleShot(ConnEndNoteTimings::uploadTimeoutMs, ctx.data(), [settle] { settle(2); });
    const int outcome = co_await promise->future();
    if (!ctx) co_return;
    if (outcome == 2) cv::log(QStringLiteral("updateAuditNoteByGuid timeout after 6s"));
    // Covers a refused upload and a time-out alike; the step then goes on to store the ask flag.
    if (outcome != 1) showRedToast(*ctx, translate(*ctx, QStringLiteral("Failed")));
  }
  if (!fixed) {
    try {
      co_await mainSetLocalBoolOption(*ctx, QString::fromLatin1(kAllowAskForNoteKey), ask);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("storing allow-ask-for-note failed: ") + errorText(e));
    }
  }
}

}  // namespace

QFuture<bool> showConnEndAuditDialogCloseCanceled(const std::shared_ptr<FFI> &ffi, std::optional<QString> text,
                                                  std::optional<QString> title, std::optional<QString> type) {
  const bool ownClose = !type.has_value();
  // Tested before other dialogs are dismissed, so that nothing on screen changes when no note is
  // wanted. The ready false lets the caller go on closing.
  if (!allowAskForNoteAtEndOfConnection(ffi, ownClose)) return QtFuture::makeReadyFuture(false);
  cv::WindowContext &ctx = ffi->context();
  OverlayDialogManager &dialogs = sessionDialogs(*ffi);
  dialogs.dismissAll();
  const QString key = QString::fromLatin1(kAllowAskForNoteKey);
  const bool askInitially = mainGetLocalBoolOptionSync(ctx, key);
  const bool fixed = isOptionFixed(ctx, key);
  const QUuid sessionId = ffi->sessionId;
  // Without a type the user is closing the connection, and the box asks for confirmation with
  // fixed texts. With a type, the caller's message is shown above the note.
  const QString boxType = ownClose ? QStringLiteral("info") : *type;
  const QString boxTitle = ownClose ? QStringLiteral("Close") : title.value_or(QString());
  const QString boxText = ownClose ? QStringLiteral("Are you sure to close the connection?") : text.value_or(QString());
  // Weak, so that an open dialog does not keep the session alive.
  std::weak_ptr<FFI> weak = ffi;
  QPointer<cv::WindowContext> alive(&ctx);
  QFuture<QVariant> shown = dialogs.show([alive, weak, sessionId, ownClose, boxType, boxTitle, boxText, askInitially, fixed](
                                             std::function<void()>, OverlayDialogManager::Close close,
                                             QWidget *) -> QWidget * {
    cv::WindowContext &c = *alive;
    auto state = std::make_shared<NoteDialogState>();
    auto *content = new QWidget;
    content->setFixedWidth(350);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    QWidget *body = msgboxContent(c, boxType, boxTitle, boxText);
    for (auto *label : body->findChildren<QLabel *>()) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(body);
    col->addSpacing(16);
    // True reports that closing was called off; the note is dropped and the checkbox state is not
    // stored.
    auto cancel = [close] { close(true); };
    auto *note = buildNoteTextField(c, cancel);
    note->setFixedHeight(120);
    state->note = note;
    col->addWidget(note);
    if (!fixed) {
      col->addSpacing(8);
      auto *ask = new QCheckBox(translate(c, QStringLiteral("note-at-conn-end-tip")), content);
      ask->setObjectName(QStringLiteral("cvAskForNote"));
      ask->setStyleSheet(QStringLiteral("font-size:13px;"));
      ask->setChecked(askInitially);
      state->ask = ask;
      col->addWidget(ask);
    }
    auto *progress = new QProgressBar(content);
    // Equal limits of zero make the bar show activity without a percentage.
    progress->setRange(0, 0);
    progress->setMaximumHeight(4);
    progress->setTextVisible(false);
    progress->hide();
    state->progress = progress;
    col->addWidget(progress);

    // The note step, then `after` with the dialog closed. Nothing while a step runs.
    auto runStep = [alive, state, sessionId, fixed, close](QVariant result, std::function<void()> after) {
      if (state->inProgress) return;
      state->inProgress = true;
      for (auto &b : state->buttons)
        if (b) b->setEnabled(false);
      if (state->progress) state->progress->show();
      // The note and the checkbox are read before the first wait, while the widgets still exist.
      const QString text = state->note ? state->note->toPlainText() : QString();
      const bool ask = state->ask ? state->ask->isChecked() : false;
      auto task = [](QPointer<cv::WindowContext> alive, QUuid sessionId, QString text, bool ask, bool fixed,
                     OverlayDialogManager::Close close, QVariant result, std::function<void()> after) -> QCoro::Task<> {
        co_await noteStep(alive, sessionId, text, ask, fixed);
        // Closing comes before the follow-up action, so a reconnect starts with this dialog
        // already gone.
        close(result);
        if (after) after();
      };
      spawnLogged(task(alive, sessionId, text, ask, fixed, close, result, after), QStringLiteral("end-of-connection note"));
    };
    // While the step runs, Enter and Escape still close at once.
    auto submit = [state, runStep, close] {
      // A second submit closes without waiting; the step already started is not stopped and still
      // finishes its upload.
      if (state->inProgress) return close(false);
      runStep(false, {});
    };
    auto reconnectWith = [weak, sessionId, runStep](bool relay) {
      return [weak, sessionId, runStep, relay] {
        runStep(true, [weak, sessionId, relay] {
          // If the session ended during the note step, the lock fails and no reconnect is tried.
          if (auto f = weak.lock()) f->ffiModel()->reconnect(sessionId, relay);
        });
      };
    };
    CustomAlertDialog::Options frame;
    frame.content = content;
    QPushButton *ok = dialogButton(c, QStringLiteral("OK"), filledAction(submit));
    frame.actions << ok;
    state->buttons << ok;
    // The box type selects the buttons: relay-hint shows OK and Retry, relay-hint2 adds Connect
    // via relay, and the user's own close shows OK and Cancel.
    if (boxType == QLatin1String("relay-hint") || boxType == QLatin1String("relay-hint2")) {
      QPushButton *retry = dialogButton(c, QStringLiteral("Retry"), filledAction(reconnectWith(false)));
      frame.actions << retry;
      state->buttons << retry;
    }
    if (boxType == QLatin1String("relay-hint2")) {
      QPushButton *relay = dialogButton(c, QStringLiteral("Connect via relay"), filledAction(reconnectWith(true)));
      frame.actions << relay;
      state->buttons << relay;
    }
    if (ownClose) {
      QPushButton *cancelButton = dialogButton(c, QStringLiteral("Cancel"), outlinedAction(cancel));
      frame.actions << cancelButton;
      state->buttons << cancelButton;
    }
    frame.onSubmit = submit;
    // Set for every box type, so the frame can cancel even where no Cancel button is shown.
    frame.onCancel = cancel;
    return new CustomAlertDialog(frame);
  });
  // A dialog that ends without a value gives an invalid result, which counts as false: closing
  // goes ahead.
  return shown.then([](const QVariant &result) { return result.isValid() && result.toBool(); });
}
