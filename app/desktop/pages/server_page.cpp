#include "server_page.h"

#include <QApplication>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/cm_layout.h"
#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/shared_views.h"
#include "common/widgets/tab_order.h"
#include "common/widgets/window_border.h"
#include "desktop/pages/cm_client_card.h"
#include "desktop/pages/cm_file_log_page.h"
#include "desktop/remote_window.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tabbar_widget.h"
#include "log.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/ffi_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "utils/window_names.h"

namespace {

std::shared_ptr<FFI> cmGlobalFfi(cv::WindowContext &ctx) { return ctx.registry().find<FFI>(); }

std::shared_ptr<Client> cmClientAt(cv::WindowContext &ctx, int index) {
  auto g = cmGlobalFfi(ctx);
  if (!g || !g->serverModel()) return nullptr;
  const auto &clients = g->serverModel()->clients();
  return index >= 0 && index < clients.size() ? clients[index] : nullptr;
}

std::shared_ptr<Client> cmClientByKey(cv::WindowContext &ctx, const QString &key) {
  bool ok = false;
  const int id = key.toInt(&ok);
  auto g = cmGlobalFfi(ctx);
  if (!ok || !g || !g->serverModel()) return nullptr;
  for (const auto &c : g->serverModel()->clients())
    if (c->id == id) return c;
  return nullptr;
}

void closeCmWindow(cv::WindowContext &ctx) {
  if (QWidget *w = ctx.window()) w->close();
}

// A 1-pixel frame in the theme's border colour around the page.
class CmBorderFrame : public QWidget {
 public:
  explicit CmBorderFrame(QWidget *parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("cvCmWindowFrame"));
    setAutoFillBackground(true);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(1, 1, 1, 1);
    lay->setSpacing(0);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setPen(MyTheme::color(this).border);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// The waiting view's title bar: dragging it moves the window.
class CmTitleBar : public QWidget {
 public:
  CmTitleBar(cv::WindowContext &ctx, QWidget *parent) : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("cvCmTitleBar"));
    setFixedHeight(28);
  }

 protected:
  void mousePressEvent(QMouseEvent *e) override {
    if (e->button() == Qt::LeftButton) pressAt_ = e->globalPosition().toPoint();
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (!(e->buttons() & Qt::LeftButton) || !ctx_) return;
    if ((e->globalPosition().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    if (auto f = cv::MultiWindow::of(*ctx_)) f->startDragging(0);
  }

 private:
  QPointer<cv::WindowContext> ctx_;
  QPoint pressAt_;
};

template <typename T>
QFuture<std::optional<T>> cmCloseHookFuture(QCoro::Task<T> task) {
  auto promise = std::make_shared<QPromise<std::optional<T>>>();
  promise->start();
  QFuture<std::optional<T>> future = promise->future();
  [](QCoro::Task<T> t, std::shared_ptr<QPromise<std::optional<T>>> p) -> QCoro::Task<> {
    std::optional<T> value;
    try {
      value = co_await std::move(t);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Close hook failed: ") + QString::fromUtf8(e.what()));
    }
    p->addResult(value);
    p->finish();
  }(std::move(task), promise);
  return future;
}

}  // namespace

// ---- Page view with the side page ----

CmPageView::CmPageView(cv::WindowContext &context, DesktopTabController &controller, QWidget *pages,
                       BlockFlag mainBlock, BlockFlag sideBlock, QWidget *parent)
    : QWidget(parent), context_(context), controller_(controller), sideBlock_(std::move(sideBlock)) {
  setObjectName(QStringLiteral("cvCmPageView"));
  guarded_ = !allowRemoteCMModification(context);
  sideHolder_ = new QWidget();
  sideHolder_->setObjectName(QStringLiteral("cvCmSidePage"));
  auto *sideLay = new QVBoxLayout(sideHolder_);
  sideLay->setContentsMargins(0, 0, 0, 0);
  if (guarded_) {
    // While a remote controller moves the mouse here, neither area takes its input; the side page
    // is also shaded.
    pages->setFocusPolicy(Qt::NoFocus);
    mainArea_ = buildRemoteBlock(context, std::move(mainBlock), pages, false, {}, this);
    sideArea_ = buildRemoteBlock(context, sideBlock_, sideHolder_, true, {}, this);
  } else {
    pages->setParent(this);
    sideHolder_->setParent(this);
    mainArea_ = pages;
    sideArea_ = sideHolder_;
  }
  mainArea_->setObjectName(mainArea_->objectName().isEmpty() ? QStringLiteral("cvCmMainArea") : mainArea_->objectName());
  connect(&controller_, &DesktopTabController::changed, this, [this] { refreshSide(); });
  if (auto g = cmGlobalFfi(context); g && g->serverModel())
    connect(g->serverModel(), &ServerModel::changed, this, [this] { refreshSide(); });
  refreshSide();
}

CmPageView::SideKind CmPageView::wantedSide() const {
  auto client = cmClientAt(context_, controller_.selected());
  if (!client) return SideKind::none;
  return client->type() == ClientType::file ? SideKind::fileLog : SideKind::chat;
}

void CmPageView::refreshSide() {
  const SideKind want = wantedSide();
  if (want == side_ && (want == SideKind::none || sideContent_)) return;
  side_ = want;
  if (sideContent_) {
    sideContent_->hide();
    sideContent_->deleteLater();
  }
  sideContent_ = nullptr;
  if (want == SideKind::fileLog) sideContent_ = new FileTransferLogPage(context_, nullptr, sideHolder_);
  else if (want == SideKind::chat) sideContent_ = new ChatPage(context_, nullptr, ChatPageType::desktopCM, sideHolder_);
  if (sideContent_) sideHolder_->layout()->addWidget(sideContent_);
  sideHolder_->setVisible(sideContent_ != nullptr);
}

void CmPageView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  place();
}

