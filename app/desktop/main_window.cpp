#include "main_window.h"

#include <QApplication>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPromise>
#include <QCoroFuture>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "common/colors.h"
#include "common/connect.h"
#include "desktop/widgets/peer_card_menus.h"
#include "desktop/widgets/peer_tab_page.h"
#include "common/links.h"
#include "common/my_theme.h"
#include "common/window_routines.h"
#include "window_env.h"
#include "common/option_helpers.h"
#include "common/state_model.h"
#include "common/toast.h"
#include "common/translate.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "common/widgets/login.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/security_dialogs.h"
#include "common/widgets/server_settings_dialog.h"
#include "common/widgets/shared_views.h"
#include "common/widgets/two_factor_dialogs.h"
#include "desktop/widgets/meeting_dialogs.h"
#include "log.h"
#include "models/native_model.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "multi_window.h"
#include "utils/multi_window_manager.h"
#include "utils/platform_channel.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/widgets/set_password_dialog.h"
#include "common/widgets/update_download_dialogs.h"
#include "models/update_download_controller.h"
#include "common/window_position.h"
#include "common/widgets/window_border.h"
#include "utils/json_limits.h"

namespace {

// What the main window keeps across rebuilds of its views: the suggestion lists of the ID field
// and the controlled side's model.
struct MainWindowModels {
  QPointer<Peers> recent;
  QPointer<Peers> lan;
  QPointer<ServerModel> server;
  // Counts the builds of the view tree. A rebuild makes the new views before the old ones are gone,
  // so a view drops what it registered only while it is still the latest.
  std::shared_ptr<int> viewGeneration = std::make_shared<int>(0);
};

MainWindowModels createMainWindowModels(cv::WindowContext &context) {
  MainWindowModels models;
  // The lists the ID field suggests from, filled by the core's load events.
  // They are the window's global session object's, which took the load events first.
  const GlobalEventRegistrar registrar = globalEventRegistrar(context);
  const auto global = context.registry().find<FFI>();
  models.recent = global ? global->recentPeersModel() : new Peers(kRecentPeerList, {}, &context);
  models.lan = global ? global->lanPeersModel() : new Peers(kLanPeerList, {}, &context);
  if (!global) {
    registerPeersEventHandlers(*models.recent, registrar);
    registerPeersEventHandlers(*models.lan, registrar);
  }

  models.server = global ? global->serverModel() : new ServerModel(context, &context);
  // The main window keeps the rendezvous link up and the incoming service running; a failure of
  // either is logged and the window still appears.
  try {
    PlatformFFI::of(context).bind().mainCheckConnectStatus().onFailed([](const QException &e) {
      cv::log(QStringLiteral("main_check_connect_status failed: ") + errorText(e));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_check_connect_status failed: ") + errorText(e));
  }
  models.server->startService();
  return models;
}

// The Home tab: own ID and password on the left, the connection page on the right.
QWidget *buildHomePage(cv::WindowContext &context, const MainWindowModels &models, QWidget *parent) {
  if (!models.server || !models.recent || !models.lan) return nullptr;
  auto *ctx = &context;
  auto translateFn = [ctx](const QString &text) { return translate(*ctx, text); };
  HomePageShell shell;
  shell.translate = translateFn;
  shell.showToast = [ctx](const QString &text) { showToast(*ctx, text); };
  shell.openSettings = [ctx] { DesktopTabPage::onAddSetting(*ctx); };
  shell.openSettingsFirstTab = [ctx] {
    const QList<SettingsTabKey> keys = DesktopSettingPage::tabKeys(*ctx);
    if (!keys.isEmpty()) DesktopSettingPage::switch2page(*ctx, keys.first());
  };
  shell.closeAllSubWindows = [ctx] { return CorvaneMultiWindowManager::of(*ctx).closeAllSubWindows(); };
  shell.changePassword = [ctx] { setPasswordDialog(*ctx); };
  shell.meetingEntry = [ctx](QWidget *parent) -> QWidget * { return buildMeetingEntry(*ctx, parent); };
  shell.quit = [] { QCoreApplication::quit(); };
  // The dialogs the settings page opens.
  SettingsHooks settingsHooks;
  settingsHooks.loginDialog = [](cv::WindowContext &c) {
    return loginDialog(c).then([](std::optional<bool> signedIn) { return signedIn.value_or(false); });
  };
  settingsHooks.logOutConfirmDialog = [](cv::WindowContext &c) { logOutConfirmDialog(c); };
  settingsHooks.setPasswordDialog = [](cv::WindowContext &c) { setPasswordDialog(c); };
  settingsHooks.checkUnlockPinDialog = checkUnlockPinDialog;
  settingsHooks.changeUnlockPinDialog = changeUnlockPinDialog;
  settingsHooks.showServerSettings = [](cv::WindowContext &c, std::function<void()> refresh) {
    if (OverlayDialogManager *manager = windowDialogManager(c)) showServerSettings(*manager, std::move(refresh));
  };
  settingsHooks.changeIdDialog = changeIdDialog;
  settingsHooks.changeWhiteList = changeWhiteList;
  settingsHooks.changeIdWhiteList = changeIdWhiteList;
  settingsHooks.change2fa = change2fa;
  settingsHooks.changeBot = changeBot;
  settingsHooks.manageTrustedDeviceDialog = manageTrustedDeviceDialog;
  SettingsHooks::install(context, std::move(settingsHooks));
  // The update card's "Update": the download with its dialogs, owned by the page it serves.
  auto updates = std::make_shared<QPointer<UpdateDownloadController>>();
  shell.handleUpdate = [updates](const QString &address) {
    if (*updates) (*updates)->handleUpdate(address);
  };
  auto *home = new DesktopHomePage(context, *models.server, std::move(shell), parent);
  *updates = new UpdateDownloadController(context, makeOverlayUpdateDownloadView(context), home);
  StateGlobal::instance(context).updateUrl.bind(home, [home](const QString &url) { home->setUpdateAddress(url); });

  ConnectionPageHooks hooks;
  hooks.connect = connectionPageConnect(context);
  hooks.translate = translateFn;
  hooks.peerSources.recent = models.recent;
  hooks.peerSources.lan = models.lan;
  if (const auto global = context.registry().find<FFI>()) {
    QPointer<GroupModel> group(global->groupModel());
    QPointer<AbModel> ab(global->abModel());
    hooks.peerSources.groupPeers = [group] { return group ? group->peers->value() : QList<Peer>(); };
    hooks.peerSources.addressBookPeers = [ab] { return ab ? ab->allPeers() : QList<Peer>(); };
    hooks.tagColor = [ab](const QString &tag) {
      return ab ? QColor::fromRgba(QRgb(quint32(ab->getCurrentAbTagColor(tag)))) : str2color(tag);
    };
    hooks.addPeerUpdateListener = [group, ab](const QString &tag, std::function<void()> listener) {
      if (group) group->addPeerUpdateListener(tag, listener);
      if (ab) ab->addPeerUpdateListener(tag, std::move(listener));
    };
  }
  const int generation = ++*models.viewGeneration;
  QPointer<cv::WindowContext> alive(ctx);
  hooks.registerEventHandler = [alive](const QString &name, const QString &tag, GlobalEventHandler handler) {
    if (!alive) return false;
    // The latest view's handler takes the place of its predecessor's.
    return PlatformFFI::of(*alive).registerEventHandler(
        name, tag,
        [handler = std::move(handler)](nlohmann::json event) -> QCoro::Task<> {
          handler(event);
          co_return;
        },
        true);
  };
  hooks.unregisterEventHandler = [alive, generation, current = models.viewGeneration](const QString &name,
                                                                                      const QString &tag) {
    if (alive && *current == generation) PlatformFFI::of(*alive).unregisterEventHandler(name, tag);
  };
  if (hooks.addPeerUpdateListener) {
    QPointer<GroupModel> group(context.registry().find<FFI>()->groupModel());
    QPointer<AbModel> ab(context.registry().find<FFI>()->abModel());
    hooks.removePeerUpdateListener = [group, ab, generation, current = models.viewGeneration](const QString &tag) {
      if (*current != generation) return;
      if (group) group->removePeerUpdateListener(tag);
      if (ab) ab->removePeerUpdateListener(tag);
    };
  }
  // An incoming-only build's home page has no right pane: no connection page is made for it.
  if (QWidget *host = home->rightPaneHost()) {
    if (context.registry().find<FFI>())
      hooks.peerPanel = [ctx](QWidget *parent) { return new PeerTabPage(*ctx, peerCardHooks(), parent); };
    home->setRightPane(new ConnectionPage(context, std::move(hooks), host));
  }
  return home;
}

// The main window's view tree: the tab page with Home, under the left-Shift listener and the
// border lines of Windows 10. Each part is made in its place, inside `parent`.
QWidget *buildMainWindowView(cv::WindowContext &context, const MainWindowModels &models, QWidget *parent) {
  auto *page = new DesktopTabPage(context, parent, [&context, &models](QWidget *host) {
    return buildHomePage(context, models, host);
  });
  new LeftShiftListener(page, globalShiftSink(context));
  return workaroundWindowBorder(context, page, true);
}

// A (window id, peer id, session id, kind name) text of "move_tab_to_new_window".
struct MoveTabRequest {
  int windowId = 0;
  QString peerId;
  QString sessionId;
  WindowType type = WindowType::Unknown;
};

std::optional<MoveTabRequest> parseMoveTab(const QString &argument) {
  const QStringList parts = argument.split(QLatin1Char(','));
  MoveTabRequest request;
  bool ok = false;
  // Both parts are looked up before giving up, so one bad request names every fault it has.
  request.windowId = parts.value(0).toInt(&ok);
  if (!ok) cv::log(QStringLiteral("Failed to parse window id '") + argument + QStringLiteral("': not a number"));
  std::optional<WindowType> type;
  if (parts.size() > 3) {
    const QString typeName = parts.at(3);
    for (int i = 0; i <= indexOf(WindowType::Unknown); ++i)
      if (nameOf(windowTypeFromIndex(i)) == typeName) type = windowTypeFromIndex(i);
  }
  if (!type) {
    const QString error = parts.size() > 3 ? QStringLiteral("no window kind named '") + parts.at(3) + QStringLiteral("'")
                                           : QStringLiteral("no window kind given");
    cv::log(QStringLiteral("Failed to parse window type '") + argument + QStringLiteral("': ") + error);
  }
  if (!ok || !type) return std::nullopt;
  request.type = *type;
  request.peerId = parts.value(1);
  request.sessionId = parts.value(2);
  return request;
}

// A map argument, or a JSON object sent as text.
QVariantMap mapArgument(const QVariant &argument) {
  if (argument.typeId() == QMetaType::QVariantMap) return argument.toMap();
  const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8());
  return doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
}

int idOf(const QVariant &argument) { return mapArgument(argument).value(QStringLiteral("id"), -1).toInt(); }

}  // namespace

QCoro::Task<> buildMainWindow(cv::WindowContext &context, SubWindowStart startSubWindow) {
  QPointer<QWidget> window = context.window();
  if (!window) {
    cv::log(QStringLiteral("main window: no top-level widget to build in"));
    co_return;
  }
  auto facility = cv::QtMultiWindow::create();
  facility->setWindowStart(std::move(startSubWindow));
  facility->attachMainWindow(context);
  installMainWindowCallHandler(context);
  // The exit rule: once no window is shown any more, everything closes.
  cv::WindowContext *ctx = &context;
  CorvaneMultiWindowManager::of(context).activeWindowListeners.append([ctx] { return onActiveWindowChanged(*ctx); });

  // The tab bar draws the caption buttons itself.
  const bool visible = window->isVisible();
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  if (visible) window->show();

  const MainWindowModels models = createMainWindowModels(context);
  // The theme before the views: each widget is then polished once, as it is made, with the
  // style and sheet in force, instead of once more when a new application style replaces the old.
  MyTheme &theme = MyTheme::of(context);
  theme.setMainWindow(true);
  theme.apply(theme.getThemeModePreference());
  // The views read the account lists: both caches are in before they are made (the refresh that
  // pulls the lists again runs on meanwhile).
  QPointer<cv::WindowContext> alive(&context);
  try {
    co_await startAccount(context);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("account start-up: ") + errorText(e));
  }
  if (!alive || !window) co_return;

