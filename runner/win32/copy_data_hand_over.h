// The Win32 transport of a later launch's arguments to the running main window: one WM_COPYDATA
// message marked with logic::kHandOverTag whose data is the encoded argument list
// (runner/logic/hand_over.h). Neither side prints or logs the arguments.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace cvrunner::win32 {

// Sends the arguments to `target` and waits at most `timeoutMs` for it to take them. True when
// the window answered that it took them; false when the list is too long or not UTF-8, or the
// window refused, hung or is gone.
bool sendHandOver(HWND target, const std::vector<std::string> &args, UINT timeoutMs = 5000);

// The arguments a WM_COPYDATA message (its lParam) carries; nothing for a message of another tag,
// or a payload that is empty, oversize or malformed.
std::optional<std::vector<std::string>> receiveHandOver(LPARAM copyData);

}  // namespace cvrunner::win32
