/*
 * Hosts one remote-desktop session in a tab and ties its models to the widgets that show and steer
 * it. start() creates the session, builds the nested body widgets, starts the connection and then
 * binds watchers to the models and to the peer's shared states. After that the page is driven by
 * events: model changes end in refreshBody(), cursor changes in updateLocalCursor() and
 * updateCursorLayer(), and pointer, focus and window events in calls to the input model. The
 * windowBlurred_ flag links the last group, as it decides whether gaining the keyboard focus
 * counts. dispose() undoes the bindings to the window and either ends the session or leaves it to
 * the window that took it over.
 */
#include "remote_page.h"

#include <QCoroTask>
#include <QEvent>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/close_connection.h"
#include "common/translate.h"
#include "common/wakelock_manager.h"
#include "common/widgets/draggable.h"
#include "common/widgets/input_regions.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/quality_monitor.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/refresh_wrapper.h"
#include "desktop/widgets/cursor_paint.h"
#include "desktop/widgets/remote_image_view.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/session_chat_host.h"
#include "desktop/widgets/tab_controller.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/display_menu_entries.h"
#include "models/draggable_positions.h"
#include "models/quality_monitor_model.h"
#include "models/recording_model.h"
#include "utils/task_helpers.h"
#include "models/wayland_keyboard_consent.h"
#include "models/cursor_data.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "models/texture_model.h"
#include "models/toolbar_state.h"
#include "multi_window.h"
#include "overlay_host.h"
#include "pixelbuffer_texture.h"
#include "models/peer_info.h"
#include "window_context.h"
#include "desktop/pages/session_tab_helpers.h"

// Creates the window's shared object on first use. The registry keeps a shared pointer to it, so
// the returned reference stays valid after the local one is gone.
CloseSessionOnDispose &CloseSessionOnDispose::of(cv::WindowContext &ctx) {
  auto found = ctx.registry().find<CloseSessionOnDispose>();
  if (!found) found = ctx.registry().put(std::make_shared<CloseSessionOnDispose>());
  return *found;
}

// Holds the window-event registration made in start(); dispose() resets it.
struct RemotePage::Private {
  PageWindowListener windowListener;
};

// A toolbar state passed in is shared with the caller; without one the page makes its own.
RemotePage::RemotePage(cv::WindowContext &ctx, RemotePageParams params, DesktopTabController *tabController,
                       std::shared_ptr<ToolbarState> toolbarState, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)), tabController_(tabController), d_(new Private),
      toolbarState_(toolbarState ? std::move(toolbarState) : std::make_shared<ToolbarState>(ctx)) {
  setObjectName(QStringLiteral("cvRemotePage_") + params_.id);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  // The shared states must exist before start(), because the bindings made there look them up by
  // peer id and skip those they do not find.
  initSharedStates(ctx, params_.id);
  // Must precede start(): buildBody() dereferences this state when it makes the overlay.
  overlayState_ = std::make_unique<BlockableOverlayState>();
  start();
}

RemotePage::~RemotePage() {
  // The toolbar goes first: it unregisters its listener from this page while the page is whole.
  delete toolbar_;
  toolbar_ = nullptr;
  dispose();
}

QUuid RemotePage::sessionId() const { return ffi_ ? ffi_->sessionId : QUuid(); }

// The live state wins over the display the page was opened with; the result is empty if neither is
// known.
std::optional<int> RemotePage::currentDisplay() const {
  if (auto s = findPeerState<CurrentDisplayState>(ctx_, params_.id)) return s->value();
  return params_.display;
}

QWidget *RemotePage::focusNode() const { return keyScope_ ? keyScope_->focusNode() : nullptr; }

// A page without a tab controller counts as selected. The range check covers a controller with no
// selection or one whose index is past its tabs.
bool RemotePage::isSelectedTab() const {
  if (!tabController_) return true;
  const int sel = tabController_->selected();
  const auto &tabs = tabController_->tabs();
  return sel >= 0 && sel < tabs.size() && tabs[sel].key == params_.id;
}

// Keeps the keyboard from going to the session while its tab is in the background or the overlay's
// middle layer is blocked.
bool RemotePage::windowsCanFocusRemoteInput() const { return isSelectedTab() && !overlayState_->middleBlocked(); }

