/*
 * Answers a session's questions to the user by building dialog views and passing them to the
 * session's own OverlayDialogManager, which sessionDialogs finds or creates. Simple prompts are
 * built here inside a builder lambda, while sign-in, elevation, printer and similar prompts are
 * passed on to their own dialog functions. Answers come back through a future in which an invalid
 * QVariant means no result, so a caller must check validity before it reads the value. Toasts and
 * the save-file chooser bypass the manager and work on the window context. Callbacks can run after
 * the call has returned, so they hold copies of the prompt data.
 */
#include "overlay_session_prompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPromise>

#include "common/formatting.h"
#include "common/my_theme.h"
#include "common/toast.h"
#include "common/glyph_canvas.h"
#include "conn_end_note.h"
#include "common/translate.h"
#include "connection_dialogs.h"
#include "elevation_dialogs.h"
#include "printer_job_dialog.h"
#include "custom_alert_dialog.h"
#include "dialog_button.h"
#include "dialog_fields.h"
#include "models/session_ffi.h"
#include "msg_box.h"
#include "overlay_dialog_manager.h"
#include "window_context.h"

namespace {

// The last toast the core asked for in a window; a new one replaces it.
struct CoreToast {
  // QPointer turns null by itself when the label is deleted, so the next core toast can test it
  // and hide the old label without touching freed memory.
  QPointer<QLabel> label;
};

// Hides the watched widget on a press of any mouse button. The press is swallowed, so neither the
// widget nor anything beneath it acts on the same click. The widget is only hidden, not deleted,
// which leaves its lifetime to its owner.
class ClickToClose : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      if (auto *w = qobject_cast<QWidget *>(watched)) w->hide();
      return true;
    }
    return false;
  }
};

QLabel *wrappedPlainLabel(const QString &text, QWidget *parent) {
  // A long file name or path wraps inside the dialog instead of being cut off at its edges.
  auto *label = new QLabel(breakableText(text), parent);
  // QLabel's default format guesses from the text whether it is rich text, so a name with
  // HTML-like tags would be rendered as markup. Plain text shows the characters as they are.
  label->setTextFormat(Qt::PlainText);  // file names come from the peer
  label->setWordWrap(true);
  return label;
}

// The same red as the "This is irreversible!" line below it.
constexpr QRgb kFileWarningRed = MyTheme::kErrorRed;

// A red triangle with the exclamation mark cut out of it, so the mark shows the dialog's own
// background in either theme. The style's warning sign is yellow.
QPixmap redWarningPixmap(int size) {
  // All shapes below are fractions of the size, so the icon scales as a whole. The device pixel
  // ratio keeps it sharp on dense screens, and 1.0 stands in while there is no application object.
  GlyphCanvas canvas(size, qApp ? qApp->devicePixelRatio() : 1.0);
  QPainter &p = canvas.painter();
  const qreal s = size;
  QPainterPath triangle;
  triangle.moveTo(s * 0.5, s * 0.08);
  triangle.lineTo(s * 0.94, s * 0.88);
  triangle.lineTo(s * 0.06, s * 0.88);
  triangle.closeSubpath();
  // The outline has the fill's colour, and its round joins soften the corners. It also widens the
  // triangle by half the pen: at size 20 the pen is 1.6 wide, so the base from 1.2 to 18.8 grows
  // to 0.4 to 19.6 and still fits the canvas.
  p.setPen(QPen(QColor::fromRgba(kFileWarningRed), s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor::fromRgba(kFileWarningRed));
  p.drawPath(triangle);
  // Clear mode erases whatever the shapes cover, so the black brush leaves no black behind. It
  // only has to be a solid brush, because without one nothing would be covered. At size 20 the bar
  // is cut from y 6.8 to 12.8, and the dot sits around y 14.8.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRectF(s * 0.445, s * 0.34, s * 0.11, s * 0.3), s * 0.05, s * 0.05);
  p.drawEllipse(QPointF(s * 0.5, s * 0.74), s * 0.06, s * 0.06);
  return canvas.take();
}

// A red warning icon and the title, as file questions show them.
QWidget *warningTitle(const QString &text) {
  // Created without a parent, so the caller has to hand it on to an owner; fileConfirm does this
  // by giving it to the dialog frame as its title.
  auto *title = new QWidget;
  auto *row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  auto *icon = new QLabel(title);
  icon->setObjectName(QStringLiteral("cvWarningIcon"));
  icon->setPixmap(redWarningPixmap(20));
  row->addWidget(icon);
  QLabel *label = wrappedPlainLabel(text, title);
  label->setObjectName(QStringLiteral("cvDialogTitle"));
  // The stretch of 1 gives the label the width the icon leaves over, which the word wrap needs for
  // a long title.
  row->addWidget(label, 1);
  return title;
}

}  // namespace

