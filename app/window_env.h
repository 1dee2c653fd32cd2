// The kind of window this context serves, as the entry routine decided it from the launch
// arguments. One set per window context; nothing here is process-wide.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "window_context.h"

// The kind of a sub-window; the index is the `type` of a sub-window's parameters.
enum class WindowType { Main = 0, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };
// The kind of the running window.
enum class DesktopType { main, remote, fileTransfer, viewCamera, portForward, terminal, cm };

// "WindowType.<name>" and "DesktopType.<name>".
QString toString(WindowType type);
QString toString(DesktopType type);
// The value's bare name ("RemoteDesktop"), used in keys and messages between windows.
QString nameOf(WindowType type);
// 0 to 5 give Main to Terminal, anything else Unknown.
WindowType windowTypeFromIndex(qint64 index);

struct WindowEnv {
  // The launch arguments as received.
  QStringList kBootArgs;
  // Sub-windows only.
  std::optional<int> currentWindowId;
  std::optional<WindowType> currentWindowType;
  // Unset in the installer window.
  std::optional<DesktopType> currentDesktopType;

  // The context's own set, created on first use.
  static WindowEnv &of(cv::WindowContext &context);
};