// Brings the page up in a fixed order: session object, widgets, dialog overlay, connection, then
// the watchers. The widgets come before the connection because they take references to the
// session's models and because an error box needs an overlay to appear in.
void RemotePage::start() {
  ffi_ = FFI::create(ctx_, params_.sessionId.value_or(QUuid()));
  ctx_.registry().put(ffi_, params_.id);
  OverlayDialogManager &dialogs = sessionDialogs(*ffi_);

  buildBody();
  // The page's overlay hosts the session's dialogs from the start, so a failure below can be shown.
  dialogs.setOverlayState(cv::OverlayHost::of(overlayWidget_));
  overlayState_->applyFfi();

  QPointer<RemotePage> self(this);
  ImageModel *image = ffi_->imageModel();
  // The page may be gone or disposed when the first image arrives, so the callback checks both the
  // guard pointer and the session.
  image->addCallbackOnFirstImage([self](const QString &) {
    if (!self || !self->ffi_) return;
    self->ffi_->canvasModel()->activateLocalCursor();
    // A Mac peer needs the local keyboard's layout type.
    if (const PeerInfo *info = self->ffi_->ffiModel()->peerInfo())
      showKBLayoutTypeChooserIfNeeded(self->ctx_, info->platform, sessionDialogs(*self->ffi_));
    self->ffi_->recordingModel()->readStatusFromCore();
  });

  // Values missing from the page's parameters become an empty string or false here, while the
  // window id and display settings are passed through as they are.
  FfiStartOptions options;
  options.password = params_.password.value_or(QString());
  options.isSharedPassword = params_.isSharedPassword.value_or(false);
  options.forceRelay = params_.forceRelay.value_or(false);
  options.switchUuid = params_.switchUuid.value_or(QString());
  options.tabWindowId = params_.tabWindowId;
  options.display = params_.display;
  options.displays = params_.displays;
  // Decides below whether the connecting box is shown and the session's events are listened to.
  // After a failed start both are skipped, so the error box is not followed by "Connecting...".
  bool started = false;
  try {
    ffi_->start(params_.id, options);
    started = true;
  } catch (...) {
    // The tab stays so that the user sees why; its error box closes it.
    cv::log(QStringLiteral("Failed to start session with ") + params_.id + QStringLiteral(": ") +
            errorText(std::current_exception()));
    msgBox(ffi_->sessionId, QStringLiteral("error"), QStringLiteral("Connection Error"),
           userErrorText(std::current_exception()), QString(), dialogs);
  }

  if (started) {
    // Deferred until the event loop runs again, so the loading box opens after the constructor has
    // finished.
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->ffi_) return;
      cv::WindowContext *ctx = &self->ctx_;
      // The cancel callback holds the session weakly; the box therefore does not keep alive a
      // session that has ended meanwhile.
      std::weak_ptr<FFI> session = self->ffi_;
      // Cancel closes this page's own tab, not whichever tab is selected by then.
      sessionDialogs(*self->ffi_).showLoading(translate(*ctx, QStringLiteral("Connecting...")),
                                              [ctx, session] { closeSessionTab(*ctx, session); });
      // The cursor toggles of the session, as the peer's shared states.
      try {
        CorvaneImpl &bind = PlatformFFI::of(*ctx).bind();
        const QUuid sid = self->ffi_->sessionId;
        // Copies the core's stored toggle into the shared state that the cursor code watches;
        // setting it can change the cursor layer through the bindings of watchCursor().
        setPeerState<ShowRemoteCursorState>(*ctx, self->params_.id,
                                            bind.sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor")));
        if (auto zoom = PeerBoolOption::find(*ctx, self->params_.id, kZoomCursorOption))
          zoom->set(bind.sessionGetToggleOptionSync(sid, kZoomCursorOption));
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("Failed to read the cursor toggles: ") + QString::fromUtf8(e.what()));
      }
    });
  }
  // The page itself is the key of the request, and the window events below use the same key to
  // switch it off on minimize and on again later.
  WakelockManager::of(ctx_).enable(this);
  if (started) ffi_->ffiModel()->updateEventListener(ffi_->sessionId, params_.id);
  spawnLogged(ffi_->qualityMonitorModel()->checkShowQualityMonitor(ffi_->sessionId), QStringLiteral("checkShowQualityMonitor"));
  sessionDialogs(*ffi_).loadMobileActionsOverlayVisible();

  // Window events of this page's window.
  if (auto f = cv::MultiWindow::of(ctx_)) {
    // The facility and the id are kept together so that the registration can be taken back in
    // dispose().
    d_->windowListener.facility = f;
    d_->windowListener.id = f->addEventListener(ctx_.windowId(), [self](cv::WindowEvent e) {
      if (self) self->onWindowEvent(e);
    });
  }
  QTimer::singleShot(0, this, [self] {
    if (self && self->tabController_ && self->tabController_->onSelected) self->tabController_->onSelected(self->params_.id);
  });
  pointerLockCenterTimer_ = new QTimer(this);
  pointerLockCenterTimer_->setObjectName(QStringLiteral("cvPointerLockCenterTimer"));
  // Single-shot, and started anew on each move or resize, so it fires after the window has come to
  // rest.
  pointerLockCenterTimer_->setSingleShot(true);
  pointerLockCenterTimer_->setInterval(kPointerLockCenterDelayMs);
  connect(pointerLockCenterTimer_, &QTimer::timeout, this, [self] {
    if (self && self->ffi_ && self->ffi_->inputModel()->relativeMouseMode()) self->ffi_->inputModel()->updatePointerLockCenter();
  });
  // Lets the input model drop an update that is still pending. dispose() clears this again, as the
  // session can live on without the page.
  ffi_->inputModel()->setPointerLockCenterCanceller([self] {
    if (self && self->pointerLockCenterTimer_) self->pointerLockCenterTimer_->stop();
  });

  // The body follows the session: peer information and the first image.
  FfiModel *model = ffi_->ffiModel();
  model->waitForFirstImage.bind(this, [self](const bool &) {
    if (self) self->refreshBody();
  });
  connect(model, &FfiModel::changed, this, &RemotePage::refreshBody);
  connect(model, &FfiModel::peerInfoReplaced, this, &RemotePage::refreshBody);
  // And the shown display: all displays want a texture each, one display only its own.
  if (auto shown = CurrentDisplayState::find(ctx_, params_.id))
    shown->bind(this, [self](const int &) {
      if (self) self->refreshBody();
    });
  // Brings the body in line with a session that already has its peer information or image, in
  // which case no signal would announce them.
  refreshBody();
  watchCursor();
  watchOverlays();
}