  auto *layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The whole view tree can be built again (language changes, "rebuild" from another window).
  auto *root =
      new RefreshWrapper([ctx, models](QWidget *parent) { return buildMainWindowView(*ctx, models, parent); }, window);
  root->setObjectName(QStringLiteral("cvWindowRoot"));
  layout->addWidget(root);

  try {
    if (PlatformFFI::of(context).bind().mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) ==
        QLatin1String("Y"))
      facility->setAlwaysOnTop(true);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + errorText(e));
  }
}

QCoro::Task<> startAccount(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  QPointer<UserModel> user;
  QPointer<GroupModel> group;
  QPointer<AbModel> ab;
  {
    // Not held across the waits: the window may close meanwhile.
    const auto global = context.registry().find<FFI>();
    if (!global) co_return;
    user = global->userModel();
    group = global->groupModel();
    ab = global->abModel();
  }
  // Both caches first, read together; then the refresh, which pulls the lists again.
  auto abLoad = ab->loadCache();
  if (group) co_await group->loadCache();
  co_await std::move(abLoad);
  if (alive && user) spawnLogged(user->refreshCurrentUser(), QStringLiteral("refreshCurrentUser"));
}

NetworkErrorSource accountNetworkErrorSource(cv::WindowContext &context) {
  NetworkErrorSource source;
  const auto global = context.registry().find<FFI>();
  if (!global) return source;
  QPointer<UserModel> user(global->userModel());
  source.isErrorResponse = user->isServerError;
  source.networkError = user->networkError;
  source.refreshCurrentUser = [user] {
    if (user) spawnLogged(user->refreshCurrentUser(), QStringLiteral("refreshCurrentUser"));
  };
  return source;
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

namespace {
// Lays out what is due at the window's first paint (answers that changed texts): the paint of an
// expose does not wait for the layouts' posted requests, and a scroll area's inner column is laid
// out by a request of its own, not with the window.
class FirstExposeLayout : public QObject {
 public:
  explicit FirstExposeLayout(QWindow *window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Expose) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }
};
}  // namespace

