// What the first argument and the environment decide at start-up: the first window's kind, title
// and taskbar button, which launches bypass the one-main-window rule, whether the new window takes
// the foreground, and where the window icon file lies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvrunner::logic {

// The kind of the first window, read from the first process argument by prefix ("--cm", then
// "--install"). The application decides its own kind by exact comparison; this choice only gives
// the title and the taskbar button.
enum class WindowKind { Main, ConnectionManager, Installer };
WindowKind windowKindOf(const std::vector<std::string> &processArgs);
std::u16string windowTitle(std::u16string_view appName, WindowKind kind);
bool showsInTaskbar(WindowKind kind);

// "--install" and "--cm" (whole texts, anywhere) start a new process even when a main window runs.
bool bypassesSingleInstance(const std::vector<std::string> &processArgs);

// The variable with which a parent asks the new window to take the foreground.
inline constexpr const char *kForegroundVariable = "SET_FOREGROUND_WINDOW";
// True when the variable is exactly "1"; only then is it cleared (through `clear`), so processes
// started later from this one do not inherit the request. Any other value is left in place.
bool takeForegroundRequest(const std::function<std::optional<std::string>(const char *name)> &get,
                           const std::function<void(const char *name)> &clear);

// The UI engine's asset folder, relative to the runner's folder.
inline constexpr std::u16string_view kEngineAssetFolder = u"data\\engine_assets";
// The window icon file beside the program at `modulePath` (its full path): the program's folder,
// then the asset folder's "assets\icon.ico". Nothing when the path has no folder part.
std::optional<std::u16string> iconPathFor(std::u16string_view modulePath);

}  // namespace cvrunner::logic