// Runs after buildBody(), since the chat window and the mobile bar are both placed in the hover
// area.
void RemotePage::watchOverlays() {
  QPointer<RemotePage> self(this);
  // The floating chat window of the session, and the chat's reach to the window's tabs.
  chatHost_ = new SessionChatHost(ctx_, ffi_, hoverArea_, this);
  // The Android navigation bar follows the dialog manager's flag.
  sessionDialogs(*ffi_).mobileActionsOverlayVisible.bind(this, [self](const bool &) {
    if (self) self->updateMobileActions();
  });
  // The bar's size follows the canvas scale, so a canvas change may call for a new one.
  connect(ffi_->canvasModel(), &CanvasModel::changed, this, &RemotePage::updateMobileActions);
  // Peer information arriving (again) brings the Wayland keyboard mode to "map" once.
  connect(ffi_->ffiModel(), &FfiModel::peerInfoReplaced, this, &RemotePage::watchPeerInfoForWayland);
  watchPeerInfoForWayland();
}

void RemotePage::watchPeerInfoForWayland() {
  PeerInfo *info = ffi_ ? ffi_->ffiModel()->peerInfo() : nullptr;
  // The same object can be reported again; comparing it with the remembered one avoids a second
  // binding on it.
  if (!info || info == waylandPeerInfo_.data()) return;
  waylandPeerInfo_ = info;
  QPointer<RemotePage> self(this);
  info->isSet.bind(this, [self](const bool &set) {
    if (self && set) spawnLogged(self->normalizeWaylandKeyboardModeIfNeeded(), QStringLiteral("Wayland keyboard mode"));
  });
  // Covers information that was complete before the binding was made. A run that is already under
  // way makes this one return at once.
  if (info->isSet()) spawnLogged(normalizeWaylandKeyboardModeIfNeeded(), QStringLiteral("Wayland keyboard mode"));
}

// Two flags guard this task: one says the mode is known to be "map", the other that a run is
// waiting on the core. Without the second, two notices in quick succession would both send the
// change.
QCoro::Task<> RemotePage::normalizeWaylandKeyboardModeIfNeeded() {
  if (!ffi_ || waylandModeNormalized_ || waylandNormalizing_) co_return;
  QPointer<RemotePage> self(this);
  waylandNormalizing_ = true;
  // A copy of the shared pointer keeps the session alive across the waits below, even if the page
  // lets go of its own.
  std::shared_ptr<FFI> ffi = ffi_;
  try {
    const PeerInfo *info = ffi->ffiModel()->peerInfo();
    CorvaneImpl &bind = PlatformFFI::of(ctx_).bind();
    const QUuid sid = ffi->sessionId;
    // If the peer does not qualify, the done flag stays false, so later peer information gets
    // another try.
    if (info && info->platform == QLatin1String("Linux") && info->isWayland() &&
        bind.sessionIsKeyboardModeSupported(sid, QStringLiteral("map"))) {
      const auto mode = co_await bind.sessionGetKeyboardMode(sid);
      if (!self) co_return;
      if (mode.value_or(QString()) == QLatin1String("map")) {
        waylandModeNormalized_ = true;
      } else {
        co_await bind.sessionSetKeyboardMode(sid, QStringLiteral("map"));
        // The page can be destroyed during each wait, so its members are touched only after the
        // guard pointer has been tested.
        if (!self) co_return;
        // The input model learns of the new mode after the core has accepted it; the done flag is
        // set last, so a failure at any step leaves the work open.
        co_await ffi->inputModel()->updateKeyboardMode();
        if (self) waylandModeNormalized_ = true;
      }
    }
  } catch (...) {
    cv::log(QStringLiteral("Failed to normalize Wayland keyboard mode: ") + errorText(std::current_exception()));
  }
  // Reached after a failure too, because the catch above does not return; otherwise one error
  // would block later attempts.
  if (self) waylandNormalizing_ = false;
}

DraggableChatWindow *RemotePage::chatWindow() const { return chatHost_ ? chatHost_->window() : nullptr; }

