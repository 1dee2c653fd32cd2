/*
 * Runs the tabs of one window in which a tab's page can own a session. Construction sets up the
 * tab controller and reads the start parameters; setUp then builds the view, wires the
 * controller's callbacks and opens the first tab. After that, work arrives as window calls through
 * handleMethod, as clicks in the tab bar and its menu, or as the controller's onSelected and
 * onRemoved. Tabs are found by key, and callbacks that may outlast the page hold a QPointer to it.
 * The values in kind_ carry what differs between the windows that use this code.
 */
#include "session_tabs_page.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_routines.h"
#include "desktop/widgets/action_icon.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/toolbar_state.h"
#include "multi_window.h"
#include "resize_area.h"
#include "utils/json_fields.h"
#include "utils/json_limits.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"

using nlohmann::json;

SessionTabsPage::SessionTabsPage(cv::WindowContext &ctx, json params, Kind kind, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)), kind_(std::move(kind)) {
  setObjectName(kind_.objectName);
  controller_ = new DesktopTabController(kind_.tabType, &ctx, this);
  registerSessionTabController(ctx, controller_);
  // One hook serves the tab's close button, the menu's "Close" and the window's close button, so
  // replacing it changes all three. It captures a bare this and must not be called after the page
  // is gone.
  tryShowTabAuditDialogCloseCancelled = [this](QString key) -> QCoro::Task<bool> {
    return desktopTryShowTabAuditDialogCloseCancelled(key, *controller_);
  };
  RemoteCountState::init(ctx);
  peerId_ = optText(params_, "id");
  // Whether a screen rectangle was given is remembered, because setUp must then leave the saved
  // frame alone: restoring it would move the window off the screen it was opened for.
  auto rect = parseParamScreenRect(params_);
  hasScreenRect_ = rect.has_value();
  tryMoveToScreenAndSetFullscreen(ctx, rect);
}

// Order matters here: the view exists before the first tab is added, and the window's method
// handler is set only after that, so a call from another window finds the page built.
void SessionTabsPage::setUp(const QList<QWidget *> &tailWidgets) {
  cv::WindowContext &ctx = ctx_;
  DesktopTabOptions options;
  auto *tail = new QWidget;
  auto *tailRow = new QHBoxLayout(tail);
  tailRow->setContentsMargins(0, 0, 0, 0);
  tailRow->setSpacing(0);
  for (QWidget *w : tailWidgets) tailRow->addWidget(w);
  tailRow->addWidget(makeAddButton(ctx, tail));
  options.tail = tail;
  options.labelGetter = [&ctx](const QString &label) { return tablabelGetter(ctx, label); };
  options.tabBuilder = [this](const QString &key, QWidget *icon, QWidget *label, TabThemeConf) {
    return buildTabLabel(key, icon, label);
  };
  QPointer<SessionTabsPage> self(this);
  // With the page gone there is nothing left to ask, so the answer is true and the window may
  // close.
  options.onWindowCloseButton = [self]() -> QFuture<std::optional<bool>> {
    if (!self) return QtFuture::makeReadyFuture(std::optional<bool>(true));
    return windowCloseHookFuture(self->handleWindowCloseButton());
  };

  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(*controller_, std::move(options));
  auto *area = windowResizeAreaAround(ctx, tab_, this);
  area->setObjectName(kind_.resizeAreaName);
  StateGlobal &state = StateGlobal::instance(ctx);
  // Full screen gives the whole screen to the picture: the tab bar goes while it lasts.
  tab_->showTabBar.set(state.showTabBar());
  state.showTabBar.bind(tab_, [tab = tab_](const bool &on) { tab->showTabBar.set(on); });
  lay->addWidget(area);

  // Set before the first tab is added, so that a selection made while adding it already reaches
  // the handler.
  controller_->onSelected = [this](const QString &key) { onSelected(key); };
  if (peerId_) {
    // A first tab that fails to open is logged and setUp goes on: the window still gets its method
    // handler and can take later requests.
    try {
      addSession(params_, false);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to open the first tab: ") + QString::fromUtf8(e.what()));
    }
  }
  // Connected only after the first addSession: a tab dropped during that call does not start the
  // loop that closes the window.
  controller_->onRemoved = [this](int, const QString &key) { onRemoved(key); };
  if (auto f = cv::MultiWindow::of(ctx)) {
    f->setMethodHandler(windowId(), [self](const QString &method, const QVariant &arg, int from) {
      if (!self) return cv::readyReply();
      return self->handleMethod(method, arg, from);
    });
  }

  // Start-up: the saved frame, unless the window was opened for one screen.
  if (!hasScreenRect_) {
    const WindowType type = kind_.windowType;
    // The display the window opened for keeps its step down and right, as at the window's start.
    const std::optional<int> display = optInt(params_, "display");
    // The zero timer waits for the event loop, and having this page as its context it is dropped
    // when the page goes. The first tab's key is read when the timer fires, and is empty if no tab
    // is left by then.
    QTimer::singleShot(0, this, [self, type, display] {
      if (!self) return;
      auto &manager = CorvaneMultiWindowManager::of(self->ctx_);
      if (!manager.restoreWindowPosition) return;
      const QString first = self->controller_->length() > 0 ? self->controller_->tabs().first().key : QString();
      spawnLogged(manager.restoreWindowPosition(type, self->windowId(), first, display),
                  QStringLiteral("restoreWindowPosition"));
    });
  }
}