OverlayDialogManager &sessionDialogs(FFI &ffi) {
  // A child of the session object, so it goes when the session object does.
  if (auto *existing = ffi.findChild<OverlayDialogManager *>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
  return *new OverlayDialogManager(ffi.context(), &ffi);
}

// Can be called repeatedly for one window, as a second call changes nothing. The prompts keep a
// reference to the context, so they must not be used after it is gone.
void installOverlaySessionPrompts(cv::WindowContext &context) {
  if (!SessionPrompts::installed(context)) SessionPrompts::install(context, std::make_shared<OverlaySessionPrompts>(context));
}

QFuture<QVariant> OverlaySessionPrompts::messageBox(const PromptSession &session, const MessageBoxPrompt &box) {
  MsgBoxOptions options;
  // The wrapper is set only when the prompt brings a reconnect callback, so an absent one stays an
  // empty function in the options instead of becoming a callable that would invoke nothing. The
  // manager and session id are dropped, since the prompt's callback takes just the relay flag.
  if (box.reconnect) {
    options.reconnect = [reconnect = box.reconnect](OverlayDialogManager &, const QUuid &, bool forceRelay) {
      reconnect(forceRelay);
    };
  }
  options.reconnectTimeout = box.reconnectTimeoutSeconds;
  options.onSubmit = box.onSubmit;
  return msgBox(session.id, box.type, box.title, box.text, box.link, sessionDialogs(*session.ffi), options);
}

QFuture<QVariant> OverlaySessionPrompts::signIn(const PromptSession &session, SignInPrompt kind,
                                                const MessageBoxPrompt &box) {
  OverlayDialogManager &dialogs = sessionDialogs(*session.ffi);
  switch (kind) {
    case SignInPrompt::password: return enterPasswordDialog(session.ffi, session.id, dialogs);
    case SignInPrompt::wrongPassword:
      return wrongPasswordDialog(session.ffi, session.id, dialogs, box.type, box.title, box.text);
    case SignInPrompt::twoFactor: return enter2FaDialog(session.ffi, session.id, dialogs, box.text);
    case SignInPrompt::osLogin: return enterUserLoginDialog(session.ffi, session.id, dialogs);
    case SignInPrompt::osLoginAndPassword: return enterUserLoginAndPasswordDialog(session.ffi, session.id, dialogs);
    case SignInPrompt::waitAccept: return showWaitAcceptDialog(session.ffi, box.type, box.title, box.text, dialogs);
  }
  // Reached only for a value outside the listed kinds. The finished future with no result keeps
  // such a caller from waiting forever. With no default label in the switch, a compiler can warn
  // when a new kind is not handled.
  return QtFuture::makeReadyFuture(QVariant());
}

// The future tells the caller only that the dialog has closed, as the buttons and the keyboard
// cancel close it with an invalid result. Which button was pressed is known solely through the run
// callback of its action.
QFuture<QVariant> OverlaySessionPrompts::choice(const PromptSession &session, const ChoicePrompt &choice) {
  cv::WindowContext *ctx = &context_;
  OverlayDialogManager::ShowOptions options;
  // The caller's tag is used for filing, so the caller can later close this dialog through dismiss
  // with the same text.
  options.tag = choice.tag;
  return sessionDialogs(*session.ffi).show(
      [ctx, choice](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        // Wraps an action so that the dialog is closed before the action runs. An action that
        // opens another dialog therefore does not stack it on this one. The action may be empty,
        // in which case the button just closes.
        auto closeThen = [close](std::function<void()> run) {
          return [close, run] {
            close({});
            if (run) run();
          };
        };
        CustomAlertDialog::Options frame;
        QWidget *body = msgboxContent(*ctx, choice.type, choice.title, choice.text);
        if (choice.selectableText)
          for (auto *label : body->findChildren<QLabel *>()) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        frame.content = body;
        for (const PromptAction &action : choice.actions)
          frame.actions << dialogButton(*ctx, action.label,
                                        action.filled ? filledAction(closeThen(action.run), action.buttonStyle)
                                                      : outlinedAction(closeThen(action.run)));
        // Without keyboardCloses the frame gets no cancel handler from here, which leaves the
        // buttons as the answers this prompt wires up.
        if (choice.keyboardCloses) frame.onCancel = closeThen(choice.onCancel);
        return new CustomAlertDialog(frame);
      },
      options);
}

QFuture<QVariant> OverlaySessionPrompts::busy(const PromptSession &session, const QString &text,
                                              std::function<void()> onCancel) {
  return sessionDialogs(*session.ffi).showLoadingBox(text, std::move(onCancel));
}

// Returns the tag at once instead of a future, so the caller can end the busy box itself by
// passing that tag to dismiss.
QString OverlaySessionPrompts::busyTagged(const PromptSession &session, const QString &text) {
  return sessionDialogs(*session.ffi).showLoading(text);
}

// The future has three outcomes: true for OK, false for Cancel and an invalid QVariant for Skip. A
// caller must test for validity first, because toBool on an invalid QVariant is also false and
// would make Skip look like Cancel. Skip is offered only for an overwrite question; other kinds
// show the irreversible warning instead.
QFuture<QVariant> OverlaySessionPrompts::fileConfirm(const PromptSession &session, const FileConfirmPrompt &prompt) {
  cv::WindowContext *ctx = &context_;
  return sessionDialogs(*session.ffi).show(
      [ctx, prompt](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        const bool overwrite = prompt.kind == FileConfirmKind::overwrite;
        if (overwrite) {
          QLabel *question = wrappedPlainLabel(translate(*ctx, QStringLiteral("This file exists, skip or overwrite this file?")), content);
          question->setStyleSheet(QStringLiteral("font-weight:bold;"));
          col->addWidget(question);
        }
        QLabel *text = wrappedPlainLabel(prompt.content, content);
        text->setObjectName(QStringLiteral("cvFileConfirmContent"));
        col->addWidget(text);
        if (overwrite && prompt.isIdentical) {
          QLabel *note = wrappedPlainLabel(translate(*ctx, QStringLiteral("identical_file_tip")), content);
          note->setObjectName(QStringLiteral("cvIdenticalFileTip"));
          note->setStyleSheet(QStringLiteral("font-weight:500;"));
          col->addWidget(note);
        }
        if (!overwrite) {
          QLabel *warn = wrappedPlainLabel(translate(*ctx, QStringLiteral("This is irreversible!")), content);
          warn->setStyleSheet(QStringLiteral("font-weight:bold; color:%1;").arg(QColor::fromRgba(kFileWarningRed).name()));
          col->addWidget(warn);
        }
        if (prompt.showCheckbox) {
          auto *box = new QCheckBox(translate(*ctx, QStringLiteral("Do this for all conflicts")), content);
          box->setObjectName(QStringLiteral("cvForAllConflicts"));
          box->setChecked(prompt.checked);
          // Connected after setChecked, so presetting the box does not report a change. The
          // callback hears only later toggles, and it hears them immediately, whichever button
          // then closes the dialog.
          QObject::connect(box, &QCheckBox::toggled, box, [on = prompt.onCheckboxChanged](bool checked) {
            if (on) on(checked);
          });
          col->addWidget(box);
        }
        // Binds an answer to the close function for later use by a button or key. The keyboard
        // handlers below use the same true and false as the OK and Cancel buttons, so both ways
        // give the caller equal results.
        auto answer = [close](QVariant v) { return [close, v] { close(v); }; };
        CustomAlertDialog::Options frame;
        frame.title = warningTitle(prompt.title);
        frame.content = content;
        DialogButtonOptions cancel = outlinedAction(answer(false));
        cancel.icon = QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton);
        cancel.themedIcon = true;
        frame.actions << dialogButton(*ctx, QStringLiteral("Cancel"), cancel);
        if (overwrite) {
          DialogButtonOptions skip = outlinedAction(answer(QVariant()));
          skip.icon = QApplication::style()->standardIcon(QStyle::SP_ArrowForward);
          frame.actions << dialogButton(*ctx, QStringLiteral("Skip"), skip);
        }
        DialogButtonOptions ok = filledAction(answer(true));
        ok.icon = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        frame.actions << dialogButton(*ctx, QStringLiteral("OK"), ok);
        frame.onSubmit = answer(true);
        frame.onCancel = answer(false);
        // Equal minimum and maximum widths fix the content at 400, so long names wrap rather than
        // widen the dialog. The height starts at 100 and may grow with the wrapped lines.
        frame.minContentSize = QSize(400, 100);
        frame.maxContentSize = QSize(400, QWIDGETSIZE_MAX);
        submitFromContent(content);
        return new CustomAlertDialog(frame);
      });
}