void CmPageView::place() {
  const CmWidths w = cmWidths(width());
  sideArea_->setVisible(w.showSide);
  if (w.showSide) sideArea_->setGeometry(0, 0, w.side, height());
  mainArea_->setGeometry(w.showSide ? w.side : 0, 0, w.main, height());
}

// ---- Manager ----

ConnectionManager::ConnectionManager(cv::WindowContext &context, DesktopTabController &controller, QWidget *parent)
    : QWidget(parent),
      context_(context),
      controller_(controller),
      mainBlock_(std::make_shared<cv::Observable<bool>>(false)),
      sideBlock_(std::make_shared<cv::Observable<bool>>(false)) {
  setObjectName(QStringLiteral("cvConnectionManager"));
  controller_.onSelected = [this](const QString &key) { onTabSelected(key); };
  auto global = cmGlobalFfi(context);
  if (global && global->chatModel()) global->chatModel()->cmMode = true;

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  waiting_ = buildWaitingView();
  stack_->addWidget(waiting_);

  DesktopTabOptions options;
  options.showMaximize = false;
  options.maxLabelWidth = 100;
  // A keyboard user picks the client whose card to answer.
  options.tabsTakeFocus = true;
  cv::WindowContext *ctx = &context;
  options.tabBuilder = [ctx](const QString &key, QWidget *, QWidget *label, TabThemeConf) -> QWidget * {
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("cvCmTabLabel_") + key);
    // The connection id: digits only, safe as a tooltip.
    row->setToolTip(key);
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    lay->addWidget(label);
    auto client = cmClientByKey(*ctx, key);
    std::shared_ptr<cv::Observable<int>> count;
    if (client) count = std::shared_ptr<cv::Observable<int>>(client, &client->unreadChatMessageCount);
    QWidget *badge = unreadMessageCountBuilder(count, 16, 10, row);
    badge->setObjectName(QStringLiteral("cvCmUnreadBadge"));
    lay->addWidget(badge);
    return row;
  };
  options.pageViewBuilder = [this](QWidget *pages) -> QWidget * {
    pageView_ = new CmPageView(context_, controller_, pages, mainBlock_, sideBlock_);
    return pageView_;
  };
  options.onWindowCloseButton = [ctx, c = &controller_]() { return cmCloseHookFuture(handleWindowCloseButton(*ctx, *c)); };
  tab_ = new DesktopTab(controller_, std::move(options), this);
  stack_->addWidget(tab_);

  if (global && global->serverModel())
    connect(global->serverModel(), &ServerModel::changed, this, [this] {
      refresh();
      scheduleTabOrder();
    });
  connect(&controller_, &DesktopTabController::changed, this, [this] {
    refresh();
    scheduleTabOrder();
  });
  // A block takes the focus policies away and gives them back: the order is made again after.
  mainBlock_->bind(this, [this](const bool &) { scheduleTabOrder(); });
  sideBlock_->bind(this, [this](const bool &) { scheduleTabOrder(); });
  // The pointer over the tabs keeps an accepted connection's window from minimising.
  qApp->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) recheckBlocks();
  });
  refresh();
}

ConnectionManager::~ConnectionManager() {
  if (controller_.onSelected) controller_.onSelected = nullptr;
}