// The controller is a child of this page, so it is destroyed only after this body, when the
// members used by its callbacks are already gone. Both callbacks hold a bare this and are cleared
// here so that the controller's own teardown cannot call them.
SessionTabsPage::~SessionTabsPage() {
  if (auto f = cv::MultiWindow::of(ctx_)) f->setMethodHandler(windowId(), nullptr);
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
}

// An id in the start parameters wins over the context's own: with "windowId" 3 in params_ the
// answer is 3, whatever ctx_ says.
int SessionTabsPage::windowId() const { return optInt(params_, "windowId").value_or(ctx_.windowId()); }

// The leading :: is needed, since inside the class this method's name hides the free function.
void SessionTabsPage::updateRemoteCount() { ::updateRemoteCount(ctx_, *controller_); }

// Null both for a key without a widget and for a page that is not a session page, as the cast of a
// null pointer is null too.
QWidget *SessionTabsPage::pageOf(const QString &key) const {
  QWidget *page = controller_->widget(key);
  return dynamic_cast<SessionTabPage *>(page) ? page : nullptr;
}

std::shared_ptr<FFI> SessionTabsPage::sessionOf(const QString &key) const { return sessionOfTabPage(pageOf(key)); }

// The index is checked against both ends before use: with two tabs only 0 and 1 pass, while -1 or
// 2 gives null.
std::shared_ptr<FFI> SessionTabsPage::selectedSession() const {
  const int selected = controller_->selected();
  if (selected < 0 || selected >= controller_->length()) return nullptr;
  return sessionOfTabPage(controller_->tabs()[selected].page.data());
}

// Binds the key into a question that can be asked later. A page that has gone or an unset hook
// answers false, meaning not cancelled, so the caller's close goes ahead.
std::function<QCoro::Task<bool>()> SessionTabsPage::closeCancelledFor(const QString &key) {
  QPointer<SessionTabsPage> self(this);
  return [self, key]() -> QCoro::Task<bool> {
    if (!self || !self->tryShowTabAuditDialogCloseCancelled) co_return false;
    co_return co_await self->tryShowTabAuditDialogCloseCancelled(key);
  };
}

TabInfo SessionTabsPage::sessionTab(const QString &key, const QIcon &selectedIcon, const QIcon &unselectedIcon,
                                    QWidget *page) {
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.selectedIcon = selectedIcon;
  tab.unselectedIcon = unselectedIcon;
  tab.closable = true;
  QPointer<SessionTabsPage> self(this);
  // The task that closeTab returns is dropped on purpose of nothing waiting for it: a QCoro task
  // starts at once and runs on without its handle.
  tab.onClose = [self, key] {
    if (self) self->closeTab(key);
  };
  tab.page = page;
  return tab;
}

