// A recording stand-in for a window's SessionPrompts: it keeps every request in order and the tags
// that would be open, so a model's decisions are checked without building a dialog.
#pragma once

#include <QList>
#include <QStringList>
#include <optional>

#include "models/session_prompts.h"
#include "window_context.h"

namespace cvtest {

class RecordingPrompts : public SessionPrompts {
 public:
  enum class Kind { messageBox, signIn, choice, busy, dismiss, dismissAll, toast, fileConfirm, textInput };
  struct Request {
    Kind kind;
    QUuid session;
    QString tag;                       // the tag it is filed under (dismiss: the tag to close)
    MessageBoxPrompt box;              // messageBox and signIn
    std::optional<SignInPrompt> signIn;
    ChoicePrompt choice;
    QString text;                      // busy
    std::function<void()> onCancel;    // busy
    ToastPrompt toast;
    FileConfirmPrompt file;            // fileConfirm
    TextInputPrompt input;             // textInput
  };

  // The user's answer to a file question or a text field; without one the dialog closes without
  // a result (Skip, or a closed field). It may act on the prompt first (tick its box, submit texts
  // through its check).
  std::function<QFuture<QVariant>(const Request &)> answer;

  // Installs a new fake in the window and returns it (the window owns it).
  static std::shared_ptr<RecordingPrompts> installIn(cv::WindowContext &context) {
    auto fake = std::make_shared<RecordingPrompts>();
    SessionPrompts::install(context, fake);
    return fake;
  }

  QList<Request> requests;
  // The tags open now: a message box or sign-in replaces the session's dialogs, a choice or busy box
  // joins them, dismissals close them.
  QStringList open;

  // The tag a message box is filed under: session id, type, title, text and link joined by "-".
  static QString boxTag(const QUuid &session, const MessageBoxPrompt &box) {
    return QStringList{session.toString(QUuid::WithoutBraces), box.type, box.title, box.text, box.link}.join(
        QLatin1Char('-'));
  }
  QList<Request> of(Kind kind) const {
    QList<Request> out;
    for (const auto &r : requests)
      if (r.kind == kind) out << r;
    return out;
  }
  // The last request that opened something, if any.
  const Request *lastShown() const {
    for (auto it = requests.crbegin(); it != requests.crend(); ++it)
      if (it->kind != Kind::dismiss && it->kind != Kind::dismissAll && it->kind != Kind::toast) return &*it;
    return nullptr;
  }
  void clear() {
    requests.clear();
    open.clear();
  }

  QFuture<QVariant> messageBox(const PromptSession &session, const MessageBoxPrompt &box) override {
    Request r{Kind::messageBox, session.id, boxTag(session.id, box), box, {}, {}, {}, {}, {}, {}, {}};
    open = {r.tag};
    requests << r;
    return done();
  }
  QFuture<QVariant> signIn(const PromptSession &session, SignInPrompt kind, const MessageBoxPrompt &box) override {
    Request r{Kind::signIn, session.id, QStringLiteral("sign-in-%1").arg(static_cast<int>(kind)), box, kind, {}, {}, {}, {}, {}, {}};
    open = {r.tag};
    requests << r;
    return done();
  }
  QFuture<QVariant> choice(const PromptSession &session, const ChoicePrompt &choice) override {
    requests << Request{Kind::choice, session.id, choice.tag, {}, {}, choice, {}, {}, {}, {}, {}};
    open << choice.tag;
    return done();
  }
  QFuture<QVariant> busy(const PromptSession &session, const QString &text, std::function<void()> onCancel) override {
    requests << Request{Kind::busy, session.id, QStringLiteral("busy"), {}, {}, {}, text, onCancel, {}, {}, {}};
    open << QStringLiteral("busy");
    return done();
  }
  QFuture<QVariant> fileConfirm(const PromptSession &session, const FileConfirmPrompt &prompt) override {
    Request r{Kind::fileConfirm, session.id, QStringLiteral("file-confirm"), {}, {}, {}, {}, {}, {}, prompt, {}};
    requests << r;
    return answer ? answer(r) : done();
  }
  QFuture<QVariant> textInput(const PromptSession &session, const TextInputPrompt &prompt) override {
    Request r{Kind::textInput, session.id, QStringLiteral("text-input"), {}, {}, {}, {}, {}, {}, {}, prompt};
    requests << r;
    return answer ? answer(r) : done();
  }
  void dismiss(const PromptSession &session, const QString &tag) override {
    requests << Request{Kind::dismiss, session.id, tag, {}, {}, {}, {}, {}, {}, {}, {}};
    open.removeAll(tag);
  }
  void dismissAll(const PromptSession &session) override {
    requests << Request{Kind::dismissAll, session.id, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    open.clear();
  }
  void toast(const ToastPrompt &toast) override { requests << Request{Kind::toast, {}, {}, {}, {}, {}, {}, {}, toast, {}, {}}; }

 private:
  static QFuture<QVariant> done() { return QtFuture::makeReadyFuture(QVariant()); }
};

}  // namespace cvtest