// Completes with the entered text, or with an invalid QVariant on cancel. Text that is empty but
// passes the check still arrives as a valid QVariant holding an empty string, so test validity,
// not emptiness, to recognise a cancel.
QFuture<QVariant> OverlaySessionPrompts::textInput(const PromptSession &session, const TextInputPrompt &prompt) {
  cv::WindowContext *ctx = &context_;
  return sessionDialogs(*session.ffi).show(
      [ctx, prompt](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(wrappedPlainLabel(prompt.label, content));
        DialogTextField::Options fieldOptions;
        fieldOptions.objectName = QStringLiteral("cvTextInputField");
        auto *checked = new ValidatedTextField(fieldOptions, prompt.check, content);
        checked->errorLabel()->setObjectName(QStringLiteral("cvTextInputError"));
        QLineEdit *field = checked->edit();
        field->setText(prompt.text);
        col->addWidget(checked);
        field->setFocus();
        // A failed check leaves the dialog open and the future pending, so the user can correct
        // the text. The OK button and the frame's submit handler share this lambda, so neither can
        // bypass the check.
        auto submit = [close, field, checked] {
          if (checked->validate()) close(field->text());
        };
        auto cancel = [close] { close({}); };
        CustomAlertDialog::Options frame;
        frame.content = content;
        DialogButtonOptions cancelButton = outlinedAction(cancel);
        cancelButton.icon = QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton);
        cancelButton.themedIcon = true;
        DialogButtonOptions okButton = filledAction(submit);
        okButton.icon = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        frame.actions = {dialogButton(*ctx, QStringLiteral("Cancel"), cancelButton),
                         dialogButton(*ctx, QStringLiteral("OK"), okButton)};
        frame.onSubmit = submit;
        frame.onCancel = cancel;
        submitFromContent(content);
        return new CustomAlertDialog(frame);
      });
}

