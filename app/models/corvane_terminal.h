// The program's terminal: the emulator with the clipboard requests of remote programs (OSC 52)
// taken over under a policy, and CSI 3 J dropping the scrollback. Writing the local clipboard on a
// remote program's request is a privilege: a local option, the peer's clipboard permission and,
// while the user has not decided, the window's consent notice decide it.
#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "terminal/terminal_emulator.h"

enum class TerminalClipboardWritePermission { allowed, denied, unconfigured };

// The decision for one request: `option` is "allow-terminal-clipboard-write" ("Y", "N" or empty).
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString &option, bool consentHandlerExists,
                                                                  bool sessionClipboardAllowed);

// Puts the text on the system clipboard; false (and a log line) when that fails.
QFuture<bool> writeTerminalClipboardPlatform(const QString &text);
QFuture<bool> writeTerminalClipboard(const QString &text);

// Writes the text when `mayWrite` still allows it and the writer succeeds, then runs `afterWrite`
// (awaited; its failure reaches the caller after the clipboard was written). True when written.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> mayWrite, QString text,
                                                 std::function<QCoro::Task<>()> afterWrite = {},
                                                 std::function<QFuture<bool>(const QString &)> writer = writeTerminalClipboard);

class CorvaneTerminal : public cv::TerminalEmulator {
 public:
  using PermissionHook = std::function<TerminalClipboardWritePermission()>;
  using TextHook = std::function<void(const QString &)>;
  using ClipboardWriter = std::function<QFuture<bool>(const QString &)>;

  // The longest data parameter (the base64 length of 16 MiB) and the most decoded bytes.
  static constexpr qsizetype kMaxOsc52Data = 22369624;
  static constexpr qsizetype kMaxOsc52Bytes = 16777216;

  CorvaneTerminal(PermissionHook permission, TextHook blocked, TextHook written,
                  ClipboardWriter writer = writeTerminalClipboard);
  ~CorvaneTerminal() override;

  // The handler of OSC sequences the emulator leaves alone: only 52 is taken.
  void handlePrivateOSC(const QString &code, const QStringList &args);
  // CSI 3 J: only the lines on the screen remain; the screen and cursor stay.
  void eraseScrollbackOnly() override;

  // The OSC 52 data as text; nothing (and a log line) when it is too long or not base64 of UTF-8.
  static std::optional<QString> decodeOsc52Data(const QString &data);

 private:
  PermissionHook permission_;
  TextHook blocked_, written_;
  ClipboardWriter writer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
