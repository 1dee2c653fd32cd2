#include "main_window.h"

#include <QFuture>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "common/connect.h"
#include "common/links.h"
#include "common/my_theme.h"
#include "common/window_routines.h"
#include "window_env.h"
#include "common/option_helpers.h"
#include "models/state_model.h"
#include "common/toast.h"
#include "common/translate.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "log.h"
#include "models/native_model.h"
#include "models/peer_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "utils/multi_window_manager.h"

namespace {

// The Home tab: own ID and password on the left, the connection page on the right.
QWidget *buildHomePage(cv::WindowContext &context) {
  auto *ctx = &context;
  auto translateFn = [ctx](const QString &text) { return translate(*ctx, text); };

  // The lists the ID field suggests from, filled by the core's load events.
  // They are the window's global session object's, which took the load events first.
  const GlobalEventRegistrar registrar = globalEventRegistrar(context);
  const auto global = context.registry().find<FFI>();
  Peers *recent = global ? global->recentPeersModel() : new Peers(kRecentPeerList, {}, &context);
  Peers *lan = global ? global->lanPeersModel() : new Peers(kLanPeerList, {}, &context);
  if (!global) {
    registerPeersEventHandlers(*recent, registrar);
    registerPeersEventHandlers(*lan, registrar);
  }

  ServerModel *server = global ? global->serverModel() : new ServerModel(context, &context);
  // The main window keeps the rendezvous link up and the incoming service running; a failure of
  // either is logged and the window still appears.
  try {
    PlatformFFI::of(context).bind().mainCheckConnectStatus().onFailed([](const QException &e) {
      cv::log(QStringLiteral("main_check_connect_status failed: ") + errorText(e));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_check_connect_status failed: ") + errorText(e));
  }
  server->startService();
  HomePageShell shell;
  shell.translate = translateFn;
  shell.showToast = [ctx](const QString &text) { showToast(*ctx, text); };
  shell.openSettings = [ctx] { DesktopTabPage::onAddSetting(*ctx); };
  shell.openSettingsFirstTab = [ctx] { DesktopTabPage::onAddSetting(*ctx); };
  shell.closeAllSubWindows = [ctx] { CorvaneMultiWindowManager::of(*ctx).closeAllSubWindows(); };
  shell.quit = [] { QCoreApplication::quit(); };
  auto *home = new DesktopHomePage(context, *server, std::move(shell));
  StateGlobal::instance(context).updateUrl.bind(home, [home](const QString &url) { home->setUpdateAddress(url); });

  ConnectionPageHooks hooks;
  hooks.connect = connectionPageConnect(context);
  hooks.translate = translateFn;
  hooks.peerSources.recent = recent;
  hooks.peerSources.lan = lan;
  hooks.registerEventHandler = registrar;
  hooks.unregisterEventHandler = [ctx](const QString &name, const QString &tag) {
    PlatformFFI::of(*ctx).unregisterEventHandler(name, tag);
  };
  home->setRightPane(new ConnectionPage(context, std::move(hooks)));
  return home;
}

// The calls other windows make to the main window.
QFuture<QVariant> handleMainWindowCall(QPointer<cv::WindowContext> context, const QString &method,
                                       const QVariant &argument, int fromWindowId) {
  if (method != QLatin1String("bump_mouse")) logWindowCall(QStringLiteral("[Main]"), method, argument, fromWindowId);
  if (context && method == QLatin1String("connect")) handleConnectCall(*context, argument.toMap());
  return QtFuture::makeReadyFuture(QVariant());
}

}  // namespace

void buildMainWindow(cv::WindowContext &context, SubWindowStart startSubWindow) {
  QWidget *window = context.window();
  if (!window) {
    cv::log(QStringLiteral("main window: no top-level widget to build in"));
    return;
  }
  auto facility = cv::QtMultiWindow::create();
  facility->setWindowStart(std::move(startSubWindow));
  facility->attachMainWindow(context);
  facility->setMethodHandler(0, [ctx = QPointer<cv::WindowContext>(&context)](const QString &method,
                                                                            const QVariant &argument, int from) {
    return handleMainWindowCall(ctx, method, argument, from);
  });

  // The tab bar draws the caption buttons itself.
  const bool visible = window->isVisible();
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  if (visible) window->show();

  auto *layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new DesktopTabPage(context, window, buildHomePage(context)));

  MyTheme &theme = MyTheme::of(context);
  theme.setMainWindow(true);
  theme.apply(theme.getThemeModePreference());

  try {
    if (PlatformFFI::of(context).bind().mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) ==
        QLatin1String("Y"))
      facility->setAlwaysOnTop(true);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + errorText(e));
  }
}

void checkUpdate(cv::WindowContext &context) {
  if (isCustomClient(context)) return;
  QPointer<cv::WindowContext> alive(&context);
  PlatformFFI::of(context).registerEventHandler(
      QStringLiteral("check_software_update_finish"), QStringLiteral("check_software_update_finish"),
      [alive](nlohmann::json event) -> QCoro::Task<> {
        const auto url = event.find("url");
        if (alive && url != event.end() && url->is_string())
          StateGlobal::instance(*alive).updateUrl.set(QString::fromStdString(url->get<std::string>()));
        co_return;
      });
  QTimer::singleShot(1000, &context, [alive] {
    if (!alive) return;
    try {
      PlatformFFI::of(*alive).bind().mainGetSoftwareUpdateUrl().onFailed([](const QException &e) {
        cv::log(QStringLiteral("main_get_software_update_url failed: ") + errorText(e));
      });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("main_get_software_update_url failed: ") + errorText(e));
    }
  });
}

GlobalEventRegistrar globalEventRegistrar(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  return [alive](const QString &name, const QString &tag, GlobalEventHandler handler) {
    if (!alive) return false;
    return PlatformFFI::of(*alive).registerEventHandler(
        name, tag, [handler = std::move(handler)](nlohmann::json event) -> QCoro::Task<> {
          handler(event);
          co_return;
        });
  };
}

bool handleLaunchArguments(cv::WindowContext &context, const QStringList &args) {
  QString prefix;
  try {
    prefix = PlatformFFI::of(context).bind().mainUriPrefixSync();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_uri_prefix_sync failed: ") + errorText(e));
  }
  return handleUriLink(managerLinkTarget(context), prefix, args);
}

QCoro::Task<> mainWindowReady(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  // Links that start the program arrive as its arguments here; there is no separate start-up link.
  cv::log(QStringLiteral("handled by uni links: false"));
  const bool handled = handleLaunchArguments(context, WindowEnv::of(context).kBootArgs);
  auto facility = cv::MultiWindow::of(context);
  QWidget *window = context.window();
  if (!facility || !window) co_return;
  if (handled) {
    window->hide();
  } else {
    window->show();
    window->raise();
    window->activateWindow();
    co_await CorvaneMultiWindowManager::of(context).registerActiveWindow(0);
    if (!alive) co_return;
  }
  facility->setOpacity(1);
  window->setWindowTitle(getWindowName(context));
  bool incomingOnly = false;
  try {
    incomingOnly = PlatformFFI::of(context).bind().isIncomingOnly();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + errorText(e));
  }
  if (!incomingOnly) facility->setResizable(true);
}