QWidget *SessionTabsPage::buildTabLabel(const QString &key, QWidget *icon, QWidget *label) {
  QPointer<SessionTabsPage> self(this);
  // The press callback needs the label widget, which exists only once sessionTabLabel has
  // returned. The shared box is therefore captured empty and filled afterwards; its QPointer turns
  // null with the widget, and a press then opens nothing.
  auto anchor = std::make_shared<QPointer<QWidget>>();
  QWidget *view = sessionTabLabel(ctx_, key, icon, label, [self, key, anchor](QPoint at) {
    if (self && *anchor) self->openTabMenu(key, anchor->data(), at);
  });
  *anchor = view;
  return view;
}

void SessionTabsPage::openTabMenu(const QString &key, QWidget *anchor, QPoint globalPos) {
  // The menu needs the session's peer information: before it arrives there is nothing to offer.
  const std::shared_ptr<FFI> session = sessionOf(key);
  if (!session || !session->ffiModel()->peerInfo()->isSet()) return;
  QPointer<SessionTabsPage> self(this);
  showRightMenu(
      anchor,
      [self, key](std::function<void()> dismiss) {
        // The items are looked up again by key when the menu asks for them, so no page pointer is
        // kept; without the page the menu is empty.
        return self ? self->tabMenu(key, std::move(dismiss)) : std::vector<PopupMenuItem>{};
      },
      globalPos);
}

std::vector<PopupMenuItem> SessionTabsPage::tabMenu(const QString &key, std::function<void()> dismiss) {
  std::vector<PopupMenuItem> items;
  auto *page = dynamic_cast<SessionTabPage *>(pageOf(key));
  const std::shared_ptr<FFI> session = page ? page->tabSession() : nullptr;
  if (!session) return items;
  const QUuid sessionId = session->sessionId;
  cv::WindowContext *ctx = &ctx_;
  QPointer<SessionTabsPage> self(this);
  // Captures a bare this, which is fine only because the helper is used while the list is built
  // and is not stored in an item. Entries made with dismissOnClicked false call dismiss
  // themselves, when their work is done.
  auto entry = [this](const char *label, std::function<void()> action, bool dismissOnClicked) {
    PopupMenuItem item;
    item.text = translate(ctx_, QString::fromUtf8(label));
    item.onTap = std::move(action);
    item.dismissOnClicked = dismissOnClicked;
    if (kind_.menuItemPadding) item.padding = *kind_.menuItemPadding;
    return item;
  };

  {
    std::shared_ptr<ToolbarState> toolbar = page->tabToolbarState();
    // The label is fixed when the menu is built, from the state at that moment. The action holds
    // the toolbar state by shared pointer, so it stays valid if the tab closes while the menu is
    // open.
    items.push_back(entry(toolbar->hide() ? "Show Toolbar" : "Hide Toolbar", [toolbar, sessionId, dismiss] {
      toolbar->switchHide(sessionId);
      dismiss();
    }, false));
  }
  // Offered only when another tab would stay behind. The request is four fields joined by commas,
  // in the order window id, key, session id, window type: window 3 and key 123 give "3,123,"
  // followed by the id and the type name.
  if (controller_->length() > 1) {
    const QString request = QString::number(windowId()) + QLatin1Char(',') + key + QLatin1Char(',') +
                            sessionId.toString(QUuid::WithoutBraces) + QLatin1Char(',') + kind_.windowTypeName;
    items.push_back(entry("Move tab to new window", [ctx = QPointer<cv::WindowContext>(ctx), request, dismiss] {
      if (!ctx) return;
      // The coroutine takes its values as parameters, not captures: parameters are copied into its
      // frame, while the lambda object itself is gone as soon as this statement ends. The menu is
      // dismissed only after the call has returned.
      spawnLogged(
          [](QPointer<cv::WindowContext> ctx, QString request, std::function<void()> dismiss) -> QCoro::Task<> {
            co_await CorvaneMultiWindowManager::of(*ctx).call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), request);
            dismiss();
          }(ctx, request, dismiss),
          QStringLiteral("Move tab to new window"));
    }, false));
  }
  addSessionMenuEntries(items, key, session, dismiss);
  items.push_back(PopupMenuDivider(kind_.menuDividerHeight));
  items.push_back(entry("Copy Fingerprint", [ctx = QPointer<cv::WindowContext>(ctx), key, dismiss] {
    if (!ctx) return;
    auto fingerprint = findPeerState<FingerprintState>(*ctx, key);
    onCopyFingerprint(*ctx, fingerprint ? fingerprint->value() : QString());
    dismiss();
  }, true));
  items.push_back(entry("Close", [self, key, dismiss] {
    if (!self) return;
    spawnLogged(
        [](QPointer<SessionTabsPage> self, QString key, std::function<void()> dismiss) -> QCoro::Task<> {
          // The end-of-connection note may cancel: the tab and the menu then stay.
          const bool cancelled = co_await self->tryShowTabAuditDialogCloseCancelled(key);
          // The page is checked again because it can be destroyed while the user is answering the
          // note.
          if (!self || cancelled) co_return;
          self->controller_->closeBy(key);
          dismiss();
        }(self, key, dismiss),
        QStringLiteral("Close"));
  }, false));
  return items;
}

