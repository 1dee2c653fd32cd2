/*
 * Finds the prompts through which a window's sessions ask the user something, and supplies a
 * substitute when the window has none. Installed prompts live in the window's registry, and the
 * lookup falls back to one shared object that shows nothing. That object logs each request and
 * answers at once with an empty or negative result, so code awaiting an answer continues instead
 * of hanging.
 */
#include "models/session_prompts.h"

#include "log.h"
#include "window_context.h"

namespace {

// Stands in where no window installed prompts (a window without a view): logs what was asked.
class LoggingPrompts final : public SessionPrompts {
 public:
  QFuture<QVariant> messageBox(const PromptSession &, const MessageBoxPrompt &box) override {
    return skip(QStringLiteral("message box ") + box.type + QStringLiteral(" / ") + box.title);
  }
  // The kind is logged as its enumerator's number.
  QFuture<QVariant> signIn(const PromptSession &, SignInPrompt kind, const MessageBoxPrompt &) override {
    return skip(QStringLiteral("sign-in prompt ") + QString::number(static_cast<int>(kind)));
  }
  QFuture<QVariant> choice(const PromptSession &, const ChoicePrompt &choice) override {
    return skip(QStringLiteral("choice ") + choice.type + QStringLiteral(" / ") + choice.title);
  }
  // The callback is dropped without being called.
  QFuture<QVariant> busy(const PromptSession &, const QString &text, std::function<void()>) override {
    return skip(QStringLiteral("busy box ") + text);
  }
  QFuture<QVariant> fileConfirm(const PromptSession &, const FileConfirmPrompt &prompt) override {
    return skip(QStringLiteral("file question ") + prompt.title);
  }
  QFuture<QVariant> textInput(const PromptSession &, const TextInputPrompt &prompt) override {
    return skip(QStringLiteral("text field ") + prompt.label);
  }
  // Nothing was ever shown, so there is nothing to close or log.
  void dismiss(const PromptSession &, const QString &) override {}
  void dismissAll(const PromptSession &) override {}
  QFuture<QVariant> elevation(const PromptSession &, ElevationPrompt kind, const MessageBoxPrompt &) override {
    return skip(QStringLiteral("elevation prompt ") + QString::number(static_cast<int>(kind)));
  }
  QFuture<QVariant> windowsSessions(const PromptSession &, const QString &title, const QString &, const QString &) override {
    return skip(QStringLiteral("windows sessions ") + title);
  }
  QFuture<QVariant> printerJob(const PromptSession &, const PrinterJobPrompt &) override {
    return skip(QStringLiteral("print job"));
  }
  // The answer is a bool here, so the future from skip is discarded and a finished `false`
  // returned.
  QFuture<bool> connEndNote(const PromptSession &, const ConnEndNotePrompt &) override {
    skip(QStringLiteral("end-of-connection note"));
    return QtFuture::makeReadyFuture(false);
  }
  void toast(const ToastPrompt &toast) override { skip(QStringLiteral("toast ") + toast.text); }
  // An empty path stands for no file chosen.
  QFuture<QString> chooseSaveFile(const QString &title, const QString &, const QString &) override {
    skip(QStringLiteral("save-file chooser ") + title);
    return QtFuture::makeReadyFuture(QString());
  }

 private:
  // The future is already finished and holds an invalid QVariant, which callers must be able to
  // take as an answer.
  static QFuture<QVariant> skip(const QString &what) {
    cv::log(QStringLiteral("No prompts in this window, not shown: ") + what);
    return QtFuture::makeReadyFuture(QVariant());
  }
};

}  // namespace

// Always yields a usable object, so callers need no null check. The reference does not keep
// installed prompts alive; the registry does.
SessionPrompts &SessionPrompts::of(cv::WindowContext &context) {
  if (auto prompts = context.registry().find<SessionPrompts>()) return *prompts;
  // Created on first use and shared by all windows without prompts, which works because it holds
  // no state of its own.
  static LoggingPrompts fallback;
  return fallback;
}

void SessionPrompts::install(cv::WindowContext &context, std::shared_ptr<SessionPrompts> prompts) {
  context.registry().put(std::move(prompts));
}

// Tells real prompts from the logging substitute, which the result of `of` does not reveal.
bool SessionPrompts::installed(cv::WindowContext &context) { return context.registry().has<SessionPrompts>(); }