// Can be called at any time: it compares what should be shown with what is there and removes,
// keeps or creates the bar accordingly.
void RemotePage::updateMobileActions() {
  if (!ffi_ || !hoverArea_) return;
  const PeerInfo *info = ffi_->ffiModel()->peerInfo();
  const bool want = info && info->platform == QLatin1String("Android") && sessionDialogs(*ffi_).mobileActionsOverlayVisible();
  // Twice the canvas scale, but not below 0.85. A canvas at 0.3 gives 0.6 and is raised to 0.85;
  // one at 0.5 gives 1.0.
  const double scale = std::max(0.85, 2 * ffi_->canvasModel()->scale());
  // The scale is fixed when the bar is made, so a changed scale means deleting it and building
  // another below.
  if (mobileActions_ && (!want || mobileActions_->scale() != scale)) {
    delete mobileActions_.data();
    mobileActions_ = nullptr;
  }
  if (!want || mobileActions_) return;
  const QSizeF view(hoverArea_->size());
  // Not laid out yet: the bar is placed once the page has its size.
  if (!hoverArea_->isVisible() || view.width() < 200 * scale || view.height() < 125 * scale) return;
  // A reference to the window's stored position, not a copy: it outlives the bar, and a rebuilt
  // one opens where the last one stood.
  DraggableKeyPosition &position = DraggablePositions::of(ctx_).mobileActions;
  if (position.isInvalid())
    position.update({(view.width() - 200 * scale) / 2, view.height() - 125 * scale});
  else
    position.tryAdjust(view, 200, 45, scale);
  std::weak_ptr<FFI> weak = ffi_;
  // Turns a member function of the input model into a button callback. The session is locked at
  // the moment of the click, and nothing happens if it is gone.
  const auto call = [weak](QCoro::Task<> (InputModel::*action)(), const char *what) {
    return [weak, action, what] {
      if (auto f = weak.lock()) spawnLogged((f->inputModel()->*action)(), QString::fromLatin1(what));
    };
  };
  DraggableMobileActions::Actions actions{call(&InputModel::onMobileBack, "Back"), call(&InputModel::onMobileHome, "Home"),
                                          call(&InputModel::onMobileApps, "Apps"), [weak] {
                                            if (auto f = weak.lock()) sessionDialogs(*f).setMobileActionsOverlayVisible(false);
                                          }};
  mobileActions_ = new DraggableMobileActions(scale, position, actions, hoverArea_);
  sessionDialogs(*ffi_).setMobileActionsOverlayEntry(mobileActions_);
  mobileActions_->show();
}

// Both cursor updates run on any change that can affect them. They are cheap to repeat, as each
// stops when its outcome is the same as before.
void RemotePage::watchCursor() {
  QPointer<RemotePage> self(this);
  const auto refresh = [self] {
    if (!self) return;
    self->updateLocalCursor();
    self->updateCursorLayer();
  };
  cursorOverImage.bind(this, [refresh](const bool &) { refresh(); });
  // The states come as different pointer types, hence the generic parameter. One that is missing
  // is skipped and counts as false in the updates.
  const auto bindBool = [this, refresh](auto state) {
    if (state) state->bind(this, [refresh](const bool &) { refresh(); });
  };
  bindBool(findPeerState<KeyboardEnabledState>(ctx_, params_.id));
  bindBool(findPeerState<RemoteCursorMovedState>(ctx_, params_.id));
  bindBool(findPeerState<ShowRemoteCursorState>(ctx_, params_.id));
  bindBool(PeerBoolOption::find(ctx_, params_.id, kZoomCursorOption));
  connect(ffi_->cursorModel(), &CursorModel::changed, this, [self] {
    if (!self) return;
    self->updateLocalCursor();
    // A new cursor shape or position does not change whether the layer is shown, so a repaint is
    // enough, and that only while the layer is visible.
    if (self->cursorLayerShown_) self->imageView_->update();
  });
  connect(ffi_->canvasModel(), &CanvasModel::changed, this, refresh);
  connect(ffi_->ffiModel(), &FfiModel::changed, this, refresh);
  cursorPaint_ = std::make_unique<CursorPaint>(ctx_, *ffi_->cursorModel(), *ffi_->canvasModel(), *ffi_->ffiModel(),
                                               [self] {
                                                 if (!self) return false;
                                                 auto zoom = PeerBoolOption::find(self->ctx_, self->params_.id, kZoomCursorOption);
                                                 return zoom && zoom->value();
                                               });
  // Must follow the creation of cursorPaint_: updateCursorLayer() returns early without it, and a
  // layer wanted from the start would not appear until the next change.
  refresh();
}

// The local cursor is enlarged or shrunk with the picture only if zooming is on and the view style
// is "adaptive". A canvas scale of 0.5 on a screen with a pixel ratio of 1.5 gives 0.75.
// Dereferences the session, so callers must have checked it.
double RemotePage::localCursorScale() const {
  auto zoom = PeerBoolOption::find(ctx_, params_.id, kZoomCursorOption);
  const CanvasModel &canvas = *ffi_->canvasModel();
  if (zoom && zoom->value() && canvas.viewStyle().style == QLatin1String("adaptive"))
    return canvas.scale() * canvas.devicePixelRatio();
  return 1.0;
}

// Chooses among three outcomes: no cursor of its own when the pointer is off the image, a blank
// one when the local pointer should not be seen, or one built from cursor data. A text signature
// stands for the choice, so unchanged results are recognised.
void RemotePage::updateLocalCursor() {
  if (!ffi_ || !imageRegion_) return;
  const auto flag = [](auto state) { return state && state->value(); };
  const PeerInfo *info = ffi_->ffiModel()->peerInfo();
  std::optional<QCursor> cursor;
  QString signature;
  if (!cursorOverImage()) {
    signature = QStringLiteral("defer");
  } else if ((info && info->cursorEmbedded()) || ffi_->inputModel()->relativeMouseMode() ||
             (flag(findPeerState<KeyboardEnabledState>(ctx_, params_.id)) &&
              flag(findPeerState<RemoteCursorMovedState>(ctx_, params_.id)))) {
    // The peer's cursor shows in the picture, the pointer is locked, or the peer's user moves it.
    cursor = QCursor(Qt::BlankCursor);
    signature = QStringLiteral("none");
  } else {
    CursorModel &model = *ffi_->cursorModel();
    CursorData *data = nullptr;
    if (flag(findPeerState<KeyboardEnabledState>(ctx_, params_.id))) {
      // Until the peer has sent a cursor, the predefined default takes its place.
      data = model.cache() ? model.cache() : PredefinedCursor::of(ctx_, PredefinedCursor::Kind::defaultCursor).cache();
    } else {
      // Without keyboard permission the pointer shows that input is not accepted.
      data = PredefinedCursor::of(ctx_, PredefinedCursor::Kind::forbidden).cache();
    }
    const double scale = localCursorScale();
    cursor = buildCursorOfCache(ctx_, model, data, scale);
    signature = data ? data->keyAt(data->scale) : QStringLiteral("defer");
  }
  // This runs on canvas and model changes as well, so setting the same cursor again is avoided.
  if (signature == localCursorSignature_) return;
  localCursorSignature_ = signature;
  imageRegion_->setRegionCursor(cursor);
}

