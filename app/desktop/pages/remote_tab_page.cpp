#include "remote_tab_page.h"

#include "models/toolbar_state.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/close_connection.h"
#include "common/ui_helpers.h"
#include "utils/json_fields.h"
#include "common/formatting.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/input_regions.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/widgets/shared_views.h"
#include "common/window_routines.h"
#include "desktop/pages/session_tab_helpers.h"
#include "desktop/widgets/action_icon.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/peer_states.h"
#include "models/cursor_model.h"
#include "models/remote_window_coords.h"
#include "models/session_toolbar_dialogs.h"
#include "models/state_model.h"
#include "models/task_helpers.h"
#include "multi_window.h"
#include "resize_area.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

const QString kLogPrefix = QStringLiteral("[Remote Page]");

json parseObject(const QVariant &argument) {
  json j = parseBoundedJsonOrDiscarded(argument.toString().toStdString());
  if (j.is_discarded() || !j.is_object()) return json::object();
  return j;
}

// The tab's monitor symbol, solid when selected and outlined when not.
QIcon monitorIcon(bool solid, const QColor &color) {
  return iconMadeOnce(QStringLiteral("monitorIcon/%1/%2").arg(solid).arg(color.rgba()), [&] {
    QPixmap pm(36, 36);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF screen(4, 6, 28, 19);
    QPen pen(color, 3);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(solid ? QBrush(color) : Qt::NoBrush);
    p.drawRoundedRect(screen, 3, 3);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(15, 26, 6, 4));
    p.drawRoundedRect(QRectF(10, 29, 16, 3), 1.5, 1.5);
    p.end();
    return QIcon(pm);
  });
}

}  // namespace

RemotePageParams remotePageParamsFromJson(const json &params) {
  RemotePageParams p;
  p.id = optText(params, "id").value_or(QString());
  if (auto sid = optText(params, "session_id")) {
    const QUuid uuid = QUuid::fromString(sid->toLower());
    if (uuid.isNull()) throw std::invalid_argument("session_id is not a UUID");
    p.sessionId = uuid;
  }
  p.tabWindowId = optInt(params, "tab_window_id");
  p.display = optInt(params, "display");
  if (auto it = params.find("displays"); it != params.end() && it->is_array()) {
    QList<int> displays;
    for (const auto &d : *it)
      if (d.is_number_integer()) displays.append(d.get<int>());
    p.displays = displays;
  }
  p.password = optText(params, "password");
  p.switchUuid = optText(params, "switch_uuid");
  p.forceRelay = optBool(params, "forceRelay");
  p.isSharedPassword = optBool(params, "isSharedPassword");
  return p;
}

// ---- ConnectionTabPage ----

