// Closing a session tab of the current window, through whatever keeps the window's tabs.
#pragma once

#include <QString>
#include <optional>

namespace cv {
class WindowContext;
}

// What a tab window registers in its registry (without a tag) so that shared code can close its
// session tabs. The tab controller implements it.
class SessionTabCloser {
 public:
  virtual ~SessionTabCloser() = default;
  // Closes the tab with the key, or the selected tab when none is given.
  virtual void closeBy(const std::optional<QString> &key) = 0;
  // Port-forward windows keep their tab when a message box is confirmed.
  virtual bool isPortForwardWindow() const { return false; }
};

// Closes the session tab `id` (the selected one when none) of the window; logs when the window has
// no tabs to close.
void closeConnection(cv::WindowContext &ctx, const std::optional<QString> &id = std::nullopt);
// Whether the window is a port-forward window (by its registered tab closer).
bool isPortForwardWindow(cv::WindowContext &ctx);
