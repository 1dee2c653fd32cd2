/*
 * Turns a window's launch arguments into a running window. The entry routine records the
 * arguments, lets a pure decision function classify them, stores the resulting window type in the
 * per-window environment and then starts the matching screen. The main-window path opens the core
 * handle first, then creates the window-wide session object, then registers the theme and language
 * handlers; that last step reads the window type, so the type must be stored before start-up
 * begins. Coroutines that carry on after a suspension check that the window context still exists
 * before touching it.
 */
#include "main_entry.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "log.h"
#include "common/links.h"
#include "common/my_theme.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_position.h"
#include "common/window_routines.h"
#include "desktop/main_window.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "window_startup.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

const QString kMultiWindow = QStringLiteral("multi_window");
const QString kCmArg = QStringLiteral("--cm");
const QString kInstallArg = QStringLiteral("--install");

// The kind of window each sub-window type starts, with the app type its core handle is opened for.
std::optional<std::pair<DesktopType, QString>> subWindowKind(WindowType type) {
  // There is no default label, so a compiler with switch warnings enabled points out a WindowType
  // added without a case. Main and Unknown fall through to the empty result, which means nothing
  // is started.
  switch (type) {
    case WindowType::RemoteDesktop: return std::pair{DesktopType::remote, QStringLiteral("remote")};
    case WindowType::FileTransfer: return std::pair{DesktopType::fileTransfer, QStringLiteral("file transfer")};
    case WindowType::ViewCamera: return std::pair{DesktopType::viewCamera, QStringLiteral("view camera")};
    case WindowType::PortForward: return std::pair{DesktopType::portForward, QStringLiteral("port forward")};
    case WindowType::Terminal: return std::pair{DesktopType::terminal, QStringLiteral("terminal")};
    case WindowType::Main:
    case WindowType::Unknown: break;
  }
  return std::nullopt;
}

void applyThemeEvent(cv::WindowContext &context, const json &event) {
  // An event that names no mode leaves the window's theme as it is.
  const std::optional<QString> mode = themeModeOfEvent(event);
  if (!mode) return;
  cv::log(QStringLiteral("change theme mode: ") + *mode);
  MyTheme::of(context).handleThemeEvent(event);
}


// ---- The start-up of each kind of window ----

QCoro::Task<> startMainWindow(cv::WindowContext &context) {
  // The context can be destroyed while this coroutine is suspended, and the reference would then
  // dangle. The QPointer turns null in that case, so test it after each co_await that is followed
  // by more use of the context.
  QPointer<cv::WindowContext> alive(&context);
  co_await initEnv(context, QStringLiteral("main"));
  if (!alive) co_return;
  installWindowPositionStore(context);
  topLevelOf(context);
  checkUpdate(context);
  co_await buildMainWindow(context, [](cv::WindowContext &sub, const QStringList &args) { corvaneMain(sub, args); });
  if (!alive) co_return;
  co_await mainWindowReady(context);
}

// Not awaited by the entry routine; a failure ends this window's start-up and is logged.
QCoro::Task<> startSubWindow(cv::WindowContext &context, json params, QString appType) {
  // Nobody awaits this task, so an exception leaving it would vanish with the discarded task
  // object. Catching everything here is what gets it into the log.
  try {
    co_await runMultiWindow(context, std::move(params), appType);
  } catch (...) {
    cv::log(QStringLiteral("window start-up failed: ") + errorText(std::current_exception()));
  }
}

}  // namespace

LaunchKind decideLaunchKind(const QStringList &args) {
  LaunchKind launch;
  if (!args.isEmpty() && args.first() == kMultiWindow) {
    launch.kind = LaunchKind::SubWindow;
    bool ok = false;
    // A missing second argument reads as an empty string, which fails the conversion just as "abc"
    // does.
    const int id = args.value(1).toInt(&ok);
    if (!ok) throw std::invalid_argument("the window id is not a number");
    launch.windowId = id;

    launch.params = json::object();
    // An absent or empty third argument means no parameters and leaves the empty object in place.
    const QString text = args.value(2);
    if (!text.isEmpty()) {
      launch.params = parseBoundedJsonOrDiscarded(text.toStdString());
      if (launch.params.is_discarded() || !launch.params.is_object())
        throw std::invalid_argument("the window parameters are not a JSON object");
    }
    // Stays -1 when "type" is absent or not an integer, for example "2" in quotes.
    qint64 type = -1;
    if (auto it = launch.params.find("type"); it != launch.params.end() && it->is_number_integer())
      type = it->get<qint64>();
    // Written after parsing, so the id from the arguments wins: multi_window, 3, {"windowId":9}
    // yields a "windowId" of 3.
    launch.params["windowId"] = id;
    launch.windowType = windowTypeFromIndex(type);
    if (auto kind = subWindowKind(*launch.windowType)) {
      launch.desktopType = kind->first;
      launch.appType = kind->second;
    }
    return launch;
  }
  if (!args.isEmpty() && args.first() == kCmArg) {
    launch.kind = LaunchKind::ConnectionManager;
    launch.desktopType = DesktopType::cm;
    launch.appType = QStringLiteral("cm");
    return launch;
  }
  // Reached only when the first argument matched neither earlier mode, so "--cm --install" still
  // gives the connection manager.
  if (args.contains(kInstallArg)) {
    launch.kind = LaunchKind::Installer;
    launch.appType = QStringLiteral("main");
    return launch;
  }
  launch.kind = LaunchKind::MainWindow;
  launch.desktopType = DesktopType::main;
  launch.appType = QStringLiteral("main");
  return launch;
}