ConnectionTabPage::ConnectionTabPage(cv::WindowContext &ctx, json params, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)) {
  setObjectName(QStringLiteral("cvConnectionTabPage"));
  controller_ = new DesktopTabController(DesktopTabType::remoteScreen, &ctx, this);
  registerSessionTabController(ctx, controller_);
  tryShowTabAuditDialogCloseCancelled = [this](QString key) -> QCoro::Task<bool> {
    return desktopTryShowTabAuditDialogCloseCancelled(key, *controller_);
  };

  RemoteCountState::init(ctx);
  peerId_ = optText(params_, "id");
  auto rect = parseParamScreenRect(params_);
  hasScreenRect_ = rect.has_value();
  display_ = optInt(params_, "display");
  tryMoveToScreenAndSetFullscreen(ctx, rect);

  // The tab bar.
  DesktopTabOptions options;
  auto *tail = new QWidget;
  auto *tailRow = new QHBoxLayout(tail);
  tailRow->setContentsMargins(0, 0, 0, 0);
  tailRow->setSpacing(0);
  // The hint learns the selected session page's peer from this page, which owns the tabs.
  QPointer<DesktopTabController> tabs(controller_);
  hint_ = new RelativeMouseModeHint(
      ctx,
      [tabs] {
        auto isRemotePage = [](QWidget *page) { return qobject_cast<RemotePage *>(page) != nullptr; };
        return tabs ? selectedTabKey(*tabs, isRemotePage) : QString();
      },
      tail);
  QObject::connect(controller_, &DesktopTabController::changed, hint_, &RelativeMouseModeHint::refresh);
  tailRow->addWidget(hint_);
  tailRow->addWidget(makeAddButton(ctx, tail));
  options.tail = tail;
  options.labelGetter = [&ctx](const QString &label) { return tablabelGetter(ctx, label); };
  options.tabBuilder = [this](const QString &key, QWidget *icon, QWidget *label, TabThemeConf) {
    return buildTabLabel(key, icon, label);
  };
  QPointer<ConnectionTabPage> self(this);
  options.onWindowCloseButton = [self]() -> QFuture<std::optional<bool>> {
    if (!self) return QtFuture::makeReadyFuture(std::optional<bool>(true));
    return windowCloseHookFuture(self->handleWindowCloseButton());
  };

  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(*controller_, std::move(options));
  auto *area = windowResizeAreaAround(ctx, tab_, this);
  area->setObjectName(QStringLiteral("cvRemoteResizeArea"));
  StateGlobal &state = StateGlobal::instance(ctx);
  // Full screen gives the whole screen to the picture: the tab bar goes while it lasts.
  tab_->showTabBar.set(state.showTabBar());
  state.showTabBar.bind(tab_, [tab = tab_](const bool &on) { tab->showTabBar.set(on); });
  lay->addWidget(area);

  controller_->onSelected = [this](const QString &key) { onSelected(key); };
  if (peerId_) {
    try {
      addSession(params_, false);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to open the first tab: ") + QString::fromUtf8(e.what()));
    }
  }
  controller_->onRemoved = [this](int, const QString &key) { onRemoved(key); };
  if (auto f = cv::MultiWindow::of(ctx)) {
    f->setMethodHandler(windowId(), [self](const QString &method, const QVariant &arg, int from) {
      if (!self) return cv::readyReply();
      return self->handleMethod(method, arg, from);
    });
  }

  // Start-up: the saved frame, unless the window was opened for one screen.
  if (!hasScreenRect_) {
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      auto &manager = CorvaneMultiWindowManager::of(self->ctx_);
      if (!manager.restoreWindowPosition) return;
      const QString first = self->controller_->length() > 0 ? self->controller_->tabs().first().key : QString();
      manager.restoreWindowPosition(WindowType::RemoteDesktop, self->windowId(), first);
    });
  }
}

ConnectionTabPage::~ConnectionTabPage() {
  if (auto f = cv::MultiWindow::of(ctx_)) f->setMethodHandler(windowId(), nullptr);
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
}

int ConnectionTabPage::windowId() const { return optInt(params_, "windowId").value_or(ctx_.windowId()); }

void ConnectionTabPage::updateRemoteCount() { ::updateRemoteCount(ctx_, *controller_); }

RemotePage *ConnectionTabPage::pageOf(const QString &key) const { return qobject_cast<RemotePage *>(controller_->widget(key)); }

TabInfo ConnectionTabPage::makeTab(const RemotePageParams &p) {
  TabInfo tab;
  tab.key = p.id;
  tab.label = p.id;
  tab.selectedIcon = monitorIcon(true, tabbar_colors::selectedTabIcon);
  tab.unselectedIcon = monitorIcon(false, tabbar_colors::unselectedTabIcon);
  tab.closable = true;
  QPointer<ConnectionTabPage> self(this);
  const QString key = p.id;
  tab.onClose = [self, key] {
    if (self) self->closeTab(key);
  };
  // The tab's toolbar state lives with the tab: the page and the tab menu share it.
  auto toolbarState = std::make_shared<ToolbarState>(ctx_);
  auto *page = new RemotePage(ctx_, p, controller_, toolbarState);
  page->closeCancelled = [self, key]() -> QCoro::Task<bool> {
    if (!self || !self->tryShowTabAuditDialogCloseCancelled) co_return false;
    co_return co_await self->tryShowTabAuditDialogCloseCancelled(key);
  };
  tab.page = page;
  return tab;
}

