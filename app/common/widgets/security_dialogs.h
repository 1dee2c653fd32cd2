// The dialogs of the settings' Security tab that edit this computer's identity and who may reach
// it: "Change ID", the IP and ID whitelists, "Set PIN" and the PIN check before a locked tab.
// Each shows on the window's global dialog manager; without one it logs and shows nothing.
#pragma once

#include <QString>
#include <functional>

namespace cv {
class WindowContext;
}

// Asks the core for a new ID (checked against the ID rules first) and waits for its verdict.
void changeIdDialog(cv::WindowContext &ctx);
// The whitelist editors; `onChanged` runs after every change they store.
void changeWhiteList(cv::WindowContext &ctx, std::function<void()> onChanged);
void changeIdWhiteList(cv::WindowContext &ctx, std::function<void()> onChanged);
// "Set PIN": both hidden fields start with `currentPin` (empty when none is set); OK stores what
// they hold, so emptied fields remove the PIN. `onChanged` runs after the core accepted it.
void changeUnlockPinDialog(cv::WindowContext &ctx, const QString &currentPin, std::function<void()> onChanged);
// Asks for the PIN and runs `onUnlock` once the typed one matches `pin`; every wrong try makes the
// next one wait longer. The tries count for the whole process and are kept in the local store
// ("unlock-pin-tries"), so a dialog opened again, in any window or after a restart, waits too.
void checkUnlockPinDialog(cv::WindowContext &ctx, const QString &pin, std::function<void()> onUnlock);
// Forgets the tries counted in memory, as a new process starts: the next check reads them from the
// local store again. For tests.
void forgetUnlockPinTriesInMemory();