QWidget *ConnectionManager::buildWaitingView() {
  auto *view = new QWidget(this);
  view->setObjectName(QStringLiteral("cvCmWaiting"));
  auto *col = new QVBoxLayout(view);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto *bar = new QWidget(view);
  bar->setFixedHeight(28);
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto *icon = new QLabel(bar);
  icon->setObjectName(QStringLiteral("cvCmAppIcon"));
  icon->setPixmap(loadIcon(30));
  icon->setFixedSize(30, 28);
  row->addSpacing(4);
  row->addWidget(icon);
  row->addSpacing(4);
  row->addWidget(new CmTitleBar(context_, bar), 1);
  row->addSpacing(4);
  cv::WindowContext *ctx = &context_;
  auto *close = new ActionIcon(Glyph::Close, QString(), [ctx] { closeCmWindow(*ctx); }, bar, true, 18, 28);
  close->setObjectName(QStringLiteral("cvCmCloseButton"));
  row->addWidget(close);
  col->addWidget(bar);
  auto *text = new QLabel(translate(context_, QStringLiteral("Waiting")), view);
  text->setObjectName(QStringLiteral("cvCmWaitingText"));
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignCenter);
  col->addWidget(text, 1);
  return view;
}

bool ConnectionManager::showsWaiting() const { return stack_->currentWidget() == waiting_; }

void ConnectionManager::scheduleTabOrder() {
  // The tab strip, the cards and the side page rebuild in their own handlers of the same change;
  // the order is made once all of them have run. Tab goes through the tabs, the selected card
  // (its side-page button, the permission tiles row by row, the panel's buttons) and then the
  // side page.
  if (tabOrderDue_) return;
  tabOrderDue_ = true;
  QTimer::singleShot(0, this, [this] {
    tabOrderDue_ = false;
    cv::followLayoutWithTabOrder(this);
  });
}

void ConnectionManager::refresh() {
  auto g = cmGlobalFfi(context_);
  const bool any = g && g->serverModel() && !g->serverModel()->clients().isEmpty() && controller_.length() > 0;
  stack_->setCurrentWidget(any ? static_cast<QWidget *>(tab_) : waiting_);
}

void ConnectionManager::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // With nothing holding the keys, the toolkit would give them to the window's first Tab stop once
  // the window is activated, which may be a client's Accept: the manager itself holds them then,
  // and the first Tab goes on from there.
  if (!window()->focusWidget()) setFocus(Qt::OtherFocusReason);
  scheduleTabOrder();
  if (shownOnce_) return;
  shownOnce_ = true;
  if (auto g = cmGlobalFfi(context_); g && g->serverModel())
    spawnLogged(g->serverModel()->updateClientState(), QStringLiteral("updateClientState"));
}

bool ConnectionManager::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::Enter: break;
    default: return false;
  }
  auto *w = qobject_cast<QWidget *>(watched);
  if (!w || !tab_->isVisible() || (w != tab_ && !tab_->isAncestorOf(w))) return false;
  auto g = cmGlobalFfi(context_);
  if (g && g->serverModel() && g->serverModel()->cancelCmHiddenTimer())
    cv::log(QStringLiteral("CM hidden timer has been canceled"));
  return false;
}

void ConnectionManager::recheckBlocks() {
  if (allowRemoteCMModification(context_)) return;
  spawnLogged(shouldBeBlocked(context_, mainBlock_), QStringLiteral("shouldBeBlocked"));
  spawnLogged(shouldBeBlocked(context_, sideBlock_), QStringLiteral("shouldBeBlocked"));
}

void ConnectionManager::onTabSelected(const QString &key) {
  auto client = cmClientByKey(context_, key);
  auto g = cmGlobalFfi(context_);
  if (!client || !g) return;
  const MessageKey chatKey{client->peerId, client->id};
  ChatModel *chat = g->chatModel();
  chat->changeCurrentKey(chatKey);
  if (client->unreadChatMessageCount.value() > 0) {
    QPointer<ChatModel> alive(chat);
    QTimer::singleShot(0, chat, [alive, client, chatKey] {
      if (!alive) return;
      client->unreadChatMessageCount.set(0);
      spawnLogged(alive->showChatPage(chatKey), QStringLiteral("showChatPage"));
    });
  }
  if (QWidget *w = context_.window()) w->setWindowTitle(getWindowNameWithId(context_, client->peerId));
  g->cmFileModel()->updateCurrentClientId(client->id);
}

QCoro::Task<bool> handleWindowCloseButton(cv::WindowContext &context, DesktopTabController &controller) {
  QPointer<cv::WindowContext> alive(&context);
  if (controller.length() < 2) {
    closeCmWindow(context);
    co_return true;
  }
  bool yes = true;
  if (mainGetLocalBoolOptionSync(context, QStringLiteral("enable-confirm-closing-tabs"))) {
    yes = co_await closeConfirmDialog(context);
    if (!alive) co_return false;
  }
  if (yes) closeCmWindow(*alive);
  co_return yes;
}

// ---- Root page ----

