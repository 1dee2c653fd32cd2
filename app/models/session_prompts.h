// SessionPrompts: what a session's models ask of the user, without knowing how it is shown.
//
// A model decides *which* prompt a core event calls for (a typed message box, a sign-in dialog, a
// choice, a busy box, a toast) and hands it here; the window that shows the session decides how
// it looks. Each window context owns one instance: the window's start-up installs the overlay
// implementation (common/widgets/overlay_session_prompts.h), a test installs a recording fake.
// A window without one logs each prompt and shows nothing.
//
// Every prompt that opens a dialog returns a future of the dialog's result: an invalid QVariant
// when it closed without one, and always completed once it is gone. Callers may ignore it.
//
// Adding a prompt: add one pure virtual method here (one documented request, session first),
// implement it in the overlay implementation and record it in the tests' fake.
#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class FFI;
namespace cv {
class WindowContext;
}

// Who a prompt is for: the session object whose dialogs it joins, and the session id its tags
// carry (see sessionTag and msgBoxTag).
struct PromptSession {
  std::shared_ptr<FFI> ffi;
  QUuid id;
};

// A typed message box: the type text chooses icon and buttons; title and text are translated when
// shown. `link` adds a button that opens it (web addresses only).
struct MessageBoxPrompt {
  QString type, title, text, link;
  // Set when the box may reconnect: a "Connection Error" box then counts down a Reconnect button
  // from `reconnectTimeoutSeconds`. The argument says whether to force the relay.
  std::function<void(bool forceRelay)> reconnect;
  std::optional<int> reconnectTimeoutSeconds;
  // Replaces what OK does (the box is closed first).
  std::function<void()> onSubmit;
};

// The sign-in questions of a connection. Each hands its answer to the session object itself
// (FFI::login, FFI::send2FA), then shows "Logging in..."; Cancel closes the session's tab.
enum class SignInPrompt {
  password,            // the connection password
  wrongPassword,       // the wrong-password box: Retry asks for the password again
  twoFactor,           // a six-digit code
  osLogin,             // the remote OS account
  osLoginAndPassword,  // the remote OS account and the connection password
  waitAccept,          // waiting for the remote user to accept: `box` carries its texts; Cancel only
};

// The dialogs of elevation on the peer. Each is filed under a tag of the session id, so that the
// blocked box can tell that one of the others is open.
enum class ElevationPrompt {
  request,  // how to elevate: ask the remote user, or send an administrator's account
  waitUac,  // waiting for the remote user to accept the elevation prompt (`box.type` gives the icon)
  error,    // a failed elevation with its texts in `box`; Retry (not for "No permission") asks again
  onBlock,  // the peer is blocked by its elevation prompt or an elevated window: Wait / Request Elevation
};

// An incoming print job. The dialog draws the choice; the model answers the core.
struct PrinterJobChoice {
  QString action;  // empty: the default printer; "selected": `printer`
  QString printer;
  bool saveSettings = false;
  bool dontShowAgain = false;
};
struct PrinterJobPrompt {
  PrinterJobChoice initial;
  QStringList printerNames;
  // OK: false keeps the dialog open (a job that cannot be answered).
  std::function<bool(const PrinterJobChoice &)> submit;
  std::function<void(const PrinterJobChoice &)> cancel;
  std::function<void(bool on)> saveSettingsChanged;  // stored at once, whatever closes the dialog
};

// The note asked for when a connection ends. Without a type it stands for the user's own close.
struct ConnEndNotePrompt {
  std::optional<QString> type, title, text;
};

// One button of a choice. Pressing it closes the dialog, then runs `run`.
struct PromptAction {
  QString label;  // translated when shown
  bool filled = false;  // the primary look; otherwise outlined
  QString buttonStyle;  // extra style rules of a filled button
  std::function<void()> run;
};

// A message box whose buttons the model chooses.
struct ChoicePrompt {
  QString tag;  // the dialog's tag (a session tag), so that it can be dismissed by name
  QString type, title, text;  // the box's content as for MessageBoxPrompt
  QList<PromptAction> actions;
  std::function<void()> onCancel;  // Escape; the dialog is closed first
  bool selectableText = false;  // the message can be selected with the mouse
  bool keyboardCloses = true;   // false: Escape does nothing (only the buttons close it)
};

// A short note in the window.
struct ToastPrompt {
  QString text;  // shown as given: translate it first
  int durationMs = 3000;  // not for a failure's red toast, which lasts as long as every red toast
  bool error = false;     // a failure: the red toast (red text for one the core asked for)
  // A toast the core asked for: it replaces the core's previous toast, and a click closes it.
  bool fromCore = false;
};

