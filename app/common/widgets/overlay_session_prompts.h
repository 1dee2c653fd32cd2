// The session prompts as overlay dialogs: each session object gets its own dialog manager, whose
// dialogs the session page hosts in its overlay (or the window's overlay until a page does).
#pragma once

#include "models/session_prompts.h"

class OverlayDialogManager;

class OverlaySessionPrompts : public SessionPrompts {
 public:
  explicit OverlaySessionPrompts(cv::WindowContext &context) : context_(context) {}

  QFuture<QVariant> messageBox(const PromptSession &session, const MessageBoxPrompt &box) override;
  QFuture<QVariant> signIn(const PromptSession &session, SignInPrompt kind, const MessageBoxPrompt &box) override;
  QFuture<QVariant> choice(const PromptSession &session, const ChoicePrompt &choice) override;
  QFuture<QVariant> busy(const PromptSession &session, const QString &text, std::function<void()> onCancel) override;
  QString busyTagged(const PromptSession &session, const QString &text) override;
  QFuture<QVariant> fileConfirm(const PromptSession &session, const FileConfirmPrompt &prompt) override;
  QFuture<QVariant> textInput(const PromptSession &session, const TextInputPrompt &prompt) override;
  void dismiss(const PromptSession &session, const QString &tag) override;
  void dismissAll(const PromptSession &session) override;
  QFuture<QVariant> elevation(const PromptSession &session, ElevationPrompt kind, const MessageBoxPrompt &box) override;
  QFuture<QVariant> windowsSessions(const PromptSession &session, const QString &title, const QString &text,
                                    const QString &sessions) override;
  QFuture<QVariant> printerJob(const PromptSession &session, const PrinterJobPrompt &job) override;
  QFuture<bool> connEndNote(const PromptSession &session, const ConnEndNotePrompt &note) override;
  void toast(const ToastPrompt &toast) override;
  QFuture<QString> chooseSaveFile(const QString &title, const QString &suggestedName, const QString &extension) override;

 private:
  cv::WindowContext &context_;
};

// The session object's dialog manager, created on first use; it goes with the session object.
OverlayDialogManager &sessionDialogs(FFI &ffi);

// Installs the overlay prompts in the window, unless it has prompts already (a test's fake).
void installOverlaySessionPrompts(cv::WindowContext &context);
