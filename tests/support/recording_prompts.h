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
  enum class Kind {
    messageBox, signIn, choice, busy, dismiss, dismissAll, toast, fileConfirm, textInput,
    elevation, windowsSessions, printerJob, connEndNote, saveFile
  };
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
    std::optional<ElevationPrompt> elevation;
    PrinterJobPrompt printer;
    ConnEndNotePrompt note;
    QString sessions;  // windowsSessions: the list text; saveFile: the suggested name
    FileConfirmPrompt file;            // fileConfirm
    TextInputPrompt input;             // textInput
  };

  static Request make(Kind kind, QUuid session, QString tag, MessageBoxPrompt box, std::optional<SignInPrompt> signIn,
                      ChoicePrompt choice, QString text, std::function<void()> onCancel, ToastPrompt toast) {
    Request r{};
    r.kind = kind;
    r.session = session;
    r.tag = std::move(tag);
    r.box = std::move(box);
    r.signIn = signIn;
    r.choice = std::move(choice);
    r.text = std::move(text);
    r.onCancel = std::move(onCancel);
    r.toast = std::move(toast);
    return r;
  }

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
  // What the next save-file chooser answers, and what the end-of-connection note answers.
  QString nextSavePath;
  bool noteCancels = false;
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
    Request r = make(Kind::messageBox, session.id, boxTag(session.id, box), box, {}, {}, {}, {}, {});
    open = {r.tag};
    requests << r;
    return done();
  }
  QFuture<QVariant> signIn(const PromptSession &session, SignInPrompt kind, const MessageBoxPrompt &box) override {
    Request r = make(Kind::signIn, session.id, QStringLiteral("sign-in-%1").arg(static_cast<int>(kind)), box, kind, {}, {}, {}, {});
    open = {r.tag};
    requests << r;
    return done();
  }
  QFuture<QVariant> choice(const PromptSession &session, const ChoicePrompt &choice) override {
    requests << make(Kind::choice, session.id, choice.tag, {}, {}, choice, {}, {}, {});
    open << choice.tag;
    return done();
  }
  QFuture<QVariant> busy(const PromptSession &session, const QString &text, std::function<void()> onCancel) override {
    requests << make(Kind::busy, session.id, QStringLiteral("busy"), {}, {}, {}, text, onCancel, {});
    open << QStringLiteral("busy");
    return done();
  }
  QFuture<QVariant> fileConfirm(const PromptSession &session, const FileConfirmPrompt &prompt) override {
    Request r = make(Kind::fileConfirm, session.id, QStringLiteral("file-confirm"), {}, {}, {}, {}, {}, {});
    r.file = prompt;
    requests << r;
    return answer ? answer(r) : done();
  }
  QFuture<QVariant> textInput(const PromptSession &session, const TextInputPrompt &prompt) override {
    Request r = make(Kind::textInput, session.id, QStringLiteral("text-input"), {}, {}, {}, {}, {}, {});
    r.input = prompt;
    requests << r;
    return answer ? answer(r) : done();
  }
  void dismiss(const PromptSession &session, const QString &tag) override {
    requests << make(Kind::dismiss, session.id, tag, {}, {}, {}, {}, {}, {});
    open.removeAll(tag);
  }
  void dismissAll(const PromptSession &session) override {
    requests << make(Kind::dismissAll, session.id, {}, {}, {}, {}, {}, {}, {});
    open.clear();
  }
  void toast(const ToastPrompt &toast) override { requests << make(Kind::toast, {}, {}, {}, {}, {}, {}, {}, toast); }
  QFuture<QVariant> elevation(const PromptSession &session, ElevationPrompt kind, const MessageBoxPrompt &box) override {
    static const char *const names[] = {"-request-elevation", "-wait-uac", "", ""};
    QString tag = session.id.toString(QUuid::WithoutBraces);
    if (kind == ElevationPrompt::error || kind == ElevationPrompt::onBlock)
      tag += QLatin1Char('-') + box.type;
    else
      tag += QLatin1String(names[static_cast<int>(kind)]);
    Request r = make(Kind::elevation, session.id, tag, box, {}, {}, {}, {}, {});
    r.elevation = kind;
    if (kind == ElevationPrompt::request || kind == ElevationPrompt::waitUac) open.clear();
    open << tag;
    requests << r;
    return done();
  }
  QFuture<QVariant> windowsSessions(const PromptSession &session, const QString &title, const QString &text,
                                    const QString &sessions) override {
    Request r = make(Kind::windowsSessions, session.id, QStringLiteral("windows-sessions"), {}, {}, {}, {}, {}, {});
    r.box.title = title;
    r.box.text = text;
    r.sessions = sessions;
    open = {r.tag};
    requests << r;
    return done();
  }
  QFuture<QVariant> printerJob(const PromptSession &session, const PrinterJobPrompt &job) override {
    Request r = make(Kind::printerJob, session.id, QStringLiteral("printer-job"), {}, {}, {}, {}, {}, {});
    r.printer = job;
    open << r.tag;
    requests << r;
    return done();
  }
  QFuture<bool> connEndNote(const PromptSession &session, const ConnEndNotePrompt &note) override {
    Request r = make(Kind::connEndNote, session.id, QStringLiteral("conn-end-note"), {}, {}, {}, {}, {}, {});
    r.note = note;
    requests << r;
    return QtFuture::makeReadyFuture(noteCancels);
  }
  QFuture<QString> chooseSaveFile(const QString &title, const QString &suggestedName, const QString &) override {
    Request r = make(Kind::saveFile, {}, {}, {}, {}, {}, {}, {}, {});
    r.box.title = title;
    r.sessions = suggestedName;
    requests << r;
    return QtFuture::makeReadyFuture(nextSavePath);
  }

 private:
  static QFuture<QVariant> done() { return QtFuture::makeReadyFuture(QVariant()); }
};

}  // namespace cvtest
