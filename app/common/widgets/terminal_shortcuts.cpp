/*
 * Decides what copy and paste do in a terminal view. The shortcut map gives up one combination,
 * the key handler claims Ctrl+C while text is selected, and the secondary tap copies or pastes
 * depending on the selection. The key handler keeps the raw terminal and controller pointers, so
 * both must live as long as it is installed.
 */
#include "common/widgets/terminal_shortcuts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "models/corvane_terminal.h"

cv::TerminalShortcutMap platformTerminalShortcuts() {
  cv::TerminalShortcutMap out;
  for (const auto &entry : cv::defaultTerminalShortcuts()) {
    const QKeyCombination keys = entry.first;
    const Qt::KeyboardModifiers mods = keys.keyboardModifiers();
    // Meta is not looked at, so an entry that adds it to Ctrl+Shift+C is dropped too, while one
    // with Alt stays.
    if (keys.key() == Qt::Key_C && (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier) && !(mods & Qt::AltModifier))
      continue;
    out.push_back(entry);
  }
  return out;
}

std::function<cv::TerminalKeyResult(QKeyEvent *)> terminalCopyHandler(
    cv::TerminalEmulator *terminal, cv::TerminalController *controller,
    std::function<cv::TerminalKeyResult(QKeyEvent *)> fallback) {
  return [terminal, controller, fallback = std::move(fallback)](QKeyEvent *event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool copyKey = event->type() == QEvent::KeyPress && event->key() == Qt::Key_C &&
                         (mods & Qt::ControlModifier) && !(mods & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier));
    if (copyKey && controller->hasSelection()) {
      // The selection is kept after the copy, so Ctrl+C goes on copying until something clears it.
      // Repeats return handled without writing the clipboard again; otherwise a held key would
      // reach the program.
      if (!event->isAutoRepeat()) writeTerminalClipboardPlatform(controller->selectedText(*terminal));
      return cv::TerminalKeyResult::handled;
    }
    if (fallback) return fallback(event);
    return cv::TerminalKeyResult::ignored;
  };
}

QCoro::Task<> terminalSecondaryTap(cv::TerminalEmulator *terminal, cv::TerminalController *controller) {
  QPointer<cv::TerminalController> alive(controller);
  if (controller->hasSelection()) {
    // The text has to be read before the selection is cleared, and clearing comes before the await
    // so that the controller is not touched after it.
    const QString text = controller->selectedText(*terminal);
    controller->clearSelection();
    co_await writeTerminalClipboardPlatform(text);
    co_return;
  }
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty() && alive) terminal->paste(text);
}
