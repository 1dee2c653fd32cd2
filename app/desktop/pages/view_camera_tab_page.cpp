#include "view_camera_tab_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/widgets/toolbar_dialogs.h"
#include "common/window_routines.h"
#include "desktop/pages/session_tab_helpers.h"
#include "desktop/widgets/action_icon.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "models/state_model.h"
#include "models/task_helpers.h"
#include "models/toolbar_state.h"
#include "multi_window.h"
#include "resize_area.h"
#include "utils/json_fields.h"
#include "utils/json_limits.h"
#include "utils/multi_window_manager.h"
#include "utils/window_names.h"
#include "window_context.h"

using nlohmann::json;

namespace {

const QString kCameraLogPrefix = QStringLiteral("[View Camera Page]");

// A value that is present (and not null) must have its type; a wrong one fails the request.
template <typename T>
std::optional<T> strictField(const json &j, const char *key, bool (json::*is)() const noexcept, const char *what) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!((*it).*is)()) throw std::invalid_argument(std::string(key) + " is not " + what);
  return it->get<T>();
}

std::optional<QString> strictText(const json &j, const char *key) {
  auto v = strictField<std::string>(j, key, &json::is_string, "a text");
  return v ? std::optional<QString>(QString::fromStdString(*v)) : std::nullopt;
}

// The tab's video-camera symbol, solid when selected and outlined when not.
QIcon videoCameraIcon(bool solid, const QColor &color) {
  return iconMadeOnce(QStringLiteral("videoCameraIcon/%1/%2").arg(solid).arg(color.rgba()), [&] {
    QPixmap pm(36, 36);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 3);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(solid ? QBrush(color) : Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 10, 21, 16), 4, 4);
    QPolygonF lens;
    lens << QPointF(25, 18) << QPointF(33, 12) << QPointF(33, 24);
    p.drawPolygon(lens);
    p.end();
    return QIcon(pm);
  });
}

}  // namespace

ViewCameraPageParams viewCameraPageParamsFromJson(const json &params) {
  ViewCameraPageParams p;
  p.id = strictText(params, "id").value_or(QString());
  if (auto sid = strictText(params, "session_id")) {
    const QUuid uuid = QUuid::fromString(sid->toLower());
    if (uuid.isNull()) throw std::invalid_argument("session_id is not a UUID");
    p.sessionId = uuid;
  }
  p.tabWindowId = strictField<int>(params, "tab_window_id", &json::is_number_integer, "an integer");
  p.display = strictField<int>(params, "display", &json::is_number_integer, "an integer");
  if (auto it = params.find("displays"); it != params.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("displays is not a list");
    QList<int> displays;
    for (const auto &d : *it) {
      if (!d.is_number_integer()) throw std::invalid_argument("displays is not a list of integers");
      displays.append(d.get<int>());
    }
    p.displays = displays;
  }
  p.password = strictText(params, "password");
  p.connToken = strictText(params, "connToken");
  p.forceRelay = strictField<bool>(params, "forceRelay", &json::is_boolean, "a boolean");
  p.isSharedPassword = strictField<bool>(params, "isSharedPassword", &json::is_boolean, "a boolean");
  return p;
}