QWidget *ConnectionTabPage::buildTabLabel(const QString &key, QWidget *icon, QWidget *label) {
  QPointer<ConnectionTabPage> self(this);
  auto anchor = std::make_shared<QPointer<QWidget>>();
  auto *view = sessionTabLabel(ctx_, key, icon, label, [self, key, anchor](QPoint at) {
    if (self && *anchor) self->openTabMenu(key, anchor->data(), at);
  });
  *anchor = view;
  return view;
}

void ConnectionTabPage::openTabMenu(const QString &key, QWidget *anchor, QPoint globalPos) {
  // The menu needs the session's peer information: before it arrives there is nothing to offer.
  RemotePage *page = pageOf(key);
  if (!page || !page->ffi() || !page->ffi()->ffiModel()->peerInfo()->isSet()) return;
  QPointer<ConnectionTabPage> self(this);
  showRightMenu(
      anchor,
      [self, key](std::function<void()> dismiss) {
        return self ? self->tabMenu(key, std::move(dismiss)) : std::vector<PopupMenuItem>{};
      },
      globalPos);
}

namespace {
// An entry that asks the core for one key combination on the session, then closes the menu.
PopupMenuItem keyEntry(cv::WindowContext &ctx, const QString &label, QFuture<void> (CorvaneImpl::*send)(const QUuid &),
                       const QString &op, const QUuid &sessionId, std::function<void()> dismiss) {
  PopupMenuItem item;
  item.text = translate(ctx, label);
  item.onTap = [ctx = QPointer<cv::WindowContext>(&ctx), send, op, sessionId, dismiss] {
    if (ctx) forgetLogged((PlatformFFI::of(*ctx).bind().*send)(sessionId), op);
    dismiss();
  };
  return item;
}
}  // namespace

PopupMenuItem RemoteMenuEntry::insertLock(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss) {
  return keyEntry(ctx, QStringLiteral("Insert Lock"), &CorvaneImpl::sessionLockScreen, QStringLiteral("session_lock_screen"),
                  sessionId, std::move(dismiss));
}

PopupMenuItem RemoteMenuEntry::insertCtrlAltDel(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss) {
  return keyEntry(ctx, QStringLiteral("Insert Ctrl + Alt + Del"), &CorvaneImpl::sessionCtrlAltDel,
                  QStringLiteral("session_ctrl_alt_del"), sessionId, std::move(dismiss));
}