void OverlaySessionPrompts::dismiss(const PromptSession &session, const QString &tag) {
  sessionDialogs(*session.ffi).dismissByTag(tag);
}

void OverlaySessionPrompts::dismissAll(const PromptSession &session) { sessionDialogs(*session.ffi).dismissAll(); }

QFuture<QVariant> OverlaySessionPrompts::elevation(const PromptSession &session, ElevationPrompt kind,
                                                   const MessageBoxPrompt &box) {
  OverlayDialogManager &dialogs = sessionDialogs(*session.ffi);
  switch (kind) {
    case ElevationPrompt::request: return showRequestElevationDialog(session.id, dialogs);
    case ElevationPrompt::waitUac: return showWaitUacDialog(session.id, dialogs, box.type);
    case ElevationPrompt::error: return showElevationError(session.id, box.type, box.title, box.text, dialogs);
    case ElevationPrompt::onBlock: return showOnBlockDialog(session.id, box.type, box.title, box.text, dialogs);
  }
  // As in signIn, an unlisted kind gets a finished future with no result rather than one that
  // stays pending.
  return QtFuture::makeReadyFuture(QVariant());
}

QFuture<QVariant> OverlaySessionPrompts::windowsSessions(const PromptSession &session, const QString &title,
                                                         const QString &text, const QString &sessions) {
  return showWindowsSessionsDialog(title, text, sessionDialogs(*session.ffi), session.id, sessions);
}

