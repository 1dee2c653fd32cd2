#include "overlay_session_prompts.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include "common/toast.h"
#include "connection_dialogs.h"
#include "custom_alert_dialog.h"
#include "dialog_button.h"
#include "models/session_ffi.h"
#include "msg_box.h"
#include "overlay_dialog_manager.h"
#include "window_context.h"

namespace {

// The last toast the core asked for in a window; a new one replaces it.
struct CoreToast {
  QPointer<QLabel> label;
};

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

}  // namespace

OverlayDialogManager &sessionDialogs(FFI &ffi) {
  // A child of the session object, so it goes when the session object does.
  if (auto *existing = ffi.findChild<OverlayDialogManager *>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
  return *new OverlayDialogManager(ffi.context(), &ffi);
}

void installOverlaySessionPrompts(cv::WindowContext &context) {
  if (!SessionPrompts::installed(context)) SessionPrompts::install(context, std::make_shared<OverlaySessionPrompts>(context));
}

QFuture<QVariant> OverlaySessionPrompts::messageBox(const PromptSession &session, const MessageBoxPrompt &box) {
  MsgBoxOptions options;
  if (box.reconnect) {
    options.reconnect = [reconnect = box.reconnect](OverlayDialogManager &, const QUuid &, bool forceRelay) {
      reconnect(forceRelay);
    };
  }
  options.reconnectTimeout = box.reconnectTimeoutSeconds;
  return msgBox(session.id, box.type, box.title, box.text, box.link, sessionDialogs(*session.ffi), options);
}

QFuture<QVariant> OverlaySessionPrompts::signIn(const PromptSession &session, SignInPrompt kind,
                                                const MessageBoxPrompt &box) {
  OverlayDialogManager &dialogs = sessionDialogs(*session.ffi);
  switch (kind) {
    case SignInPrompt::password: return enterPasswordDialog(session.ffi, session.id, dialogs);
    case SignInPrompt::wrongPassword:
      return wrongPasswordDialog(session.ffi, session.id, dialogs, box.type, box.title, box.text);
    case SignInPrompt::twoFactor: return enter2FaDialog(session.ffi, session.id, dialogs);
    case SignInPrompt::osLogin: return enterUserLoginDialog(session.ffi, session.id, dialogs);
    case SignInPrompt::osLoginAndPassword: return enterUserLoginAndPasswordDialog(session.ffi, session.id, dialogs);
  }
  return QtFuture::makeReadyFuture(QVariant());
}

QFuture<QVariant> OverlaySessionPrompts::choice(const PromptSession &session, const ChoicePrompt &choice) {
  cv::WindowContext *ctx = &context_;
  OverlayDialogManager::ShowOptions options;
  options.tag = choice.tag;
  return sessionDialogs(*session.ffi).show(
      [ctx, choice](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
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
        frame.onCancel = closeThen(choice.onCancel);
        return new CustomAlertDialog(frame);
      },
      options);
}

QFuture<QVariant> OverlaySessionPrompts::busy(const PromptSession &session, const QString &text,
                                              std::function<void()> onCancel) {
  return sessionDialogs(*session.ffi).showLoadingBox(text, std::move(onCancel));
}

void OverlaySessionPrompts::dismiss(const PromptSession &session, const QString &tag) {
  sessionDialogs(*session.ffi).dismissByTag(tag);
}

void OverlaySessionPrompts::dismissAll(const PromptSession &session) { sessionDialogs(*session.ffi).dismissAll(); }

void OverlaySessionPrompts::toast(const ToastPrompt &toast) {
  if (!toast.fromCore) {
    ToastOptions options;
    options.durationMs = toast.durationMs;
    if (QLabel *label = showToast(context_, toast.text, options); label && toast.error)
      label->setStyleSheet(label->styleSheet() + QStringLiteral(" QLabel#cvToast { color: #F44336; }"));
    return;
  }
  auto holder = context_.registry().find<CoreToast>();
  if (!holder) holder = context_.registry().put(std::make_shared<CoreToast>());
  if (holder->label) holder->label->hide();
  QLabel *label = showCoreToast(context_, toast.text, toast.durationMs);
  holder->label = label;
  if (!label) return;
  if (toast.error) label->setStyleSheet(label->styleSheet() + QStringLiteral(" QLabel#cvToast { color: #F44336; }"));
  label->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  label->installEventFilter(new ClickToClose(label));
}
