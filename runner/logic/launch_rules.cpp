#include "launch_rules.h"

#include <algorithm>

namespace cvrunner::logic {

WindowKind windowKindOf(const std::vector<std::string> &processArgs) {
  if (processArgs.empty()) return WindowKind::Main;
  const std::string &first = processArgs.front();
  if (first.starts_with("--cm")) return WindowKind::ConnectionManager;
  if (first.starts_with("--install")) return WindowKind::Installer;
  return WindowKind::Main;
}

std::u16string windowTitle(std::u16string_view appName, WindowKind kind) {
  std::u16string title(appName);
  switch (kind) {
    case WindowKind::ConnectionManager: return title + u" - Connection Manager";
    case WindowKind::Installer: return title + u" - Install";
    case WindowKind::Main: break;
  }
  return title;
}

bool showsInTaskbar(WindowKind kind) {
#if defined(_WIN32)
  return kind != WindowKind::ConnectionManager;
#else
  // A Linux desktop offers no way back to a minimised window without a taskbar entry, and the
  // connection manager minimises itself once a client is in: the local user must still be able to
  // see who is connected and disconnect them.
  (void)kind;
  return true;
#endif
}

bool bypassesSingleInstance(const std::vector<std::string> &processArgs) {
  return std::any_of(processArgs.begin(), processArgs.end(),
                     [](const std::string &a) { return a == "--install" || a == "--cm"; });
}

bool takeForegroundRequest(const std::function<std::optional<std::string>(const char *name)> &get,
                           const std::function<void(const char *name)> &clear) {
  if (get(kForegroundVariable) != std::optional<std::string>("1")) return false;
  clear(kForegroundVariable);
  return true;
}

std::optional<std::u16string> iconPathFor(std::u16string_view modulePath) {
  const size_t cut = modulePath.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos) return std::nullopt;
  std::u16string path(modulePath.substr(0, cut + 1));
  path += kEngineAssetFolder;
  path += u"\\assets\\icon.ico";
  return path;
}

}  // namespace cvrunner::logic