QCoro::Task<> mainWindowReady(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  co_await restoreWindowPositionVia(context, WindowType::Main, 0);
  if (!alive) co_return;
  // Links that start the program arrive as its arguments here; there is no separate start-up link.
  cv::log(QStringLiteral("handled by uni links: false"));
  const bool handled = handleLaunchArguments(context, WindowEnv::of(context).kBootArgs);
  auto facility = cv::MultiWindow::of(context);
  QPointer<QWidget> window = context.window();
  if (!facility || !window) co_return;
  if (handled) {
    window->hide();
  } else {
    // The left column is first drawn as it stays: the preset-password answer (a spinner row until
    // then) is in, unless the core takes longer than a blink for it.
    co_await presetPasswordWarningsAnswered(window, std::chrono::milliseconds(100));
    if (!alive || !window) co_return;
    facility->show(0);  // as any window of the facility: its buffer made ready, its map watched
    // The window system tells of the exposure later: the layouts due by then are done before the
    // first paint.
    if (QWindow *handle = window->windowHandle()) new FirstExposeLayout(handle);
    window->raise();
    window->activateWindow();
    co_await CorvaneMultiWindowManager::of(context).registerActiveWindow(0);
    if (!alive || !window) co_return;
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

QCoro::Task<QVariant> handleMainWindowCall(cv::WindowContext &context, QString method, QVariant argument,
                                          int fromWindowId) {
  if (method != QLatin1String("bump_mouse")) logWindowCall(QStringLiteral("[Main]"), method, argument, fromWindowId);
  QPointer<cv::WindowContext> alive(&context);
  auto &manager = CorvaneMultiWindowManager::of(context);
  if (method == QLatin1String("show")) {
    co_await manager.registerActiveWindow(idOf(argument));
  } else if (method == QLatin1String("hide")) {
    co_await manager.unregisterActiveWindow(idOf(argument));
  } else if (method == QLatin1String("main_window_on_top")) {
    co_await windowOnTop(context, std::nullopt);
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(context);
  } else if (method == QLatin1String("refresh_current_user")) {
    if (const auto global = context.registry().find<FFI>()) spawnLogged(global->userModel()->refreshCurrentUser(), method);
  } else if (method == QLatin1String("get_screen_list")) {
    co_return QVariant(QString::fromStdString(screenListJson().dump()));
  } else if (method == QLatin1String("bump_mouse")) {
    const QVariantMap delta = mapArgument(argument);
    const bool moved = co_await CvPlatformChannel::of(context).bumpMouse(delta.value(QStringLiteral("dx")).toInt(),
                                                                        delta.value(QStringLiteral("dy")).toInt());
    co_return QVariant(moved);
  } else if (method == QLatin1String("move_tab_to_new_window")) {
    if (auto request = parseMoveTab(argument.toString()))
      co_await manager.moveTabToNewWindow(request->windowId, request->peerId, request->sessionId, request->type);
  } else if (method == QLatin1String("open_monitor_session")) {
    const nlohmann::json j = parseBoundedJsonOrDiscarded(argument.toString().toStdString());
    const auto intAt = [&j](const char *key) -> std::optional<int> {
      const auto it = j.is_object() ? j.find(key) : j.end();
      if (!j.is_object() || it == j.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<int>();
    };
    const auto peer = j.is_object() ? j.find("peer_id") : j.end();
    if (!intAt("window_id") || !intAt("display") || !intAt("display_count") || !intAt("window_type") ||
        !j.is_object() || peer == j.end() || !peer->is_string()) {
      cv::log(QStringLiteral("Failed to parse open_monitor_session arguments"));
      co_return QVariant();
    }
    co_await manager.openMonitorSession(*intAt("window_id"), QString::fromStdString(peer->get<std::string>()),
                                        *intAt("display"), *intAt("display_count"), parseParamScreenRect(j),
                                        *intAt("window_type"));
  } else if (method == QLatin1String("remote_window_coords")) {
    bool ok = false;
    const int caller = argument.toString().toInt(&ok);
    if (!ok) co_return QVariant();
    const QStringList coords = co_await manager.getOtherRemoteWindowCoords(caller);
    nlohmann::json list = nlohmann::json::array();
    for (const QString &c : coords) list.push_back(c.toStdString());
    co_return QVariant(QString::fromStdString(list.dump()));
  } else if (method == QLatin1String("connect")) {
    co_await handleConnectCall(context, argument.toMap());
  } else {
    cv::log(QStringLiteral("[Main] no handler for ") + method);
  }
  co_return QVariant();
}

void installMainWindowCallHandler(cv::WindowContext &context) {
  auto facility = cv::MultiWindow::of(context);
  if (!facility) return;
  facility->setMethodHandler(0, [ctx = QPointer<cv::WindowContext>(&context)](const QString &method,
                                                                            const QVariant &argument, int from) {
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> future = promise->future();
    if (!ctx) {
      promise->addResult(QVariant());
      promise->finish();
      return future;
    }
    [](QCoro::Task<QVariant> call, std::shared_ptr<QPromise<QVariant>> p) -> QCoro::Task<> {
      try {
        p->addResult(co_await std::move(call));
      } catch (...) {
        p->setException(std::current_exception());
      }
      p->finish();
    }(handleMainWindowCall(*ctx, method, argument, from), promise);
    return future;
  });
}

LeftShiftListener::LeftShiftListener(QWidget *root, std::function<void(bool)> onShift)
    : QObject(root), root_(root), onShift_(std::move(onShift)) {
  qApp->installEventFilter(this);
}

bool LeftShiftListener::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto *widget = qobject_cast<QWidget *>(watched);
  if (!root_ || !widget || (widget != root_ && !root_->isAncestorOf(widget))) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  if (key->isAutoRepeat() || !isLeftShiftKey(key->key(), key->nativeScanCode(), key->nativeVirtualKey())) return false;
  const bool down = event->type() == QEvent::KeyPress;
  if (down == down_) return false;
  down_ = down;
  if (onShift_) onShift_(down);
  return false;
}

std::function<void(bool)> globalShiftSink(cv::WindowContext &context) {
  // The peer panel's range selection reads the Shift state from the global session object's tabs.
  const auto global = context.registry().find<FFI>();
  if (!global || !global->peerTabModel()) return {};
  QPointer<PeerTabModel> tabs = global->peerTabModel();
  return [tabs](bool down) {
    if (tabs) tabs->setShiftDown(down);
  };
}
