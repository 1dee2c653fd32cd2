// Clipboard shortcuts of a terminal view: the shortcut map (the emulator's, without Ctrl+Shift+C,
// which reaches the remote program like any other key), a Ctrl+C that copies while text is
// selected, and the right button's copy-or-paste.
#pragma once

#include <QKeyEvent>
#include <functional>
#include <qcoro/qcorotask.h>

#include "terminal/terminal_view.h"

cv::TerminalShortcutMap platformTerminalShortcuts();

// The key handler a view asks first: Ctrl+C (no Shift, Alt or Meta) with a selection copies it on
// key-down (repeats are swallowed too) and goes no further; any other key is left to `fallback`,
// else to the emulator.
std::function<cv::TerminalKeyResult(QKeyEvent *)> terminalCopyHandler(
    cv::TerminalEmulator *terminal, cv::TerminalController *controller,
    std::function<cv::TerminalKeyResult(QKeyEvent *)> fallback = {});

// The right button went down: with a selection its text is copied and the selection cleared;
// without one the clipboard's text (if any) is pasted.
QCoro::Task<> terminalSecondaryTap(cv::TerminalEmulator *terminal, cv::TerminalController *controller);