ViewCameraTabPage::ViewCameraTabPage(cv::WindowContext &ctx, json params, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)) {
  setObjectName(QStringLiteral("cvViewCameraTabPage"));
  controller_ = new DesktopTabController(DesktopTabType::viewCamera, &ctx, this);
  registerSessionTabController(ctx, controller_);
  tryShowTabAuditDialogCloseCancelled = [this](QString key) -> QCoro::Task<bool> {
    return desktopTryShowTabAuditDialogCloseCancelled(key, *controller_);
  };
  // `active_display_session` asks for the camera a camera page shows.
  controller_->displayOfTab = [](const TabInfo &tab, bool isCamera) -> std::optional<int> {
    const auto *page = qobject_cast<ViewCameraPage *>(tab.page.data());
    if (!isCamera || !page) return std::nullopt;
    return page->currentDisplay();
  };

  RemoteCountState::init(ctx);
  peerId_ = optText(params_, "id");
  auto rect = parseParamScreenRect(params_);
  hasScreenRect_ = rect.has_value();
  tryMoveToScreenAndSetFullscreen(ctx, rect);

  DesktopTabOptions options;
  auto *tail = new QWidget;
  auto *tailRow = new QHBoxLayout(tail);
  tailRow->setContentsMargins(0, 0, 0, 0);
  tailRow->addWidget(makeAddButton(ctx, tail));
  options.tail = tail;
  options.labelGetter = [&ctx](const QString &label) { return tablabelGetter(ctx, label); };
  options.tabBuilder = [this](const QString &key, QWidget *icon, QWidget *label, TabThemeConf) {
    return buildTabLabel(key, icon, label);
  };
  QPointer<ViewCameraTabPage> self(this);
  options.onWindowCloseButton = [self]() -> QFuture<std::optional<bool>> {
    if (!self) return QtFuture::makeReadyFuture(std::optional<bool>(true));
    return windowCloseHookFuture(self->handleWindowCloseButton());
  };

  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(*controller_, std::move(options));
  auto *area = windowResizeAreaAround(ctx, tab_, this);
  area->setObjectName(QStringLiteral("cvViewCameraResizeArea"));
  StateGlobal &state = StateGlobal::instance(ctx);
  tab_->showTabBar.set(state.showTabBar());
  state.showTabBar.bind(tab_, [tab = tab_](const bool &on) { tab->showTabBar.set(on); });
  lay->addWidget(area);

  controller_->onSelected = [this](const QString &key) { onSelected(key); };
  if (peerId_) {
    try {
      addSession(params_);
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
      manager.restoreWindowPosition(WindowType::ViewCamera, self->windowId(), first);
    });
  }
}

ViewCameraTabPage::~ViewCameraTabPage() {
  if (auto f = cv::MultiWindow::of(ctx_)) f->setMethodHandler(windowId(), nullptr);
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
}

int ViewCameraTabPage::windowId() const { return optInt(params_, "windowId").value_or(ctx_.windowId()); }

ViewCameraPage *ViewCameraTabPage::pageOf(const QString &key) const {
  return qobject_cast<ViewCameraPage *>(controller_->widget(key));
}

std::shared_ptr<FFI> ViewCameraTabPage::selectedSession() const {
  const int selected = controller_->selected();
  if (selected < 0 || selected >= controller_->length()) return nullptr;
  const auto *page = qobject_cast<ViewCameraPage *>(controller_->tabs()[selected].page.data());
  return page ? page->ffi() : nullptr;
}

TabInfo ViewCameraTabPage::makeTab(const ViewCameraPageParams &p) {
  TabInfo tab;
  tab.key = p.id;
  tab.label = p.id;
  tab.selectedIcon = videoCameraIcon(true, tabbar_colors::selectedTabIcon);
  tab.unselectedIcon = videoCameraIcon(false, tabbar_colors::unselectedTabIcon);
  tab.closable = true;
  QPointer<ViewCameraTabPage> self(this);
  const QString key = p.id;
  tab.onClose = [self, key] {
    if (self) self->closeTab(key);
  };
  auto toolbarState = std::make_shared<ToolbarState>(ctx_);
  auto *page = new ViewCameraPage(ctx_, p, controller_, toolbarState);
  page->closeCancelled = [self, key]() -> QCoro::Task<bool> {
    if (!self || !self->tryShowTabAuditDialogCloseCancelled) co_return false;
    co_return co_await self->tryShowTabAuditDialogCloseCancelled(key);
  };
  tab.page = page;
  return tab;
}

QWidget *ViewCameraTabPage::buildTabLabel(const QString &key, QWidget *icon, QWidget *label) {
  QPointer<ViewCameraTabPage> self(this);
  auto anchor = std::make_shared<QPointer<QWidget>>();
  QWidget *view = sessionTabLabel(ctx_, key, icon, label, [self, key, anchor](QPoint at) {
    if (self && *anchor) self->openTabMenu(key, anchor->data(), at);
  });
  *anchor = view;
  return view;
}

void ViewCameraTabPage::openTabMenu(const QString &key, QWidget *anchor, QPoint globalPos) {
  ViewCameraPage *page = pageOf(key);
  if (!page || !page->ffi() || !page->ffi()->ffiModel()->peerInfo()->isSet()) return;
  QPointer<ViewCameraTabPage> self(this);
  showRightMenu(
      anchor,
      [self, key](std::function<void()> dismiss) {
        return self ? self->tabMenu(key, std::move(dismiss)) : std::vector<PopupMenuItem>{};
      },
      globalPos);
}

