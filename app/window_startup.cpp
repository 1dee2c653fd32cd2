#include "window_startup.h"

#include "models/draggable_positions.h"

#include <algorithm>
#include <optional>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QWidget>
#include <QScreen>
#include <QVBoxLayout>

#include "common/widgets/refresh_wrapper.h"
#include "common/window_position.h"
#include "common/window_routines.h"
#include "log.h"
#include "main_entry.h"
#include "models/chat_model.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/ffi_model.h"
#include "multi_window.h"
#include "sub_window_builders.h"
#include "utils/multi_window_manager.h"
#include "common/connect.h"
#include "utils/uni_links.h"

using nlohmann::json;

namespace {

std::optional<WindowRoot> rootOf(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return WindowRoot::RemoteDesktop;
    case WindowType::FileTransfer: return WindowRoot::FileTransfer;
    case WindowType::ViewCamera: return WindowRoot::ViewCamera;
    case WindowType::PortForward: return WindowRoot::PortForward;
    case WindowType::Terminal: return WindowRoot::Terminal;
    case WindowType::Main:
    case WindowType::Unknown: break;
  }
  return std::nullopt;
}

// The prefix with which each kind of sub-window logs the calls it receives.
QString callLogPrefix(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return QStringLiteral("[Remote Page]");
    case WindowType::ViewCamera: return QStringLiteral("[View Camera Page]");
    case WindowType::FileTransfer: return QStringLiteral("[FileTransfer]");
    case WindowType::PortForward: return QStringLiteral("[Port Forward]");
    case WindowType::Terminal: return QStringLiteral("[Remote Terminal]");
    default: return QStringLiteral("[Window]");
  }
}

// A window whose screen is not built yet still behaves as a sub-window towards the main window:
// it answers that it shows no session, comes to the front for a new one, and its close button
// hides it and tells the main window.
void serveAsPlaceholder(cv::WindowContext &context, WindowType type, int windowId) {
  auto facility = cv::MultiWindow::of(context);
  if (!facility) return;
  QPointer<cv::WindowContext> alive(&context);
  facility->setMethodHandler(windowId, [alive, type, windowId](const QString &method, const QVariant &argument,
                                                               int from) -> QFuture<QVariant> {
    logWindowCall(callLogPrefix(type), method, argument, from);
    if (!alive) return cv::readyReply();
    if (method == QLatin1String("active_session") || method == QLatin1String("active_display_session"))
      return cv::readyReply(false);
    if (method.startsWith(QLatin1String("new_"))) windowOnTop(*alive, windowId);
    else if (method == QLatin1String("rebuild")) reloadCurrentWindow(*alive);
    return cv::readyReply();
  });
  std::weak_ptr<cv::MultiWindow> weak = facility;
  facility->addEventListener(windowId, [alive, weak, windowId](cv::WindowEvent event) {
    auto f = weak.lock();
    if (event != cv::WindowEvent::Close || !f || !alive) return;
    // Already hidden and reported: the program is closing it for good.
    if (QWidget *w = alive->window(); w && !w->isVisible()) return;
    f->hide(windowId);
    CorvaneMultiWindowManager::of(*alive).call(WindowType::Main, QStringLiteral("hide"),
                                               QVariantMap{{QStringLiteral("id"), windowId}});
  });
}

// Tells the core to take the program out of the dock; failures are logged.
void hideDock(cv::WindowContext &context) {
  try {
    PlatformFFI::of(context).bind().mainHideDock();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_hide_dock failed: ") + errorText(e));
  }
}

// Places the connection-manager window at the top-right corner of its screen, by the size it was
// last given (or `size`, which it keeps from then on).
void placeCmWindow(cv::WindowContext &context, std::optional<QSizeF> size = std::nullopt) {
  auto facility = cv::MultiWindow::of(context);
  QWidget *window = context.window();
  if (!facility || !window) return;
  CmWindowState &state = CmWindowState::of(context);
  if (size) state.size = *size;
  QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  facility->setFrame(0, cmWindowFrame(screen->availableGeometry(), state.size));
}

double opacityOf(cv::WindowContext &context) {
  QWidget *window = context.window();
  return window ? window->windowOpacity() : 1.0;
}

}  // namespace

// ---- Seams and shared pieces ----

WindowOptions getHiddenTitleBarWindowOptions(bool isMainWindow, std::optional<QSizeF> size, bool center,
                                             std::optional<bool> alwaysOnTop) {
  Q_UNUSED(isMainWindow);  // no difference on this platform
  WindowOptions options;
  options.size = size;
  options.center = center;
  options.alwaysOnTop = alwaysOnTop;
  return options;
}

void applyWindowOptions(cv::WindowContext &context, const WindowOptions &options) {
  auto facility = cv::MultiWindow::of(context);
  if (!facility) return;
  if (options.hiddenTitleBar) facility->setTitleBarVisible(0, false);
  if (options.size) facility->setSize(*options.size);
  if (options.center) facility->center(0);
  if (options.alwaysOnTop) facility->setAlwaysOnTop(*options.alwaysOnTop);
}