std::vector<PopupMenuItem> ConnectionTabPage::tabMenu(const QString &key, std::function<void()> dismiss) {
  std::vector<PopupMenuItem> items;
  RemotePage *page = pageOf(key);
  if (!page || !page->ffi()) return items;
  const std::shared_ptr<FFI> session = page->ffi();
  FfiModel *model = session->ffiModel();
  const PeerInfo *info = model->peerInfo();
  const QUuid sessionId = session->sessionId;
  cv::WindowContext *ctx = &ctx_;
  QPointer<ConnectionTabPage> self(this);
  auto entry = [this](const char *label, std::function<void()> action, bool dismissOnClicked) {
    PopupMenuItem item;
    item.text = translate(ctx_, QString::fromUtf8(label));
    item.onTap = std::move(action);
    item.dismissOnClicked = dismissOnClicked;
    return item;
  };

  {
    std::shared_ptr<ToolbarState> toolbar = page->toolbarStateShared();
    const bool hidden = toolbar->hide();
    items.push_back(entry(hidden ? "Show Toolbar" : "Hide Toolbar", [toolbar, sessionId, dismiss] {
      toolbar->switchHide(sessionId);
      dismiss();
    }, false));
  }
  if (controller_->length() > 1) {
    const QString request = QString::number(windowId()) + QLatin1Char(',') + key + QLatin1Char(',') +
                            sessionId.toString(QUuid::WithoutBraces) + QStringLiteral(",RemoteDesktop");
    items.push_back(entry("Move tab to new window", [ctx = QPointer<cv::WindowContext>(ctx), request, dismiss] {
      if (!ctx) return;
      spawnLogged(
          [](QPointer<cv::WindowContext> ctx, QString request, std::function<void()> dismiss) -> QCoro::Task<> {
            co_await CorvaneMultiWindowManager::of(*ctx).call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), request);
            dismiss();
          }(ctx, request, dismiss),
          QStringLiteral("Move tab to new window"));
    }, false));
  }
  const PermissionMap &permissions = model->permissions();
  const bool restart = !permissions.contains(QStringLiteral("restart")) || permissions.value(QStringLiteral("restart"));
  if (restart && (info->platform == QLatin1String("Linux") || info->platform == QLatin1String("Windows") ||
                  info->platform == QLatin1String("Mac OS"))) {
    std::weak_ptr<FFI> weak = session;
    items.push_back(entry("Restart remote device", [ctx = QPointer<cv::WindowContext>(ctx), weak, key, dismiss] {
      if (auto f = weak.lock(); f && ctx) SessionToolbarDialogs::of(*ctx).showRestartRemoteDevice(f, key);
      dismiss();
    }, true));
  }
  const bool keyboard = !permissions.contains(QStringLiteral("keyboard")) || permissions.value(QStringLiteral("keyboard"));
  if (keyboard && !model->viewOnly) {
    items.push_back(RemoteMenuEntry::insertLock(*ctx, sessionId, dismiss));
    if (info->platform == QLatin1String("Linux") || info->sasEnabled)
      items.push_back(RemoteMenuEntry::insertCtrlAltDel(*ctx, sessionId, dismiss));
  }
  items.push_back(PopupMenuDivider(3));
  items.push_back(entry("Copy Fingerprint", [ctx = QPointer<cv::WindowContext>(ctx), key, dismiss] {
    if (!ctx) return;
    auto fingerprint = findPeerState<FingerprintState>(*ctx, key);
    onCopyFingerprint(*ctx, fingerprint ? fingerprint->value() : QString());
    dismiss();
  }, true));
  items.push_back(entry("Close", [self, key, dismiss] {
    if (!self) return;
    spawnLogged(
        [](QPointer<ConnectionTabPage> self, QString key, std::function<void()> dismiss) -> QCoro::Task<> {
          // The end-of-connection note may cancel: the tab and the menu then stay.
          const bool cancelled = co_await self->tryShowTabAuditDialogCloseCancelled(key);
          if (!self || cancelled) co_return;
          self->controller_->closeBy(key);
          dismiss();
        }(self, key, dismiss),
        QStringLiteral("Close"));
  }, false));
  return items;
}

void ConnectionTabPage::addSession(const json &params, bool fromRequest) {
  const RemotePageParams p = remotePageParamsFromJson(params);
  if (p.id.isEmpty()) throw std::invalid_argument("no peer id");
  ConnectionTypeState::init(ctx_, p.id);
  // An open tab is only selected; no second page (and no second session) is made for it. It is
  // selected as a click selects it: the window's title and the core's current session follow.
  const auto &tabs = controller_->tabs();
  const auto open = std::find_if(tabs.begin(), tabs.end(), [&p](const TabInfo &t) { return t.key == p.id; });
  if (fromRequest && open != tabs.end()) {
    controller_->jumpTo(static_cast<int>(open - tabs.begin()), true);
  } else {
    controller_->add(makeTab(p));
  }
  updateRemoteCount();
}

QCoro::Task<> ConnectionTabPage::closeTab(QString key) {
  return closeSessionTabAfterNote(this, controller_, tryShowTabAuditDialogCloseCancelled, std::move(key));
}

void ConnectionTabPage::onSelected(const QString &key) {
  if (RemotePage *page = pageOf(key); page && page->ffi()) {
    try {
      PlatformFFI::of(ctx_).bind().setCurSessionId(page->sessionId()).onFailed([](const QException &e) {
        cv::log(QStringLiteral("set_cur_session_id failed: ") + QString::fromUtf8(e.what()));
      });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("set_cur_session_id failed: ") + QString::fromUtf8(e.what()));
    }
  }
  if (auto f = cv::MultiWindow::of(ctx_)) f->setTitle(windowId(), getWindowNameWithId(ctx_, key));
  if (auto unread = findPeerState<UnreadChatCountState>(ctx_, key)) unread->set(0);
}

void ConnectionTabPage::onRemoved(const QString &key) {
  if (controller_->length() == 0) closeWindowLoop();
  ConnectionTypeState::remove(ctx_, key);
  StateGlobal::instance(ctx_).removeRelativeMouseMode(key);
  updateRemoteCount();
}