QFuture<QVariant> OverlaySessionPrompts::printerJob(const PromptSession &session, const PrinterJobPrompt &job) {
  return showPrinterJobDialog(sessionDialogs(*session.ffi), job);
}

QFuture<bool> OverlaySessionPrompts::connEndNote(const PromptSession &session, const ConnEndNotePrompt &note) {
  return showConnEndAuditDialogCloseCanceled(session.ffi, note.text, note.title, note.type);
}

// Completes with the chosen path, or with an empty string when the dialog goes away without a
// choice. The promise is shared by two signal handlers, and the first to finish it wins.
QFuture<QString> OverlaySessionPrompts::chooseSaveFile(const QString &title, const QString &suggestedName,
                                                       const QString &extension) {
  auto promise = std::make_shared<QPromise<QString>>();
  promise->start();
  // A bare name opens in the user's pictures folder (else the home folder), not in whatever folder
  // the program happened to be started from.
  QString start = suggestedName;
  // A name such as "shot.png" becomes a path in the pictures folder when that folder exists,
  // otherwise one in the home folder. An absolute path is left as it is.
  if (QFileInfo(suggestedName).isRelative()) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString folder = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    start = QDir(folder).filePath(suggestedName);
  }
  // Opened without a nested event loop: the answer arrives through the dialog's signals.
  auto *dialog = new QFileDialog(context_.window(), title, start, QStringLiteral("*.") + extension);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(extension);
  // Cancelling emits no fileSelected, so deletion on close is what leads to the destroyed signal
  // and thereby finishes the future. Without this attribute a cancelled dialog would live on and
  // its caller would keep waiting.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  MyTheme::themeDialog(dialog);  // the toolkit's own dialog stays in the light colours
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise](const QString &path) {
    if (promise->future().isFinished()) return;
    promise->addResult(path);
    promise->finish();
  });
  QObject::connect(dialog, &QObject::destroyed, [promise] {
    // After a choice the path has already finished the promise by the time the dialog is deleted,
    // so this handler must not add a second, empty result.
    if (promise->future().isFinished()) return;
    promise->addResult(QString());
    promise->finish();
  });
  dialog->open();
  return promise->future();
}

void OverlaySessionPrompts::toast(const ToastPrompt &toast) {
  if (!toast.fromCore) {
    // A failure is the red toast every failure of the program shows.
    if (toast.error) {
      showRedToast(context_, toast.text);
      return;
    }
    ToastOptions options;
    options.durationMs = toast.durationMs;
    showToast(context_, toast.text, options);
    return;
  }
  // The registry keeps one holder per window context, created at the first core toast. The
  // previous label is hidden before the new one is shown, so two core toasts do not overlap.
  // Ordinary toasts return above and leave this holder alone.
  auto holder = context_.registry().find<CoreToast>();
  if (!holder) holder = context_.registry().put(std::make_shared<CoreToast>());
  if (holder->label) holder->label->hide();
  QLabel *label = showCoreToast(context_, toast.text, toast.durationMs);
  holder->label = label;
  if (!label) return;
  // Appended to the existing style sheet, so the toast keeps its other styling and only the text
  // colour changes.
  if (toast.error) label->setStyleSheet(label->styleSheet() + QStringLiteral(" QLabel#cvToast { color: %1; }").arg(MyTheme::errorRedName()));
  // The label must accept mouse events, or clicks would pass through it and the filter would not
  // see them. The filter is a child of the label and is deleted along with it.
  label->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  label->installEventFilter(new ClickToClose(label));
}