void RemotePage::updateCursorLayer() {
  if (!ffi_ || !imageView_ || !cursorPaint_) return;
  const auto flag = [](auto state) { return state && state->value(); };
  const PeerInfo *info = ffi_->ffiModel()->peerInfo();
  // The layer is drawn when the peer's cursor is not already part of the picture, the user wants
  // to see it, and the remote side has moved it.
  const bool show = !(info && info->cursorEmbedded()) && flag(findPeerState<ShowRemoteCursorState>(ctx_, params_.id)) &&
                    flag(findPeerState<RemoteCursorMovedState>(ctx_, params_.id));
  if (show == cursorLayerShown_) return;
  cursorLayerShown_ = show;
  if (show) {
    CursorPaint *paint = cursorPaint_.get();
    imageView_->setOverlayPainter([paint](QPainter &p) { paint->paint(p); });
  } else {
    // An empty function takes the painter off the image again.
    imageView_->setOverlayPainter({});
  }
}

// Nests the widgets from the inside out: image view, pointer region, gesture region, hover area,
// key focus scope, overlay. The quality panel and the toolbar are children of the hover area that
// float beside its layout. Nothing here needs a running connection, but the session object must
// exist.
void RemotePage::buildBody() {
  InputModel &input = *ffi_->inputModel();
  QPointer<RemotePage> self(this);

  // The image with its input regions, in a hover area that tells the core whether system keys go
  // to the session.
  auto *desktop = new QWidget;
  desktop->setObjectName(QStringLiteral("cvRemoteDesktopBody"));
  desktop->setAttribute(Qt::WA_Hover, true);
  // eventFilter() handles this widget's enter, leave, show and resize events.
  desktop->installEventFilter(this);
  hoverArea_ = desktop;
  auto *desktopLay = new QVBoxLayout(desktop);
  desktopLay->setContentsMargins(0, 0, 0, 0);

  imageView_ = new RemoteImageView(*ffi_->imageModel(), *ffi_->canvasModel());
  imageView_->setObjectName(QStringLiteral("cvRemoteImageView"));
  // Frames the core writes into the displays' pixel-buffer textures are painted from there.
  if (auto textures = ctx_.registry().find<cv::PixelbufferTextures>())
    imageView_->setTextureModel(ffi_->textureModel(), textures.get());
  QPointer<RemoteImageView> view(imageView_);
  // These functions are stored in the session, which can outlive the view. They fall back to an
  // empty size and a pixel ratio of 1 once it is gone.
  ffi_->viewSize = [view] { return view ? QSizeF(view->size()) : QSizeF(); };
  ffi_->viewDevicePixelRatio = [view] { return view ? view->devicePixelRatioF() : 1.0; };
  // The session object can outlive this window's context (a task still holding it resumes later).
  ffi_->viewFullScreen = [ctx = QPointer<cv::WindowContext>(&ctx_)] {
    return ctx && StateGlobal::instance(*ctx).fullscreen();
  };
  connect(imageView_, &RemoteImageView::viewSizeChanged, this, [self](QSize size) {
    if (!self || !self->ffi_) return;
    // A resized view changes how the picture is fitted, and the input model needs the new size as
    // well.
    self->ffi_->canvasModel()->updateViewStyle();
    self->ffi_->inputModel()->updateImageWidgetSize(size);
  });
  // The region reports the pointer entering, leaving and pressing; these three callbacks drive the
  // hover state, the focus and the edge scrolling.
  imageRegion_ = new RawPointerMouseRegion(
      input, imageView_, std::nullopt, [self](QPointF pos) { if (self) self->enterView(pos); },
      [self](QPointF pos) { if (self) self->leaveView(pos); }, [self](QMouseEvent &) { if (self) self->onPointerDown(); });
  imageRegion_->setObjectName(QStringLiteral("cvRemoteImagePointerRegion"));
  // Touch and pen gestures over the picture; the mouse goes on to the pointer region inside.
  imageGestures_ = new RawTouchGestureDetectorRegion(ffi_, imageRegion_, false);
  imageGestures_->setObjectName(QStringLiteral("cvRemoteImageRegion"));
  desktopLay->addWidget(imageGestures_);

  // The quality panel sits 10 px from the top and right edges; pointer input over it reaches the
  // session like input over the image. Its figures come with the quality monitor.
  qualityMonitor_ = new QualityMonitor(*ffi_->qualityMonitorModel());
  auto *qualityPointer = new RawPointerMouseRegion(input, qualityMonitor_, std::nullopt, {}, {},
                                                   [self](QMouseEvent &) { if (self) self->onPointerDown(); });
  // Parented to the hover area but not added to its layout, so it takes no room from the image and
  // has to be positioned by hand.
  qualityRegion_ = new RawTouchGestureDetectorRegion(ffi_, qualityPointer, false, desktop);
  qualityRegion_->setObjectName(QStringLiteral("cvQualityMonitor"));
  qualityRegion_->setVisible(ffi_->qualityMonitorModel()->show);
  connect(ffi_->qualityMonitorModel(), &QualityMonitorModel::changed, this, [self] {
    if (!self || !self->qualityRegion_) return;
    // New figures can change the panel's size, so it is resized and put back against the right
    // edge after each report.
    self->qualityRegion_->setVisible(self->ffi_->qualityMonitorModel()->show);
    self->qualityRegion_->adjustSize();
    self->placeQualityMonitor();
  });

  // The session toolbar floats over the image, under the overlay that hosts the session's dialogs.
  RemoteToolbar::Hooks hooks;
  hooks.registerImageHoverListener = [self](const void *key, std::function<void(bool)> listener) {
    if (self) self->registerImageHoverListener(key, std::move(listener));
  };
  hooks.unregisterImageHoverListener = [self](const void *key) {
    if (self) self->unregisterImageHoverListener(key);
  };
  hooks.setRemoteState = [self] {
    if (self) self->refreshBody();
  };
  hooks.closeCancelled = [self]() -> QCoro::Task<bool> {
    // Without a page or a handler the answer is false, meaning that nobody called the closing off.
    if (!self || !self->closeCancelled) co_return false;
    co_return co_await self->closeCancelled();
  };
  toolbar_ = new RemoteToolbar(ctx_, params_.id, ffi_, *toolbarState_, std::move(hooks), desktop);
  // The toolbar leaves the screen while the pointer is locked to the session.
  QPointer<RemoteToolbar> bar(toolbar_);
  input.relativeMouseModeState().bind(this, [bar](const bool &on) {
    if (bar) bar->setWithheld(on);
  });

  keyScope_ = new RawKeyFocusScope(input, desktop, [self](bool focus) { if (self) self->onFocusChange(focus); });

  // The blockable overlay around the body hosts the session's dialogs.
  auto *blockable = new BlockableOverlay(keyScope_, *overlayState_);
  blockable->setObjectName(QStringLiteral("cvRemoteOverlay"));
  overlayWidget_ = blockable;
  // The toolbar lies above the layer that an active chat window puts over the session: its buttons
  // take their first click as ever.
  blockable->leaveUncovered(toolbar_);
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(blockable);
}