QCoro::Task<> ConnectionTabPage::closeWindowLoop() {
  QPointer<ConnectionTabPage> self(this);
  const int attempts = co_await ::closeWindowLoop(ctx_, controller_, windowId(), closeWindowAttempts, closeWindowIntervalMs);
  if (self) emit self->closeWindowLoopEnded(attempts);
}

QCoro::Task<bool> ConnectionTabPage::handleWindowCloseButton() {
  return closeSessionTabsForWindowClose(ctx_, this, controller_, tryShowTabAuditDialogCloseCancelled);
}

QFuture<QVariant> ConnectionTabPage::handleMethod(const QString &method, const QVariant &argument, int fromWindowId) {
  logWindowCall(kLogPrefix, method, argument, fromWindowId);
  QVariant reply;
  if (method == QLatin1String("active_session")) {
    const bool found = controller_->jumpToByKey(argument.toString());
    if (found) windowOnTop(ctx_, windowId());
    return cv::readyReply(found);
  }
  if (method == QLatin1String("active_display_session")) {
    const json j = parseObject(argument);
    const auto id = optText(j, "id");
    const auto display = optInt(j, "display");
    const bool found = id && display && controller_->jumpToByKeyAndDisplay(*id, *display);
    if (found) windowOnTop(ctx_, windowId());
    return cv::readyReply(found);
  }
  if (method == QLatin1String("get_remote_list")) {
    QStringList keys;
    for (const auto &t : controller_->tabs()) keys.append(t.key);
    return cv::readyReply(keys.join(QLatin1Char(',')));
  }
  if (method == QLatin1String("get_session_id_list")) {
    QStringList items;
    for (const auto &t : controller_->tabs()) {
      const auto *page = qobject_cast<RemotePage *>(t.page.data());
      items.append(t.key + QLatin1Char(',') + (page ? page->sessionId().toString(QUuid::WithoutBraces) : QString()));
    }
    return cv::readyReply(items.join(QLatin1Char(';')));
  }

  if (method == QLatin1String("new_remote_desktop")) {
    const json j = parseObject(argument);
    const int tabsBefore = controller_->length();
    const auto id = optText(j, "id");
    const auto display = optInt(j, "display");
    const auto rect = parseParamScreenRect(j);
    QPointer<ConnectionTabPage> self(this);
    QTimer::singleShot(0, this, [self, id, tabsBefore, display, rect] {
      if (!self) return;
      StateGlobal &state = StateGlobal::instance(self->ctx_);
      if (state.fullscreen()) {
        if (auto f = cv::MultiWindow::of(self->ctx_)) f->setFullScreen(self->windowId(), false);
        state.setFullscreen(false, false);
      }
      setNewConnectWindowFrame(self->ctx_, self->windowId(), id.value_or(QString()), tabsBefore,
                               WindowType::RemoteDesktop, display, rect);
      QTimer::singleShot(self->frontDelayMs, self, [self, id] {
        // A connection closed meanwhile (with its window) does not bring the window back.
        if (!self || (id && !self->controller_->widget(*id))) return;
        windowOnTop(self->ctx_, self->windowId());
      });
    });
    try {
      addSession(j, true);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to open a remote tab: ") + QString::fromUtf8(e.what()));
    }
  } else if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  } else if (method == QLatin1String("get_cached_session_data")) {
    reply = cachedSessionData(*controller_, argument.toString(), CloseSessionOnDispose::of(ctx_).map);
  } else if (method == QLatin1String("remote_window_coords")) {
    reply = remoteWindowCoords(ctx_, windowId(), selectedSession().get());
  } else if (method == QLatin1String("set_fullscreen")) {
    StateGlobal::instance(ctx_).setFullscreen(argument.toString() == QLatin1String("true"));
  }
  updateRemoteCount();
  return cv::readyReply(reply);
}

std::shared_ptr<FFI> ConnectionTabPage::selectedSession() const {
  const int selected = controller_->selected();
  if (selected < 0 || selected >= controller_->length()) return nullptr;
  const auto *page = qobject_cast<RemotePage *>(controller_->tabs()[selected].page.data());
  return page ? page->ffi() : nullptr;
}
