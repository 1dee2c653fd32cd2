#include "desktop/widgets/session_chat_host.h"

#include <QApplication>
#include <QWidget>

#include "common/my_theme.h"
#include "common/widgets/draggable.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_routines.h"
#include "desktop/widgets/tab_controller.h"
#include "models/chat_model.h"
#include "models/draggable_positions.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

SessionChatHost::SessionChatHost(cv::WindowContext &ctx, std::shared_ptr<FFI> ffi, QWidget *view, QObject *parent)
    : QObject(parent), ctx_(ctx), ffi_(ffi), view_(view) {
  ChatModel *chat = ffi ? ffi->chatModel() : nullptr;
  if (!chat) return;
  QPointer<SessionChatHost> self(this);
  chat->shell.showChatOverlay = [self](QPointF pos) {
    if (self) self->show(pos);
  };
  chat->shell.hideChatOverlay = [self] {
    if (self && self->window_) self->window_->deleteLater();
  };
  useOverlayOfView();
  // The hooks reach the window the page is in now.
  QPointer<cv::WindowContext> context(&ctx);
  auto tabsOf = [context]() -> DesktopTabController * {
    if (!context) return nullptr;
    auto found = context->registry().find<DesktopTabController *>();
    return found ? *found : nullptr;
  };
  chat->shell.peerTab = [tabsOf](const QString &peerId) -> std::optional<ChatWindowShell::PeerTab> {
    DesktopTabController *tabs = tabsOf();
    if (!tabs) return std::nullopt;
    ChatWindowShell::PeerTab tab;
    for (int i = 0; i < tabs->length(); ++i)
      if (tabs->tabs()[i].key == peerId) {
        tab.exists = true;
        tab.selected = i == tabs->selected();
        break;
      }
    return tab;
  };
  chat->shell.selectPeerTab = [tabsOf](const QString &peerId) {
    if (DesktopTabController *tabs = tabsOf()) tabs->jumpToByKey(peerId);
  };
  chat->shell.isMinimised = [context] { return context && context->window() && context->window()->isMinimized(); };
  chat->shell.windowOnTop = [context](std::optional<int> windowId) {
    if (context) spawnLogged(::windowOnTop(*context, windowId), QStringLiteral("window on top"));
  };
}

SessionChatHost::~SessionChatHost() { detach(); }

void SessionChatHost::useOverlayOfView() {
  auto ffi = ffi_.lock();
  ChatModel *chat = ffi ? ffi->chatModel() : nullptr;
  if (!chat) return;
  if (BlockableOverlay *overlay = BlockableOverlay::enclosing(view_)) {
    overlay_ = overlay;
    chat->setOverlayState(&overlay->state());
  }
}

void SessionChatHost::detach() {
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  if (auto ffi = ffi_.lock())
    if (ChatModel *chat = ffi->chatModel()) {
      chat->shell.showChatOverlay = nullptr;
      chat->shell.hideChatOverlay = nullptr;
      // The page's overlay stays with its page; the model falls back to its own.
      if (overlay_ && &chat->overlayState() == &overlay_->state()) chat->setOverlayState(nullptr);
    }
  ffi_.reset();
  if (window_) window_->deleteLater();
}

void SessionChatHost::show(QPointF pos) {
  auto ffi = ffi_.lock();
  if (!ffi || !view_) return;
  if (window_) window_->deleteLater();
  if (!overlay_) useOverlayOfView();
  // The panel lives over the page's view, in its overlay above the blocking layer when there is one.
  QWidget *layer = overlay_ ? static_cast<QWidget *>(overlay_) : view_.data();
  QWidget *top = view_->window();
  // The start position is in the window's coordinates.
  const QPointF start = top ? QPointF(layer->mapFrom(top, pos.toPoint())) : pos;
  window_ = new DraggableChatWindow(start, DraggablePositions::of(ctx_).chat, ffi->chatModel(), layer);
  // The page paints black behind the picture; the panel keeps the window's theme, also when the
  // theme changes while it is open.
  window_->setPalette(top ? top->palette() : QPalette());
  QPointer<QWidget> panel(window_);
  QPointer<QWidget> view(view_);
  connect(&MyTheme::of(ctx_), &MyTheme::themeChanged, window_, [panel, view] {
    if (panel && view && view->window()) panel->setPalette(view->window()->palette());
  });
  window_->show();
  window_->raise();
  // Presses reach the panel's own widgets first: they are watched while a panel is shown.
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  QPointer<SessionChatHost> self(this);
  // The panel is half destroyed when this runs: it is compared by address only, never read as a
  // panel. A panel replaced meanwhile leaves the filter to the one shown now.
  shownPanel_ = window_.data();
  connect(window_, &QObject::destroyed, this, [self](QObject *gone) {
    if (!self || !self->filtering_ || self->shownPanel_.data() != gone) return;
    qApp->removeEventFilter(self);
    self->filtering_ = false;
  });
}

bool SessionChatHost::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::MouseButtonPress || !window_) return false;
  auto *w = qobject_cast<QWidget *>(watched);
  if (!w || (w != window_ && !window_->isAncestorOf(w))) return false;
  if (auto ffi = ffi_.lock())
    if (ChatModel *chat = ffi->chatModel()) chat->onChatWindowPressed();
  return false;
}