// Derives the body's state from the models afresh on each call, whatever the trigger was, so the
// signals may arrive in any order or more than once.
void RemotePage::refreshBody() {
  if (!ffi_) return;
  FfiModel *model = ffi_->ffiModel();
  if (PeerInfo *info = model->peerInfo(); info && info != bodyPeerInfo_.data()) {
    // The body follows the peer information the moment it is set, not when the model next reports
    // a change: the model reports it only after further round trips to the core, and a late look
    // would take a box shown meanwhile (a dropped connection's error) for a connecting box.
    bodyPeerInfo_ = info;
    QPointer<RemotePage> self(this);
    info->isSet.bind(this, [self](const bool &) {
      if (self) self->refreshBody();
    });
  }
  const bool peerInfo = model->peerInfo() && model->peerInfo()->isSet();
  const bool imageArrived = !model->waitForFirstImage();
  const bool running = peerInfo && imageArrived;
  // True only on the step from not running to running. Later refreshes leave open dialogs alone.
  if (running && !running_) {
    // A new image host: the connecting boxes go, the overlay starts unblocked; unless the privacy
    // mode was switched in the last three seconds, whose dialogs then stay.
    if (TogglePrivacyModeTime::get(ctx_).msecsTo(QDateTime::currentDateTime()) > 3000) {
      sessionDialogs(*ffi_).dismissAll();
      overlayState_->setMiddleBlocked(false);
      overlayState_->applyFfi();
    }
  }
  // Recorded even if the dialogs were spared above, so they are not dismissed by a refresh that
  // comes after the three seconds.
  running_ = running;
  if (peerInfo) {
    // The texture model is told the current display before the view receives its list of displays.
    if (auto display = currentDisplay()) ffi_->textureModel()->updateCurrentDisplay(*display);
    syncTextureDisplays();
  }
  // Peer information is enough to show the image widget; it does not wait for the first image.
  imageView_->setVisible(peerInfo);
}

// Tells the view which displays to paint and where. It runs from refreshBody() and again whenever
// the peer reports a change in its displays.
void RemotePage::syncTextureDisplays() {
  FfiModel *model = ffi_->ffiModel();
  PeerInfo *info = model->peerInfo();
  if (!info) return;
  if (info != watchedPeerInfo_.data()) {
    watchedPeerInfo_ = info;
    // The unique flag matters if an earlier information object comes back after another: it would
    // differ from the remembered one but still carry the first connection.
    connect(info, &PeerInfo::displaysChanged, this, &RemotePage::syncTextureDisplays, Qt::UniqueConnection);
  }
  // The value -1 stands for all displays. With three displays, -1 lists 0, 1 and 2, while 1 lists
  // just the second, still under its own index 1.
  const bool all = info->currentDisplay == -1;
  QList<RemoteImageView::TextureDisplay> shown;
  for (int i = 0; i < info->displays.size(); ++i) {
    if (!all && i != info->currentDisplay) continue;
    const RemoteDisplay &d = info->displays[i];
    shown.append({i, QRectF(d.x, d.y, d.width, d.height), d.scale});
  }
  // If the model has no overall rectangle, the first listed display supplies the bounds; with an
  // empty list they are empty.
  const QRectF bounds = model->displaysRect().value_or(shown.isEmpty() ? QRectF() : shown.first().rect);
  imageView_->setTextureDisplays(shown, bounds, all, model->isPeerLinux());
}

