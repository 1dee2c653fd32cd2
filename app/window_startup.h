// Start-up of the windows that are not the main window: the session sub-windows that the main
// window opens, the connection-manager window (its own process, "--cm") and the installer
// ("--install"). Each builds the window's environment, mounts its root view, places the window
// and shows it.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/my_theme.h"
#include "common/window_position.h"
#include "window_context.h"
#include "window_env.h"

class ServerModel;
class ChatModel;


// The options a window's frame gets before it is first shown.
struct WindowOptions {
  std::optional<QSizeF> size;
  bool center = false;
  std::optional<bool> alwaysOnTop;
  bool transparentBackground = true;
  bool skipTaskbar = false;
  bool hiddenTitleBar = true;
};
WindowOptions getHiddenTitleBarWindowOptions(bool isMainWindow = false, std::optional<QSizeF> size = std::nullopt,
                                             bool center = false, std::optional<bool> alwaysOnTop = std::nullopt);
// Applies the options to the process's first window (window 0).
void applyWindowOptions(cv::WindowContext &context, const WindowOptions &options);

// The window's top-level widget; one is made (and deleted with the context) when none is attached.
QWidget *topLevelOf(cv::WindowContext &context);
// The window-control facility of a process whose first window is not the main window (the
// connection manager and the installer): created once, with this window as window 0.
void ensureWindowControl(cv::WindowContext &context);

// Mounts the application view of a non-main window: the root view inside the whole-window refresh
// wrapper, in the given theme mode. `home` builds the root view (again on every rebuild).
void runApp(cv::WindowContext &context, const QString &title, std::function<QWidget *()> home, ThemeMode themeMode);

// The sub-window start-up; `params` carry "windowId". Fails when the core cannot be opened.
QCoro::Task<> runMultiWindow(cv::WindowContext &context, nlohmann::json params, QString appType);

// ---- Connection-manager window ----

// Geometry of the connection-manager window, placed at the top-right corner of the screen.
inline constexpr QSizeF kCmWindowSize{300, 490};
inline constexpr QSizeF kInstallWindowSize{800, 600};

// The connection-manager window's own state.
struct CmWindowState {
  // The window has been through its start-up show or hide; until then requests are ignored.
  bool ready = false;
  // The core's "hide_cm" setting as read at start-up.
  bool hideCm = false;
  // The server model of the window's global session object, once it is connected.
  QPointer<ServerModel> serverModel;
  // The size the window was last given (wider while the chat side page shows): a show places the
  // window by it.
  QSizeF size = kCmWindowSize;
  static CmWindowState &of(cv::WindowContext &context);
};

// The connection manager's frame of `size` against the top-right corner of the screen's `area`;
// a frame wider or taller than the area keeps its left and top edges on the screen.
QRectF cmWindowFrame(const QRect &area, QSizeF size);

QCoro::Task<> runConnectionManagerScreen(cv::WindowContext &context);
QCoro::Task<> showCmWindow(cv::WindowContext &context, bool isStartup = false);
QCoro::Task<> hideCmWindow(cv::WindowContext &context, bool isStartup = false);
// Lets the connection manager's server model show and hide this window and hands it the hide
// setting read at start-up (also when it is read later).
void connectCmServerModel(cv::WindowContext &context, ServerModel &model);
// Puts the window's global chat model into connection-manager mode and lets it show, raise and
// resize this window (300 or 700 by 490, against the screen's top-right corner).
void connectCmChatModel(cv::WindowContext &context, ChatModel &model);

// ---- Installer ----

QCoro::Task<> runInstallPage(cv::WindowContext &context);
