// The application's entry routine: every top-level window starts here with its launch arguments,
// decides which kind of window it serves and starts that kind.
#pragma once

#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>

#include "window_context.h"
#include "window_env.h"

// What the launch arguments ask of this window.
struct LaunchKind {
  enum Kind { SubWindow, ConnectionManager, Installer, MainWindow };
  Kind kind = MainWindow;
  // Sub-windows: the window id, the kind of sub-window and its parameters (with "windowId").
  std::optional<int> windowId;
  std::optional<WindowType> windowType;
  nlohmann::json params;
  // The kind of the running window; unset for the installer.
  std::optional<DesktopType> desktopType;
  // The app type handed to the window's start-up; empty when nothing is started.
  QString appType;
};

// Decides the kind of window from the launch arguments. "multi_window" and "--cm" count only as
// the first argument, "--install" anywhere; all compare the whole text. Throws
// std::invalid_argument for a sub-window whose id is not a number or whose parameters are not a
// JSON object.
LaunchKind decideLaunchKind(const QStringList &args);

// The entry routine. Records the window's values in the context, then starts the window. For the
// main, connection-manager and installer windows the returned task ends when the window has been
// set up and fails when the core library cannot be opened; sub-windows are started without waiting.
QCoro::Task<> corvaneMain(cv::WindowContext &context, QStringList args);

// The window's environment: the core handle, the global session object and the window's own
// global-event handlers. Fails when the core library cannot be opened.
QCoro::Task<> initEnv(cv::WindowContext &context, QString appType);

// Creates the window's global session object and registers it for the window's whole life.
void initGlobalFFI(cv::WindowContext &context);

// Registers the "theme" and "language" handlers in every window but the main window.
void registerWindowEventHandlers(cv::WindowContext &context);

// The theme mode a "theme" event asks for ("light", "dark" or "system"), or nothing when the event
// carries no `dark` text.
std::optional<QString> themeModeOfEvent(const nlohmann::json &event);