bool RemotePage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == hoverArea_) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
      // Entering the hover area sends false and leaving it sends true, so system keys go to the
      // session only while the pointer is over it.
      const bool stop = event->type() == QEvent::Leave;
      try {
        // A failure can come in two ways: later through the future, which onFailed logs, or at
        // once as a throw, which the catch logs.
        PlatformFFI::of(ctx_).bind().hostStopSystemKeyPropagate(stop).onFailed([](const QException &e) {
          cv::log(QStringLiteral("host_stop_system_key_propagate failed: ") + QString::fromUtf8(e.what()));
        });
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("host_stop_system_key_propagate failed: ") + QString::fromUtf8(e.what()));
      }
    } else if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
      placeQualityMonitor();
      // The mobile bar is held back while the area is hidden or too small for it, so showing and
      // resizing are the moments to try again.
      if (ffi_) updateMobileActions();
    }
  }
  // The event is passed on in each case; the filter only watches.
  return QWidget::eventFilter(watched, event);
}

void RemotePage::placeQualityMonitor() {
  if (!qualityRegion_ || !hoverArea_) return;
  // A size hint can be empty or invalid, and the panel is then given at least one pixel each way.
  const QSize s = qualityRegion_->sizeHint().expandedTo(QSize(1, 1));
  // Ten pixels are kept free on the right: in an area 1000 wide, a panel of 200 starts at x 790.
  qualityRegion_->setGeometry(hoverArea_->width() - 10 - s.width(), 10, s.width(), s.height());
  // Over the picture, under the toolbar: in a small window the two meet, and the toolbar's
  // buttons must stay on top and take their clicks.
  if (toolbar_ && toolbar_->parentWidget() == qualityRegion_->parentWidget())
    qualityRegion_->stackUnder(toolbar_);
  else
    qualityRegion_->raise();
}

void RemotePage::onPointerDown() {
  // A press on the image shows that the window is in use, so a flag left over from an earlier blur
  // is cleared first. Otherwise onFocusChange() would answer the focus set below by removing it
  // again.
  if (windowBlurred_) {
    cv::log(QStringLiteral("Unexpected status: onPointerDown is triggered while the remote window is in blur status"));
    windowBlurred_ = false;
  }
  if (QWidget *node = focusNode(); node && !node->hasFocus()) node->setFocus(Qt::MouseFocusReason);
}

// Tells the input model whether the keyboard belongs to the session. While the window is blurred a
// gain of focus is not accepted: the model hears "left" whatever the argument says.
void RemotePage::onFocusChange(bool hasFocus) {
  cv::log(QStringLiteral("onFocusChange(window active:") + (windowBlurred_ ? QStringLiteral("false") : QStringLiteral("true")) +
          QStringLiteral(") ") + (hasFocus ? QStringLiteral("true") : QStringLiteral("false")));
  if (!ffi_) return;
  if (windowBlurred_) {
    QPointer<RemotePage> self(this);
    // The focus is cleared in a later turn of the event loop because this code runs inside the
    // change that is just being made.
    QTimer::singleShot(0, this, [self] {
      if (self && self->focusNode()) self->focusNode()->clearFocus();
    });
    ffi_->inputModel()->enterOrLeave(false);
  } else {
    ffi_->inputModel()->enterOrLeave(hasFocus);
  }
}

void RemotePage::enterView(QPointF) {
  if (!ffi_) return;
  cursorOverImage.set(true);
  // Scrolling at the edges is armed on entering and disabled again in leaveView().
  ffi_->canvasModel()->rearmEdgeScroll();
  tellImageHover(imageHoverListener_, true, "RemotePage");
  // Hovering takes the keyboard focus, but not in an inactive window, a background tab or under a
  // blocking dialog.
  if (!windowBlurred_ && windowsCanFocusRemoteInput())
    if (QWidget *node = focusNode(); node && !node->hasFocus()) node->setFocus(Qt::MouseFocusReason);
}

void RemotePage::leaveView(QPointF pos) {
  if (!ffi_) return;
  // The region reports the image's own position; the input model maps window positions.
  // The remote pointer goes to the edge the local one crossed; a window shown over a still pointer
  // crossed none, and the peer's pointer would jump to an edge (and its hot corners) for nothing.
  if (ffi_->ffiModel()->keyboard() && imageView_ && pointerLeftArea(imageView_))
    ffi_->inputModel()->tryMoveEdgeOnExit(imageView_->window() ? imageView_->mapTo(imageView_->window(), pos) : pos);
  ffi_->canvasModel()->disableEdgeScroll();
  // Changing this value runs the cursor updates bound to it, which give up the session's cursor
  // shape.
  cursorOverImage.set(false);
  tellImageHover(imageHoverListener_, false, "RemotePage");
}

// There is room for one listener, so a second registration replaces the first.
void RemotePage::registerImageHoverListener(const void *key, std::function<void(bool)> listener) {
  imageHoverKey_ = key;
  imageHoverListener_ = std::move(listener);
}

