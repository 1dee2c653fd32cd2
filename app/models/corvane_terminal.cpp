/*
 * Handles requests from remote programs to write the local clipboard. The emulator's private OSC
 * hook leads to handlePrivateOSC, which checks the form, the permission and the selection in that
 * order, decodes the text, and hands it either to blocked_ while consent is open or to writer_.
 * The writer's result then reaches written_ or blocked_. completeTerminalClipboardWrite is a
 * separate path that asks its own `mayWrite` just before writing.
 */
#include "models/corvane_terminal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringDecoder>
#include <qcoro/qcorofuture.h>

#include "log.h"

// The session's permission overrules the option. With an empty option the answer depends on
// whether the user can be asked: unconfigured with a consent handler, denied without. Values other
// than Y or empty deny.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString &option, bool consentHandlerExists,
                                                                  bool sessionClipboardAllowed) {
  if (!sessionClipboardAllowed) return TerminalClipboardWritePermission::denied;
  if (option == QStringLiteral("Y")) return TerminalClipboardWritePermission::allowed;
  if (option.isEmpty())
    return consentHandlerExists ? TerminalClipboardWritePermission::unconfigured : TerminalClipboardWritePermission::denied;
  return TerminalClipboardWritePermission::denied;
}

QFuture<bool> writeTerminalClipboardPlatform(const QString &text) {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    cv::log(QStringLiteral("[Terminal] Failed to write clipboard: no clipboard"));
    return QtFuture::makeReadyFuture(false);
  }
  clipboard->setText(text);
  return QtFuture::makeReadyFuture(true);
}

QFuture<bool> writeTerminalClipboard(const QString &text) { return writeTerminalClipboardPlatform(text); }

// Parameters are taken by value because they must last across the suspension points. An empty
// `mayWrite` refuses the write.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> mayWrite, QString text,
                                                 std::function<QCoro::Task<>()> afterWrite,
                                                 std::function<QFuture<bool>(const QString &)> writer) {
  if (!mayWrite || !mayWrite()) co_return false;
  // A named writer: a temporary made by a conditional inside a co_await expression is destroyed
  // twice by GCC 12.
  std::function<QFuture<bool>(const QString &)> write = writer;
  if (!write) write = writeTerminalClipboard;
  QFuture<bool> pending = write(text);
  const bool written = co_await pending;
  if (!written) co_return false;
  if (afterWrite) co_await afterWrite();
  co_return true;
}

namespace {
void logTerminal(const char *what) { cv::log(QStringLiteral("[CorvaneTerminal] ") + QString::fromLatin1(what)); }
}  // namespace

CorvaneTerminal::CorvaneTerminal(PermissionHook permission, TextHook blocked, TextHook written, ClipboardWriter writer)
    : permission_(std::move(permission)),
      blocked_(std::move(blocked)),
      written_(std::move(written)),
      writer_(writer ? std::move(writer) : ClipboardWriter(writeTerminalClipboard)) {
  onPrivateOSC = [this](const QString &code, const QStringList &args) { handlePrivateOSC(code, args); };
}

CorvaneTerminal::~CorvaneTerminal() { *alive_ = false; }

void CorvaneTerminal::eraseScrollbackOnly() {
  // The main buffer's lines above the screen go; the alternate buffer keeps none anyway.
  TerminalEmulator::eraseScrollbackOnly();
}

std::optional<QString> CorvaneTerminal::decodeOsc52Data(const QString &data) {
  // Checked before decoding to bound the work. 16777216 bytes make 5592406 groups of three, the
  // last one partial, so 5592406 * 4 = 22369624 characters.
  if (data.size() > kMaxOsc52Data) {
    logTerminal("Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  const auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    logTerminal("Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  // The length test above is not enough: 22369624 characters without padding decode to 5592406 * 3
  // = 16777218 bytes, 2 over the limit.
  if (decoded.decoded.size() > kMaxOsc52Bytes) {
    logTerminal("Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Stateless makes a sequence cut off at the end an error instead of keeping it for a next call.
  // The assignment to QString runs the decoding, so hasError must be asked after it.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(decoded.decoded);
  if (utf8.hasError()) {
    logTerminal("Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  return text;
}

void CorvaneTerminal::handlePrivateOSC(const QString &code, const QStringList &args) {
  if (code != QStringLiteral("52")) return;
  if (args.size() != 2) {
    logTerminal("Rejected malformed OSC 52 command");
    return;
  }
  static const QRegularExpression kSelection(QStringLiteral("^[cpqs0-7]*$"));
  const QString &selection = args[0];
  if (!kSelection.match(selection).hasMatch()) {
    logTerminal("Rejected malformed OSC 52 command");
    return;
  }
  // A question mark asks to read the clipboard. It is refused whatever the permission, so this
  // handler sends no local contents back.
  if (args[1] == QStringLiteral("?")) {
    logTerminal("Rejected OSC 52 clipboard query");
    return;
  }
  const TerminalClipboardWritePermission permission =
      permission_ ? permission_() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    logTerminal("Rejected unauthorized OSC 52 write");
    return;
  }
  // An empty selection counts as the clipboard. "p" alone is dropped here, while "pc" goes on and
  // writes the clipboard only.
  if (!selection.isEmpty() && !selection.contains(QLatin1Char('c'))) {
    logTerminal("Ignored unsupported OSC 52 selection");
    return;
  }
  if (selection.contains(QRegularExpression(QStringLiteral("[^c]")))) logTerminal("Ignored unsupported OSC 52 selections");
  const std::optional<QString> text = decodeOsc52Data(args[1]);
  if (!text) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    logTerminal("Blocked OSC 52 write pending consent");
    if (blocked_) blocked_(*text);
    return;
  }
  // The continuation may run after the terminal is gone. alive_ dies with the object, so an
  // expired pointer means `this` must not be touched. If the future is already finished, the
  // continuation runs before then() returns.
  std::weak_ptr<bool> alive = alive_;
  const QString value = *text;
  writer_(value).then([this, alive, value](bool ok) {
    if (alive.expired()) return;
    if (ok) {
      if (written_) written_(value);
    } else {
      logTerminal("OSC 52 clipboard write requires interaction");
      if (blocked_) blocked_(value);
    }
  });
}