QCoro::Task<> corvaneMain(cv::WindowContext &context, QStringList args) {
  cv::log(QStringLiteral("launch args: ") + launchArgsForLog(args));
  WindowEnv &env = WindowEnv::of(context);
  env.kBootArgs = args;
  // Every kind of window shows its sessions' prompts as overlay dialogs.
  installOverlaySessionPrompts(context);
  const LaunchKind launch = decideLaunchKind(args);

  switch (launch.kind) {
    case LaunchKind::SubWindow:
      env.currentWindowId = launch.windowId;
      context.setWindowId(*launch.windowId);
      if (QWidget *w = context.window()) w->setWindowFlag(Qt::FramelessWindowHint);
      env.currentWindowType = launch.windowType;
      if (launch.desktopType) {
        env.currentDesktopType = launch.desktopType;
        // The task is not awaited, so this routine can return while start-up is still suspended.
        // The parameters and app type are passed by value because `launch` is gone by then.
        startSubWindow(context, launch.params, launch.appType);
      }
      co_return;
    case LaunchKind::ConnectionManager:
      cv::log(QStringLiteral("--cm started"));
      env.currentDesktopType = DesktopType::cm;
      co_await runConnectionManagerScreen(context);
      co_return;
    case LaunchKind::Installer:
      co_await runInstallPage(context);
      co_return;
    case LaunchKind::MainWindow:
      // Must precede startMainWindow: its initEnv step ends in registerWindowEventHandlers, which
      // skips the main window by reading this value.
      env.currentDesktopType = DesktopType::main;
      co_await startMainWindow(context);
      co_return;
  }
}

QCoro::Task<> initEnv(cv::WindowContext &context, QString appType) {
  QPointer<cv::WindowContext> alive(&context);
  co_await PlatformFFI::of(context).init(appType);
  if (!alive) co_return;
  initGlobalFFI(context);
  registerWindowEventHandlers(context);
}

void initGlobalFFI(cv::WindowContext &context) {
  cv::log(QStringLiteral("_globalFFI init"));
  // A standard exception is logged and goes no further, so initEnv still registers the event
  // handlers afterwards.
  try {
    // Registered for the window's whole life: pages reach the window-wide models through it.
    context.registry().put(FFI::create(context), {}, true);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("_globalFFI init failed: ") + QString::fromUtf8(e.what()));
    return;
  }
  cv::log(QStringLiteral("_globalFFI init end"));
}

// {"dark":"light"} gives "light", any other text such as {"dark":"blue"} gives "system", and
// {"dark":true} gives nothing.
std::optional<QString> themeModeOfEvent(const json &event) {
  const auto it = event.is_object() ? event.find("dark") : event.end();
  if (!event.is_object() || it == event.end() || !it->is_string()) return std::nullopt;
  const std::string dark = it->get<std::string>();
  if (dark == "light" || dark == "dark") return QString::fromStdString(dark);
  return QStringLiteral("system");
}

void registerWindowEventHandlers(cv::WindowContext &context) {
  // The main window's settings apply theme and language themselves; the core then tells the others.
  if (WindowEnv::of(context).currentDesktopType == DesktopType::main) return;
  PlatformFFI &ffi = PlatformFFI::of(context);
  QPointer<cv::WindowContext> alive(&context);
  // The handler captures a QPointer because it may run after the window is gone. A lambda
  // coroutine reads captures from the closure object, not from its own frame, so copy `alive` to a
  // local before adding any co_await ahead of its use.
  ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), [alive](json event) -> QCoro::Task<> {
    if (alive) applyThemeEvent(*alive, event);
    co_return;
  });
  ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"), [alive](json) -> QCoro::Task<> {
    if (alive) reloadAllWindows(*alive);
    co_return;
  });
}