void RemotePage::unregisterImageHoverListener(const void *key) {
  // The key guards against a late call: an owner whose listener has already been replaced must not
  // remove its successor's.
  if (key != imageHoverKey_) return;
  imageHoverKey_ = nullptr;
  imageHoverListener_ = nullptr;
}

void RemotePage::onWindowEvent(cv::WindowEvent e) {
  if (!ffi_) return;
  InputModel &input = *ffi_->inputModel();
  switch (e) {
    case cv::WindowEvent::Focus:
      // Has to be cleared before the focus is set below, because onFocusChange() reads it to
      // decide whether the gain counts.
      windowBlurred_ = false;
      StateGlobal::instance(ctx_).windowFocused.set(true);
      if (cursorOverImage() && windowsCanFocusRemoteInput())
        if (QWidget *node = focusNode(); node && !node->hasFocus()) node->setFocus(Qt::ActiveWindowFocusReason);
      // In relative mouse mode the focus is taken even if the pointer is not known to be over the
      // image, since the mode holds the pointer.
      if (input.relativeMouseMode()) {
        if (windowsCanFocusRemoteInput())
          if (QWidget *node = focusNode(); node && !node->hasFocus()) node->setFocus(Qt::ActiveWindowFocusReason);
        input.onWindowFocus();
      }
      break;
    case cv::WindowEvent::Blur:
      // Set before the focus is dropped, so that onFocusChange() already sees the window as
      // blurred.
      windowBlurred_ = true;
      if (QWidget *node = focusNode()) node->clearFocus();
      StateGlobal::instance(ctx_).windowFocused.set(false);
      if (input.relativeMouseMode()) input.onWindowBlur();
      break;
    case cv::WindowEvent::Restore:
      windowBlurred_ = false;
      WakelockManager::of(ctx_).enable(this);
      updatePointerLockCenterIfNeeded();
      break;
    case cv::WindowEvent::Minimize:
      // A minimized window has no need to keep the screen awake; restoring it makes the request
      // again.
      WakelockManager::of(ctx_).disable(this);
      // The pointer is let go as when the window loses the focus; the mode itself stays.
      if (input.relativeMouseMode()) input.onWindowBlur();
      break;
    case cv::WindowEvent::Maximize:
      WakelockManager::of(ctx_).enable(this);
      updatePointerLockCenterIfNeeded();
      break;
    case cv::WindowEvent::Unmaximize:
      windowBlurred_ = false;
      WakelockManager::of(ctx_).enable(this);
      updatePointerLockCenterIfNeeded();
      break;
    case cv::WindowEvent::Move:
    case cv::WindowEvent::Resize:
      updatePointerLockCenterIfNeeded();
      break;
    default: break;
  }
}

void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!ffi_ || !ffi_->inputModel()->relativeMouseMode()) return;
  // A burst of moves and resizes gives one update, after the last of them.
  if (pointerLockCenterTimer_) pointerLockCenterTimer_->start();
}

// Without a session there is nothing to undo. Otherwise the page first cuts its ties to the window
// and the session's models and then hands the session to the common closing helper, which is told
// whether to end it.
void RemotePage::dispose() {
  if (!ffi_) return;
  auto &closeMap = CloseSessionOnDispose::of(ctx_).map;
  // No entry, or true: the session ends with the page. False: another window took it over.
  const bool closeSession = closeMap.contains(params_.id) ? closeMap.take(params_.id) : true;
  cv::log(QStringLiteral("REMOTE PAGE dispose session ") + ffi_->sessionId.toString(QUuid::WithoutBraces) +
          QStringLiteral(" ") + params_.id);
  try {
    // Sent here as well because a page that is closed under the pointer may not get a leave event.
    // A later failure is ignored, as nothing depends on the answer any more.
    PlatformFFI::of(ctx_).bind().hostStopSystemKeyPropagate(true).onFailed([](const QException &) {});
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("host_stop_system_key_propagate failed: ") + QString::fromUtf8(e.what()));
  }
  InputModel &input = *ffi_->inputModel();
  if (pointerLockCenterTimer_) pointerLockCenterTimer_->stop();
  // The canceller refers to this page's timer, while the input model may go on serving another
  // window.
  input.clearPointerLockCenterCanceller();
  if (chatHost_) chatHost_->detach();
  ffi_->textureModel()->onRemotePageDispose(closeSession);
  // A session that moves to another window is not told that the keyboard has left it, since it
  // goes on there.
  if (closeSession) input.enterOrLeave(false);
  // Takes back the registration from start(), so no window event reaches a page that is being
  // taken down.
  d_->windowListener.reset();
  sessionDialogs(*ffi_).hideMobileActionsOverlay(false);
  // The overlay belongs to this page's widgets; the dialog manager must let go of it before they
  // are destroyed. The mobile bar is hidden first, while the overlay is still set.
  sessionDialogs(*ffi_).setOverlayState(nullptr);
  ffi_->imageModel()->disposeImage();
  // A session handed to another window keeps its consent there.
  if (closeSession) clearWaylandKeyboardPromptSuppressedForConnection(ctx_, ffi_->sessionId.toString(QUuid::WithoutBraces));
  finishSessionPageDispose(QPointer<cv::WindowContext>(&ctx_), ffi_, params_.id, closeSession, this);
}