QWidget *topLevelOf(cv::WindowContext &context) {
  if (QWidget *w = context.window()) return w;
  auto *w = new cv::FrameWindow;
  context.attach(w);
  QObject::connect(&context, &QObject::destroyed, w, [w] { delete w; });
  return w;
}

void ensureWindowControl(cv::WindowContext &context) {
  if (cv::MultiWindow::of(context)) return;
  topLevelOf(context);
  auto facility = cv::QtMultiWindow::create();
  facility->attachMainWindow(context);
}

void runApp(cv::WindowContext &context, const QString &title, std::function<QWidget *()> home, ThemeMode themeMode) {
  QWidget *window = topLevelOf(context);
  if (window->windowTitle().isEmpty() && !title.isEmpty()) window->setWindowTitle(title);
  auto *layout = qobject_cast<QVBoxLayout *>(window->layout());
  if (!layout) {
    delete window->layout();
    layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  auto *root = new RefreshWrapper([home = std::move(home)](QWidget *) { return home(); }, window);
  root->setObjectName(QStringLiteral("cvWindowRoot"));
  layout->addWidget(root);
  MyTheme::of(context).apply(themeMode);
}

// ---- Sub-windows ----

QCoro::Task<> runMultiWindow(cv::WindowContext &context, json params, QString appType) {
  QPointer<cv::WindowContext> alive(&context);
  co_await initEnv(context, appType);
  if (!alive) co_return;
  installWindowPositionStore(context);

  const WindowType type = WindowEnv::of(context).currentWindowType.value_or(WindowType::Unknown);
  const std::optional<WindowRoot> root = rootOf(type);
  if (!root) co_return;
  const int windowId = params.value("windowId", context.windowId());
  const QString title = getWindowName(context, type);
  // Session windows open their floating panels where they were left.
  if (type == WindowType::RemoteDesktop || type == WindowType::ViewCamera) DraggablePositions::of(context).load();

  auto facility = cv::MultiWindow::of(context);
  // The window's own pages decide what its close button does.
  if (facility) facility->setPreventClose(windowId, true);

  cv::WindowContext *ctx = &context;
  runApp(context, title, [ctx, r = *root, params, title] { return buildWindowRoot(*ctx, r, params, title); },
         MyTheme::of(context).currentThemeMode());
  // A kind without a screen, or a builder that gave none: the plain page still closes as a
  // sub-window does.
  if (context.window() && context.window()->findChild<QWidget *>(QStringLiteral("cvPlaceholderPage")))
    serveAsPlaceholder(context, type, windowId);

  std::optional<QString> peerId;
  if (auto it = params.find("id"); it != params.end() && it->is_string())
    peerId = QString::fromStdString(it->get<std::string>());
  switch (type) {
    case WindowType::RemoteDesktop:
    case WindowType::ViewCamera: {
      // A window opened for one local screen is placed by its opener.
      if (params.contains("screen_rect")) break;
      std::optional<int> display;
      if (auto it = params.find("display"); it != params.end() && it->is_number_integer()) display = it->get<int>();
      co_await restoreWindowPositionVia(context, type, windowId, peerId, display);
      break;
    }
    default: co_await restoreWindowPositionVia(context, type, windowId); break;
  }
  if (!alive) co_return;

  if (facility) facility->show(windowId);
  else if (QWidget *w = context.window()) w->show();
}

// ---- Connection-manager window ----

QRectF cmWindowFrame(const QRect &area, QSizeF size) {
  const double x = std::max<double>(area.x(), area.x() + area.width() - size.width());
  return QRectF(x, area.y(), size.width(), size.height());
}

CmWindowState &CmWindowState::of(cv::WindowContext &context) {
  auto found = context.registry().find<CmWindowState>();
  if (!found) found = context.registry().put(std::make_shared<CmWindowState>(), {}, true);
  return *found;
}

QCoro::Task<> runConnectionManagerScreen(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  ensureWindowControl(context);
  co_await initEnv(context, QStringLiteral("cm"));
  if (!alive) co_return;

  // The global session object's server model polls the core for this window's clients: it shows,
  // hides and finally closes the window.
  if (auto global = context.registry().find<FFI>(); global && global->serverModel()) {
    connectCmServerModel(context, *global->serverModel());
    connectCmChatModel(context, *global->chatModel());
    // The global session object's dispatcher takes this window's events (clients, chat, voice
    // calls, file log); the page reads the clients the core already holds when it is first shown.
    global->ffiModel()->updateEventListener(global->sessionId, QString());
  }

  cv::WindowContext *ctx = &context;
  const QString name = getWindowName(context);
  runApp(context, QString(), [ctx, name] { return buildWindowRoot(*ctx, WindowRoot::ConnectionManager, json::object(), name); },
         MyTheme::of(context).currentThemeMode());

  // Without the setting the window is neither shown nor hidden: the start-up ends with the failure.
  const QString hideText = co_await PlatformFFI::of(context).bind().cmGetConfig(QStringLiteral("hide_cm"));
  if (!alive) co_return;
  CmWindowState &state = CmWindowState::of(context);
  state.hideCm = hideText == QLatin1String("true");
  if (state.serverModel) state.serverModel->hideCm = state.hideCm;

  if (state.hideCm) co_await hideCmWindow(context, true);
  else co_await showCmWindow(context, true);
  if (!alive) co_return;

  if (auto facility = cv::MultiWindow::of(context)) facility->setResizable(false);
  // Links that reach this process belong to the core.
  listenUniLinks(context, false);
}

QCoro::Task<> showCmWindow(cv::WindowContext &context, bool isStartup) {
  ensureWindowControl(context);
  auto facility = cv::MultiWindow::of(context);
  CmWindowState &state = CmWindowState::of(context);
  if (isStartup) {
    applyWindowOptions(context, getHiddenTitleBarWindowOptions(false, kCmWindowSize, false, true));
    hideDock(context);
    facility->show(0);
    facility->focus(0);
    facility->setOpacity(1);
    placeCmWindow(context, kCmWindowSize);
    state.ready = true;
    co_return;
  }
  // Shown already: the polls ask every half second, and a window the user or the auto-minimise
  // minimised stays so (a new client brings it back through windowOnTop).
  if (!state.ready || opacityOf(context) == 1.0) co_return;
  facility->setOpacity(1);
  facility->focus(0);
#if defined(Q_OS_WIN)
  facility->minimize(0);  // minimised and restored at once, so that it comes to the front
#else
  // An X11 window manager applies a minimise after the restore that follows it, which would leave
  // the window iconified for good: it is only restored.
  QWidget *window = context.window();
  if (window && window->isMinimized()) facility->restore();
#endif
  placeCmWindow(context);
  co_await windowOnTop(context, std::nullopt);
}

QCoro::Task<> hideCmWindow(cv::WindowContext &context, bool isStartup) {
  ensureWindowControl(context);
  auto facility = cv::MultiWindow::of(context);
  CmWindowState &state = CmWindowState::of(context);
  if (isStartup) {
    facility->setOpacity(0);
    applyWindowOptions(context, getHiddenTitleBarWindowOptions(false, kCmWindowSize));
    hideDock(context);
    facility->minimize(0);
    facility->hide(0);
    state.ready = true;
    co_return;
  }
  if (!state.ready || opacityOf(context) == 0.0) co_return;
  facility->setOpacity(0);
  hideDock(context);
  facility->minimize(0);
  facility->hide(0);
}

void connectCmServerModel(cv::WindowContext &context, ServerModel &model) {
  CmWindowState &state = CmWindowState::of(context);
  state.serverModel = &model;
  model.isCmWindow = true;
  model.hideCm = state.hideCm;
  QPointer<cv::WindowContext> alive(&context);
  model.shell.showCmWindow = [alive] {
    if (alive) showCmWindow(*alive);
  };
  model.shell.hideCmWindow = [alive] {
    if (alive) hideCmWindow(*alive);
  };
  // The connection manager is the only window of its process, and by then a hidden one, whose
  // close alone would not end the event loop: closing it ends the process.
  model.shell.closeWindow = [alive] {
    if (!alive) return;
    if (QWidget *w = alive->window()) w->close();
    QCoreApplication::quit();
  };
}

void connectCmChatModel(cv::WindowContext &context, ChatModel &model) {
  QPointer<cv::WindowContext> alive(&context);
  model.cmMode = true;
  model.shell.isCmWindow = [] { return true; };
  model.shell.showCmWindow = [alive]() -> QCoro::Task<> {
    if (alive) co_await showCmWindow(*alive);
  };
  model.shell.windowOnTop = [alive](std::optional<int> windowId) {
    if (alive) windowOnTop(*alive, windowId);
  };
  model.shell.isMinimised = [alive] { return alive && alive->window() && alive->window()->isMinimized(); };
  // Opening or closing the side page widens or narrows the window against the screen's top-right
  // corner.
  model.shell.resizeCmWindow = [alive](QSize size) -> QCoro::Task<> {
    if (!alive) co_return;
    auto facility = cv::MultiWindow::of(*alive);
    if (!facility) co_return;
    // The window keeps a fixed size: free it for the change, then fix the new one.
    const bool resizable = facility->isResizable();
    facility->setResizable(true);
    facility->show(0);
    placeCmWindow(*alive, QSizeF(size));
    facility->setResizable(resizable);
  };
}

// ---- Installer ----

QCoro::Task<> runInstallPage(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  ensureWindowControl(context);
  co_await initEnv(context, QStringLiteral("main"));
  if (!alive) co_return;

  cv::WindowContext *ctx = &context;
  const QString name = getWindowName(context);
  runApp(context, QString(), [ctx, name] { return buildWindowRoot(*ctx, WindowRoot::Installer, json::object(), name); },
         MyTheme::of(context).currentThemeMode());

  applyWindowOptions(context, getHiddenTitleBarWindowOptions(false, kInstallWindowSize, true));
  auto facility = cv::MultiWindow::of(context);
  facility->show(0);
  facility->focus(0);
  facility->setOpacity(1);
  facility->center(0);
}