std::vector<PopupMenuItem> ViewCameraTabPage::tabMenu(const QString &key, std::function<void()> dismiss) {
  std::vector<PopupMenuItem> items;
  ViewCameraPage *page = pageOf(key);
  if (!page || !page->ffi()) return items;
  const QUuid sessionId = page->ffi()->sessionId;
  cv::WindowContext *ctx = &ctx_;
  QPointer<ViewCameraTabPage> self(this);
  auto entry = [this](const char *label, std::function<void()> action, bool dismissOnClicked) {
    PopupMenuItem item;
    item.text = translate(ctx_, QString::fromUtf8(label));
    item.onTap = std::move(action);
    item.dismissOnClicked = dismissOnClicked;
    item.padding = QMargins(8, 0, 5, 0);
    return item;
  };
  {
    std::shared_ptr<ToolbarState> toolbar = page->toolbarStateShared();
    items.push_back(entry(toolbar->hide() ? "Show Toolbar" : "Hide Toolbar", [toolbar, sessionId, dismiss] {
      toolbar->switchHide(sessionId);
      dismiss();
    }, false));
  }
  if (controller_->length() > 1) {
    const QString request = QString::number(windowId()) + QLatin1Char(',') + key + QLatin1Char(',') +
                            sessionId.toString(QUuid::WithoutBraces) + QStringLiteral(",ViewCamera");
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
  items.push_back(PopupMenuDivider(12));
  items.push_back(entry("Copy Fingerprint", [ctx = QPointer<cv::WindowContext>(ctx), key, dismiss] {
    if (!ctx) return;
    auto fingerprint = findPeerState<FingerprintState>(*ctx, key);
    onCopyFingerprint(*ctx, fingerprint ? fingerprint->value() : QString());
    dismiss();
  }, true));
  items.push_back(entry("Close", [self, key, dismiss] {
    if (!self) return;
    spawnLogged(
        [](QPointer<ViewCameraTabPage> self, QString key, std::function<void()> dismiss) -> QCoro::Task<> {
          const bool cancelled = co_await self->tryShowTabAuditDialogCloseCancelled(key);
          if (!self || cancelled) co_return;
          self->controller_->closeBy(key);
          dismiss();
        }(self, key, dismiss),
        QStringLiteral("Close"));
  }, false));
  return items;
}

void ViewCameraTabPage::addSession(const json &params) {
  const ViewCameraPageParams p = viewCameraPageParamsFromJson(params);
  if (p.id.isEmpty()) throw std::invalid_argument("no peer id");
  ConnectionTypeState::init(ctx_, p.id);
  // An open tab is only selected; no second page (and no second session) is made for it.
  controller_->add(makeTab(p));
  ::updateRemoteCount(ctx_, *controller_);
}

QCoro::Task<> ViewCameraTabPage::closeTab(QString key) {
  return closeSessionTabAfterNote(this, controller_, tryShowTabAuditDialogCloseCancelled, std::move(key));
}

void ViewCameraTabPage::onSelected(const QString &key) {
  if (ViewCameraPage *page = pageOf(key); page && page->ffi()) {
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

void ViewCameraTabPage::onRemoved(const QString &key) {
  if (controller_->length() == 0) runCloseWindowLoop();
  ConnectionTypeState::remove(ctx_, key);
  ::updateRemoteCount(ctx_, *controller_);
}

QCoro::Task<> ViewCameraTabPage::runCloseWindowLoop() {
  QPointer<ViewCameraTabPage> self(this);
  const int attempts = co_await closeWindowLoop(ctx_, controller_, windowId(), closeWindowAttempts, closeWindowIntervalMs);
  if (self) emit self->closeWindowLoopEnded(attempts);
}

QCoro::Task<bool> ViewCameraTabPage::handleWindowCloseButton() {
  return closeSessionTabsForWindowClose(ctx_, this, controller_, tryShowTabAuditDialogCloseCancelled);
}

QFuture<QVariant> ViewCameraTabPage::handleMethod(const QString &method, const QVariant &argument, int fromWindowId) {
  logWindowCall(kCameraLogPrefix, method, argument, fromWindowId);
  QVariant reply;
  if (method == QLatin1String("active_session")) {
    const bool found = controller_->jumpToByKey(argument.toString());
    if (found) windowOnTop(ctx_, windowId());
    return cv::readyReply(found);
  }
  if (method == QLatin1String("active_display_session")) {
    const json j = parseBoundedJsonOrDiscarded(argument.toString().toStdString());
    const auto id = j.is_object() ? optText(j, "id") : std::nullopt;
    const auto display = j.is_object() ? optInt(j, "display") : std::nullopt;
    const bool found = id && display && controller_->jumpToByKeyAndDisplay(*id, *display, true);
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
      const auto *page = qobject_cast<ViewCameraPage *>(t.page.data());
      items.append(t.key + QLatin1Char(',') + (page ? page->sessionId().toString(QUuid::WithoutBraces) : QString()));
    }
    return cv::readyReply(items.join(QLatin1Char(';')));
  }

  if (method == QLatin1String("new_view_camera")) {
    json j;
    try {
      j = parseBoundedJson(argument.toString().toStdString());
      if (!j.is_object()) throw std::invalid_argument("the argument is not a JSON object");
      // Checked before anything is scheduled: a bad request changes nothing in the window.
      (void)viewCameraPageParamsFromJson(j);
      parseParamScreenRect(j);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to open a camera tab: ") + QString::fromUtf8(e.what()));
      updateRemoteCount(ctx_, *controller_);
      // The caller's call fails (the window facility answers a handler that throws as failed).
      throw cv::MultiWindowError(QStringLiteral("new_view_camera: ") + QString::fromUtf8(e.what()));
    }
    const int tabsBefore = controller_->length();
    const auto id = optText(j, "id");
    const auto display = optInt(j, "display");
    const auto rect = parseParamScreenRect(j);
    QPointer<ViewCameraTabPage> self(this);
    QTimer::singleShot(0, this, [self, id, tabsBefore, display, rect] {
      if (!self) return;
      StateGlobal &state = StateGlobal::instance(self->ctx_);
      if (state.fullscreen()) {
        if (auto f = cv::MultiWindow::of(self->ctx_)) f->setFullScreen(self->windowId(), false);
        state.setFullscreen(false, false);
      }
      setNewConnectWindowFrame(self->ctx_, self->windowId(), id.value_or(QString()), tabsBefore, WindowType::ViewCamera,
                               display, rect);
      QTimer::singleShot(self->frontDelayMs, self, [self, id] {
        if (!self || (id && !self->controller_->widget(*id))) return;
        windowOnTop(self->ctx_, self->windowId());
      });
    });
    try {
      addSession(j);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to open a camera tab: ") + QString::fromUtf8(e.what()));
    }
  } else if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  } else if (method == QLatin1String("get_cached_session_data")) {
    reply = cachedSessionData(*controller_, argument.toString(), CameraCloseSessionOnDispose::of(ctx_).map);
  } else if (method == QLatin1String("remote_window_coords")) {
    reply = remoteWindowCoords(ctx_, windowId(), selectedSession().get());
  } else if (method == QLatin1String("set_fullscreen")) {
    StateGlobal::instance(ctx_).setFullscreen(argument.toString() == QLatin1String("true"));
  }
  ::updateRemoteCount(ctx_, *controller_);
  return cv::readyReply(reply);
}

// ---- The window ----

namespace {

ViewCameraTabPage *ensureCameraTabPage(cv::WindowContext &context, const json &params) {
  if (QWidget *window = context.window())
    if (auto *existing = window->findChild<ViewCameraTabPage *>()) return existing;
  // The sessions of this window show their dialogs over their pages, the toolbar's too.
  installOverlaySessionPrompts(context);
  installSessionToolbarDialogs(context);
  try {
    PlatformFFI::of(context).bind().mainInitInputSource();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to init the input source: ") + QString::fromUtf8(e.what()));
  }
  StateGlobal::instance(context).getInputSource(true);
  cv::WindowContext *askCtx = &context;
  setCloseConfirmAsker(context, [askCtx] { return askCloseConfirmInWindow(*askCtx); });
  return new ViewCameraTabPage(context, params);
}

}  // namespace

QWidget *viewCameraWindowRoot(cv::WindowContext &context, const json &params) {
  return windowFrameAround(context, ensureCameraTabPage(context, params), QStringLiteral("cvViewCameraWindowFrame"));
}