DesktopServerPage::DesktopServerPage(cv::WindowContext &context, QWidget *parent) : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("cvDesktopServerPage"));
  controller_ = new DesktopTabController(DesktopTabType::cm, &context, this);
  context.registry().put(std::make_shared<DesktopTabController *>(controller_));
  connect(controller_, &QObject::destroyed, &context, [&context, c = controller_] {
    auto found = context.registry().find<DesktopTabController *>();
    if (found && *found == c) context.registry().remove<DesktopTabController *>();
  });
  // A window left without tabs is only hidden (the server model does that): it closes on the
  // server model's 13th empty poll, so a client that comes back within those seconds finds the
  // same window and its conversation.
  cv::WindowContext *ctx = &context;
  setCloseConfirmAsker(context, [ctx] { return askCloseConfirmInWindow(*ctx); });

  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  manager_ = new ConnectionManager(context, *controller_, this);
  lay->addWidget(manager_);
  connectModels();

  // The window's close, whatever asked for it, first ends the connections (see
  // closeWindowAfterCleanUp); the facility holds the close back until then.
  if (auto f = cv::MultiWindow::of(context)) {
    f->setPreventClose(0, true);
    QPointer<DesktopServerPage> self(this);
    listenerId_ = f->addEventListener(0, [self](cv::WindowEvent e) {
      if (e == cv::WindowEvent::Close && self) spawnLogged(self->closeWindowAfterCleanUp(), QStringLiteral("close"));
    });
  }
}

DesktopServerPage::~DesktopServerPage() {
  // The manager's views use the tab controller, an earlier child that would otherwise go first.
  delete manager_;
  if (listenerId_)
    if (auto f = cv::MultiWindow::of(context_)) f->removeEventListener(listenerId_);
}

void DesktopServerPage::connectModels() {
  auto global = cmGlobalFfi(context_);
  if (!global) return;
  // The controlled side's events reach the global session object's models through its dispatcher.
  global->ffiModel()->updateEventListener(global->sessionId, QString());
  ServerModel *server = global->serverModel();
  ChatModel *chat = global->chatModel();
  QPointer<DesktopTabController> c(controller_);
  cv::WindowContext *ctx = &context_;
  server->shell.addTab = [c, ctx](const std::shared_ptr<Client> &client) {
    if (!c) return;
    TabInfo tab;
    tab.key = QString::number(client->id);
    tab.label = cv::escapeControls(client->name);  // as the card shows it
    tab.closable = false;
    tab.onTap = [] {};
    tab.page = buildConnectionCard(*ctx, client);
    c->add(std::move(tab));
  };
  server->shell.removeTab = [c](int index) {
    if (c) c->remove(index);
  };
  server->shell.clearTabs = [c] {
    if (c) c->clear();
  };
  server->shell.jumpToTab = [c](int index) {
    if (c) c->jumpTo(index);
  };
  // The window closes through its close event, which ends the connections first.
  server->shell.closeWindow = [ctx] { closeCmWindow(*ctx); };
  chat->cmMode = true;
  chat->shell.selectedCmTabKey = [c]() -> QString {
    if (!c || c->selected() < 0 || c->selected() >= c->length()) return {};
    return c->tabs()[c->selected()].key;
  };
  // Clients the model listed before the page was there get their tabs now.
  for (const auto &client : server->clients()) server->shell.addTab(client);
}

QCoro::Task<> DesktopServerPage::closeWindowAfterCleanUp() {
  if (closing_) co_return;
  closing_ = true;
  QPointer<DesktopServerPage> self(this);
  QPointer<cv::WindowContext> ctx(&context_);
  auto global = cmGlobalFfi(context_);
  if (global) {
    // Both at once: every listed connection closed by the operator, and the global session object.
    QCoro::Task<> connections = global->serverModel()->closeAll(true);
    QCoro::Task<> session = global->close();
    try {
      co_await std::move(connections);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Closing the connections failed: ") + QString::fromUtf8(e.what()));
    }
    try {
      co_await std::move(session);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Closing the session failed: ") + QString::fromUtf8(e.what()));
    }
  }
  if (!ctx) co_return;
  if (auto f = cv::MultiWindow::of(*ctx)) f->setPreventClose(0, false);
  closeCmWindow(*ctx);
  // The connection manager is its process's only window, and may be a hidden one whose close
  // alone would not end the event loop.
  QCoreApplication::quit();
}

QWidget *connectionManagerWindowRoot(cv::WindowContext &context, const nlohmann::json &) {
  DesktopServerPage *page = nullptr;
  if (QWidget *window = context.window()) page = window->findChild<DesktopServerPage *>();
  if (!page) page = new DesktopServerPage(context);
  auto *frame = new CmBorderFrame();
  frame->layout()->addWidget(page);
  return workaroundWindowBorder(context, frame, false);
}