QCoro::Task<> SessionTabsPage::closeTab(QString key) {
  return closeSessionTabAfterNote(this, controller_, tryShowTabAuditDialogCloseCancelled, std::move(key));
}

// Makes the selected tab the current one outside the controller too: current session, window title
// and unread count. A tab without a session skips the first step but still gets its title.
void SessionTabsPage::onSelected(const QString &key) {
  if (const std::shared_ptr<FFI> session = sessionOf(key)) {
    // The call can fail in two ways, by throwing at once or later through its future, so both are
    // logged. Neither stops the title and the unread count from being updated.
    try {
      PlatformFFI::of(ctx_).bind().setCurSessionId(session->sessionId).onFailed([](const QException &e) {
        cv::log(QStringLiteral("set_cur_session_id failed: ") + QString::fromUtf8(e.what()));
      });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("set_cur_session_id failed: ") + QString::fromUtf8(e.what()));
    }
  }
  if (auto f = cv::MultiWindow::of(ctx_)) f->setTitle(windowId(), getWindowNameWithId(ctx_, key));
  if (auto unread = findPeerState<UnreadChatCountState>(ctx_, key)) unread->set(0);
}

void SessionTabsPage::onRemoved(const QString &key) {
  // The loop runs up to its first wait inside this call; the clean-up below happens while it is
  // waiting or after it has ended.
  if (controller_->length() == 0) runCloseWindowLoop();
  ConnectionTypeState::remove(ctx_, key);
  tabRemoved(key);
  updateRemoteCount();
}

// After the wait only self may be used: the window may have closed and taken the page with it, in
// which case no signal is sent.
QCoro::Task<> SessionTabsPage::runCloseWindowLoop() {
  QPointer<SessionTabsPage> self(this);
  const int attempts = co_await closeWindowLoop(ctx_, controller_, windowId(), closeWindowAttempts, closeWindowIntervalMs);
  if (self) emit self->closeWindowLoopEnded(attempts);
}

// No closeAll is passed, so the tabs are removed through the controller's clear.
QCoro::Task<bool> SessionTabsPage::handleWindowCloseButton() {
  return closeSessionTabsForWindowClose(ctx_, this, controller_, tryShowTabAuditDialogCloseCancelled);
}