// A question about one file of a transfer or a removal, in the shared dialog frame.
enum class FileConfirmKind {
  overwrite,  // the target exists: OK overwrites, Skip leaves it, Cancel ends the batch
  remove,     // removing cannot be undone: OK removes, Cancel keeps
};
struct FileConfirmPrompt {
  FileConfirmKind kind = FileConfirmKind::overwrite;
  QString title;    // shown as given (translate it first) after a red warning icon
  QString content;  // shown as given, as plain text: a path or a translated sentence and a path
  bool isIdentical = false;  // overwrite: add the note that the files are identical
  // Offers "Do this for all conflicts", ticked as `checked`; every change is reported at once.
  bool showCheckbox = false;
  bool checked = false;
  std::function<void(bool)> onCheckboxChanged;
};

// One line of text to enter, such as a new name. `check` runs on submit: an error text keeps the
// dialog open with that text below the field (typing clears it); an empty answer closes the dialog
// with the entered text as its result. Cancel closes it without a result.
struct TextInputPrompt {
  QString label;  // shown as given above the field
  QString text;   // the field's first content
  std::function<QString(const QString &)> check;
};

class SessionPrompts {
 public:
  virtual ~SessionPrompts() = default;

  // The window's prompts; a logging stand-in when none is installed.
  static SessionPrompts &of(cv::WindowContext &context);
  // Makes `prompts` the window's prompts, replacing any installed before.
  static void install(cv::WindowContext &context, std::shared_ptr<SessionPrompts> prompts);
  static bool installed(cv::WindowContext &context);

  // ---- Dialogs of a session ----
  // Closes the session's dialogs, then shows the box.
  virtual QFuture<QVariant> messageBox(const PromptSession &session, const MessageBoxPrompt &box) = 0;
  // Closes the session's dialogs, then asks; `box` carries the wrong-password box's texts.
  virtual QFuture<QVariant> signIn(const PromptSession &session, SignInPrompt kind, const MessageBoxPrompt &box = {}) = 0;
  // Shows the choice beside the session's other dialogs.
  virtual QFuture<QVariant> choice(const PromptSession &session, const ChoicePrompt &choice) = 0;
  // A busy box with the translated text and Cancel; Cancel closes every dialog of the session,
  // then runs `onCancel`.
  virtual QFuture<QVariant> busy(const PromptSession &session, const QString &text, std::function<void()> onCancel) = 0;
  // The same busy box without Cancel, for work that ends by itself; returns the tag that closes it
  // (dismiss). By default the box of `busy`, closed by the tag "busy".
  virtual QString busyTagged(const PromptSession &session, const QString &text) {
    busy(session, text, {});
    return QStringLiteral("busy");
  }
  // Closes the session's dialog filed under the tag, or all of them.
  virtual void dismiss(const PromptSession &session, const QString &tag) = 0;
  virtual void dismissAll(const PromptSession &session) = 0;
  // The elevation dialogs; `box` carries the texts of error and onBlock (and the type of waitUac).
  virtual QFuture<QVariant> elevation(const PromptSession &session, ElevationPrompt kind, const MessageBoxPrompt &box = {}) = 0;
  // Picks one of the peer's Windows sessions; `sessions` is the event's JSON list as text.
  virtual QFuture<QVariant> windowsSessions(const PromptSession &session, const QString &title, const QString &text,
                                            const QString &sessions) = 0;
  // The print-job question; one dialog per job.
  virtual QFuture<QVariant> printerJob(const PromptSession &session, const PrinterJobPrompt &job) = 0;
  // The end-of-connection note (when it may be asked); the result is true when the user cancelled
  // closing. Completes with false at once when the note may not be asked.
  virtual QFuture<bool> connEndNote(const PromptSession &session, const ConnEndNotePrompt &note) = 0;
  // Shows the question beside the session's other dialogs. Result: true for OK, false for Cancel
  // (and Escape), an invalid QVariant for Skip or when it closed without an answer.
  virtual QFuture<QVariant> fileConfirm(const PromptSession &session, const FileConfirmPrompt &prompt) = 0;
  // Shows the field beside the session's other dialogs; the result is the accepted text.
  virtual QFuture<QVariant> textInput(const PromptSession &session, const TextInputPrompt &prompt) = 0;

  // ---- The window ----
  virtual void toast(const ToastPrompt &toast) = 0;
  // A save-file chooser; completes with the chosen path, or empty text when none was chosen.
  virtual QFuture<QString> chooseSaveFile(const QString &title, const QString &suggestedName, const QString &extension) = 0;
};