// Text that does not parse, or parses to something other than an object, such as [1], becomes an
// empty object, so callers can look up fields without checking the type first.
json SessionTabsPage::readNewTabRequest(const QVariant &argument) {
  json j = parseBoundedJsonOrDiscarded(argument.toString().toStdString());
  if (j.is_discarded() || !j.is_object()) return json::object();
  return j;
}

// The tab count is taken before the new tab is added and carried into the timer: with two tabs
// open the frame code is told 2, although the controller may hold three when it runs.
void SessionTabsPage::openRequestedTab(const QVariant &argument) {
  const json j = readNewTabRequest(argument);
  const int tabsBefore = controller_->length();
  const auto id = optText(j, "id");
  const auto display = optInt(j, "display");
  const auto rect = parseParamScreenRect(j);
  QPointer<SessionTabsPage> self(this);
  QTimer::singleShot(0, this, [self, id, tabsBefore, display, rect] {
    if (!self) return;
    StateGlobal &state = StateGlobal::instance(self->ctx_);
    // Full screen is left before the new frame is set, both in the window itself and in the shared
    // state.
    if (state.fullscreen()) {
      if (auto f = cv::MultiWindow::of(self->ctx_)) f->setFullScreen(self->windowId(), false);
      state.setFullscreen(false, false);
    }
    setNewConnectWindowFrame(self->ctx_, self->windowId(), id.value_or(QString()), tabsBefore, self->kind_.windowType,
                             display, rect);
    QTimer::singleShot(self->frontDelayMs, self, [self, id] {
      // A connection closed meanwhile (with its window) does not bring the window back.
      if (!self || (id && !self->controller_->widget(*id))) return;
      windowOnTop(self->ctx_, self->windowId());
    });
  });
  // If adding fails, the queued timer still runs and sets the frame; the later raise is skipped
  // when an id was given and no tab has it.
  try {
    addSession(j, true);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to open a ") + kind_.tabNoun + QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
}

// The four query methods return directly. The rest fall through to the end, where the remote count
// is refreshed, and an unknown method gets an empty reply there.
QFuture<QVariant> SessionTabsPage::handleMethod(const QString &method, const QVariant &argument, int fromWindowId) {
  logWindowCall(kind_.logPrefix, method, argument, fromWindowId);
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
    // Both id and display must be present; if either is missing, the && chain stops before the
    // controller is asked and the reply is false.
    const bool found = id && display && controller_->jumpToByKeyAndDisplay(*id, *display, kind_.displayIsCamera);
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
      // A page whose session could not be made answers the null id; a tab that is no session page, nothing.
      const auto *page = dynamic_cast<SessionTabPage *>(t.page.data());
      const std::shared_ptr<FFI> session = page ? page->tabSession() : nullptr;
      const QUuid id = session ? session->sessionId : QUuid();
      // Pairs are joined by semicolons, as in "a,id1;b,id2". A tab that is not a session page
      // keeps its comma with nothing after it, so each pair still splits in two.
      items.append(t.key + QLatin1Char(',') + (page ? id.toString(QUuid::WithoutBraces) : QString()));
    }
    return cv::readyReply(items.join(QLatin1Char(';')));
  }

  if (method == kind_.newTabMethod) {
    openRequestedTab(argument);
  } else if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  } else if (method == QLatin1String("get_cached_session_data")) {
    reply = cachedSessionData(*controller_, argument.toString(), closeSessionOnDispose());
  } else if (method == QLatin1String("remote_window_coords")) {
    // The temporary shared pointer lives until the end of this statement, so the raw pointer is
    // valid for the whole call.
    reply = remoteWindowCoords(ctx_, windowId(), selectedSession().get());
  } else if (method == QLatin1String("set_fullscreen")) {
    // Only the exact text "true" turns full screen on; anything else, including "True" or an empty
    // argument, turns it off.
    StateGlobal::instance(ctx_).setFullscreen(argument.toString() == QLatin1String("true"));
  }
  // Runs after the branches above because some of them add or remove tabs.
  updateRemoteCount();
  return cv::readyReply(reply);
}
