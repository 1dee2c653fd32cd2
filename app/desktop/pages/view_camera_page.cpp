/*
 * Builds a page around a new camera session and keeps its widgets in step with the session's
 * models. start fixes the order: widgets and dialog overlay first, so that a failed start can
 * still show its error, then the session, then the bindings. Changes of peer info, first image and
 * current display lead to refreshBody, which works out the visible state afresh and passes it to
 * the textures and the Android buttons. Pointer and window events adjust focus, hover and wakelock
 * state. dispose runs from the destructor and reads a per-peer flag to decide whether the session
 * closes too.
 */
#include "view_camera_page.h"

#include <QCoroTask>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "common/translate.h"
#include "common/wakelock_manager.h"
#include "common/widgets/draggable.h"
#include "common/widgets/input_regions.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/quality_monitor.h"
#include "common/widgets/refresh_wrapper.h"
#include "desktop/widgets/remote_image_view.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/session_chat_host.h"
#include "desktop/widgets/tab_controller.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/display_menu_entries.h"
#include "models/draggable_positions.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/quality_monitor_model.h"
#include "models/recording_model.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/texture_model.h"
#include "models/toolbar_state.h"
#include "overlay_host.h"
#include "pixelbuffer_texture.h"
#include "window_context.h"
#include "desktop/pages/session_tab_helpers.h"

// Creates the map on first use and leaves it in the window's registry, which keeps it alive for
// the returned reference.
CameraCloseSessionOnDispose &CameraCloseSessionOnDispose::of(cv::WindowContext &ctx) {
  auto found = ctx.registry().find<CameraCloseSessionOnDispose>();
  if (!found) found = ctx.registry().put(std::make_shared<CameraCloseSessionOnDispose>());
  return *found;
}

// Holds the registration for window events: start fills in the facility and the id, and dispose
// resets it.
struct ViewCameraPage::Private {
  PageWindowListener windowListener;
};

ViewCameraPage::ViewCameraPage(cv::WindowContext &ctx, ViewCameraPageParams params, DesktopTabController *tabController,
                               std::shared_ptr<ToolbarState> toolbarState, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)), tabController_(tabController), d_(new Private),
      toolbarState_(toolbarState ? std::move(toolbarState) : std::make_shared<ToolbarState>(ctx)) {
  setObjectName(QStringLiteral("cvViewCameraPage_") + params_.id);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  // Comes before start, which looks up the peer's CurrentDisplayState and skips the binding when
  // it finds none.
  initSharedStates(ctx, params_.id);
  // buildBody dereferences this state when it makes the overlay, so it has to exist before start.
  overlayState_ = std::make_unique<BlockableOverlayState>();
  start();
}

ViewCameraPage::~ViewCameraPage() {
  // The toolbar goes first: it unregisters its listener from this page while the page is whole.
  delete toolbar_;
  toolbar_ = nullptr;
  dispose();
}

DraggableChatWindow *ViewCameraPage::chatWindow() const { return chatHost_ ? chatHost_->window() : nullptr; }

QUuid ViewCameraPage::sessionId() const { return ffi_ ? ffi_->sessionId : QUuid(); }

// The shared state wins over the display the tab was opened with. With neither, the result is
// empty and callers must allow for that.
std::optional<int> ViewCameraPage::currentDisplay() const {
  if (auto s = findPeerState<CurrentDisplayState>(ctx_, params_.id)) return s->value();
  return params_.display;
}

void ViewCameraPage::start() {
  // A null id is passed when the parameters name no session.
  ffi_ = FFI::create(ctx_, params_.sessionId.value_or(QUuid()));
  ctx_.registry().put(ffi_, params_.id);
  OverlayDialogManager &dialogs = sessionDialogs(*ffi_);

  buildBody();
  // The overlay widget exists only after buildBody, and the dialogs need it before ffi_->start,
  // whose failure opens a message box at once.
  dialogs.setOverlayState(cv::OverlayHost::of(overlayWidget_));
  overlayState_->applyFfi();
  // The toolbar's "Text chat" shows the session's chat over the camera picture.
  chatHost_ = new SessionChatHost(ctx_, ffi_, hoverArea_, this);

  QPointer<ViewCameraPage> self(this);
  ffi_->imageModel()->addCallbackOnFirstImage([self](const QString &) {
    if (!self || !self->ffi_) return;
    // The layout chooser depends on the peer's platform, so it is skipped when there is no peer
    // info; the recording status is read either way.
    if (const PeerInfo *info = self->ffi_->ffiModel()->peerInfo())
      showKBLayoutTypeChooserIfNeeded(self->ctx_, info->platform, sessionDialogs(*self->ffi_));
    self->ffi_->recordingModel()->readStatusFromCore();
  });

  FfiStartOptions options;
  options.password = params_.password.value_or(QString());
  options.isSharedPassword = params_.isSharedPassword.value_or(false);
  options.forceRelay = params_.forceRelay.value_or(false);
  options.isViewCamera = true;
  options.connToken = params_.connToken;
  options.tabWindowId = params_.tabWindowId;
  options.display = params_.display;
  options.displays = params_.displays;
  // Records whether the start threw. After a failure the connecting box and the event listener are
  // left out, while the rest of the setup still runs so that the page can show the error.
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
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->ffi_) return;
      cv::WindowContext *ctx = &self->ctx_;
      // The cancel handler holds the session weakly, so an open connecting box does not keep it
      // alive.
      std::weak_ptr<FFI> session = self->ffi_;
      sessionDialogs(*self->ffi_).showLoading(translate(*ctx, QStringLiteral("Connecting...")),
                                              [ctx, session] { closeSessionTab(*ctx, session); });
    });
  }
  WakelockManager::of(ctx_).enable(this);
  if (started) ffi_->ffiModel()->updateEventListener(ffi_->sessionId, params_.id);
  spawnLogged(ffi_->qualityMonitorModel()->checkShowQualityMonitor(ffi_->sessionId), QStringLiteral("checkShowQualityMonitor"));
  sessionDialogs(*ffi_).loadMobileActionsOverlayVisible();

  // Without a multi-window facility no listener is added, and onWindowEvent is then not called
  // from here.
  if (auto f = cv::MultiWindow::of(ctx_)) {
    d_->windowListener.facility = f;
    d_->windowListener.id = f->addEventListener(ctx_.windowId(), [self](cv::WindowEvent e) {
      if (self) self->onWindowEvent(e);
    });
  }
  // Reported on the next turn of the loop, by which time the page or the tab controller may be
  // gone; both are checked.
  QTimer::singleShot(0, this, [self] {
    if (self && self->tabController_ && self->tabController_->onSelected) self->tabController_->onSelected(self->params_.id);
  });

  // The bindings below may fire in any order and more than once. That is harmless because
  // refreshBody derives its result from the current model state, not from the signal that called
  // it.
  FfiModel *model = ffi_->ffiModel();
  model->waitForFirstImage.bind(this, [self](const bool &) {
    if (self) self->refreshBody();
  });
  connect(model, &FfiModel::changed, this, &ViewCameraPage::refreshBody);
  connect(model, &FfiModel::peerInfoReplaced, this, &ViewCameraPage::refreshBody);
  // And the shown camera, whose texture the page asks for.
  if (auto shown = CurrentDisplayState::find(ctx_, params_.id))
    shown->bind(this, [self](const int &) {
      if (self) self->refreshBody();
    });
  sessionDialogs(*ffi_).mobileActionsOverlayVisible.bind(this, [self](const bool &) {
    if (self) self->updateMobileActions();
  });
  // Sets the first state without waiting for a change: the image stays hidden until the peer info
  // is set.
  refreshBody();
}

// Nests the widgets from the outside in as page, blockable overlay, focus node, hover area,
// gesture region, mouse region and image view. The quality panel and the toolbar are children of
// the hover area outside its layout, so they float over the picture.
void ViewCameraPage::buildBody() {
  InputModel &input = *ffi_->inputModel();
  QPointer<ViewCameraPage> self(this);

  // The focus node takes the focus on a press and gives it up with the window; it handles no key.
  focusNode_ = new QWidget;
  focusNode_->setObjectName(QStringLiteral("rawkeyFocusNode"));
  focusNode_->setFocusPolicy(Qt::ClickFocus);
  auto *nodeLay = new QVBoxLayout(focusNode_);
  nodeLay->setContentsMargins(0, 0, 0, 0);

  auto *desktop = new QWidget;
  desktop->setObjectName(QStringLiteral("cvViewCameraBody"));
  desktop->setAttribute(Qt::WA_Hover, true);
  // The filter tells the page when the hover area is resized or shown, which is when its floating
  // children need a new place.
  desktop->installEventFilter(this);
  hoverArea_ = desktop;
  auto *desktopLay = new QVBoxLayout(desktop);
  desktopLay->setContentsMargins(0, 0, 0, 0);

  imageView_ = new RemoteImageView(*ffi_->imageModel(), *ffi_->canvasModel());
  imageView_->setObjectName(QStringLiteral("cvRemoteImageView"));
  // Without a texture registry in this window the image view gets no texture model.
  if (auto textures = ctx_.registry().find<cv::PixelbufferTextures>())
    imageView_->setTextureModel(ffi_->textureModel(), textures.get());
  // The session may outlive the image view, so these callbacks fall back to an empty size and a
  // ratio of 1.0 once the view is gone.
  QPointer<RemoteImageView> view(imageView_);
  ffi_->viewSize = [view] { return view ? QSizeF(view->size()) : QSizeF(); };
  ffi_->viewDevicePixelRatio = [view] { return view ? view->devicePixelRatioF() : 1.0; };
  // The session object can outlive this window's context (a task still holding it resumes later).
  ffi_->viewFullScreen = [ctx = QPointer<cv::WindowContext>(&ctx_)] {
    return ctx && StateGlobal::instance(*ctx).fullscreen();
  };
  connect(imageView_, &RemoteImageView::viewSizeChanged, this, [self](QSize size) {
    if (!self || !self->ffi_) return;
    // The view style follows the size on the next turn of the loop.
    QTimer::singleShot(0, self, [self] {
      if (self && self->ffi_) self->ffi_->canvasModel()->updateViewStyle();
    });
    // The input model gets the new size at once, before the deferred update of the view style.
    self->ffi_->inputModel()->updateImageWidgetSize(size);
  });
  imageRegion_ = new CameraRawPointerMouseRegion(
      input, imageView_, [self](QPointF pos) { if (self) self->enterView(pos); },
      [self](QPointF pos) { if (self) self->leaveView(pos); }, [self](QMouseEvent &) { if (self) self->onPointerDown(); });
  imageGestures_ = new RawTouchGestureDetectorRegion(ffi_, imageRegion_, true);
  imageGestures_->setObjectName(QStringLiteral("cvRemoteImageRegion"));
  desktopLay->addWidget(imageGestures_);

  // The quality panel, 10 px from the top and right edges, in regions of its own.
  auto *monitor = new QualityMonitor(*ffi_->qualityMonitorModel());
  // The empty enter and leave handlers keep the panel from changing the image's hover state; a
  // press on it still takes the focus.
  auto *monitorRegion = new CameraRawPointerMouseRegion(input, monitor, {}, {},
                                                        [self](QMouseEvent &) { if (self) self->onPointerDown(); });
  qualityRegion_ = new RawTouchGestureDetectorRegion(ffi_, monitorRegion, true, desktop);
  qualityRegion_->setObjectName(QStringLiteral("cvQualityMonitor"));
  qualityRegion_->setVisible(ffi_->qualityMonitorModel()->show);
  // New content can change the panel's size. As it is anchored to the right edge, it has to be
  // measured and placed again.
  connect(ffi_->qualityMonitorModel(), &QualityMonitorModel::changed, this, [self] {
    if (!self || !self->qualityRegion_) return;
    self->qualityRegion_->setVisible(self->ffi_->qualityMonitorModel()->show);
    self->qualityRegion_->adjustSize();
    self->placeQualityMonitor();
  });

  RemoteToolbar::Hooks hooks;
  // There is one listener slot, so a new registration replaces the one before.
  hooks.registerImageHoverListener = [self](const void *key, std::function<void(bool)> listener) {
    if (!self) return;
    self->imageHoverKey_ = key;
    self->imageHoverListener_ = std::move(listener);
  };
  hooks.unregisterImageHoverListener = [self](const void *key) {
    // The key must match, so a late call from a replaced listener does not remove its successor.
    if (!self || key != self->imageHoverKey_) return;
    self->imageHoverKey_ = nullptr;
    self->imageHoverListener_ = nullptr;
  };
  hooks.setRemoteState = [self] {
    if (self) self->refreshBody();
  };
  hooks.closeCancelled = [self]() -> QCoro::Task<bool> {
    // closeCancelled is read when the close is asked for, so it may be set after the page is
    // built. No page or no callback counts as not cancelled.
    if (!self || !self->closeCancelled) co_return false;
    co_return co_await self->closeCancelled();
  };
  toolbar_ = new RemoteToolbar(ctx_, params_.id, ffi_, *toolbarState_, std::move(hooks), desktop);

  nodeLay->addWidget(desktop);
  auto *blockable = new BlockableOverlay(focusNode_, *overlayState_);
  blockable->setObjectName(QStringLiteral("cvViewCameraOverlay"));
  overlayWidget_ = blockable;
  // The toolbar lies above the layer that an active chat window puts over the camera: its buttons
  // take their first click as ever.
  blockable->leaveUncovered(toolbar_);
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(blockable);
}

void ViewCameraPage::refreshBody() {
  if (!ffi_) return;
  FfiModel *model = ffi_->ffiModel();
  // The model can replace its peer info object, so isSet is bound on each new one. Remembering the
  // object keeps repeated refreshes from binding it again.
  if (PeerInfo *info = model->peerInfo(); info && info != bodyPeerInfo_.data()) {
    bodyPeerInfo_ = info;
    QPointer<ViewCameraPage> self(this);
    info->isSet.bind(this, [self](const bool &) {
      if (self) self->refreshBody();
    });
  }
  const bool peerInfo = model->peerInfo() && model->peerInfo()->isSet();
  const bool running = peerInfo && !model->waitForFirstImage();
  // Acts only on the step from waiting to running, so later refreshes leave open dialogs alone.
  if (running && !running_) {
    // A new image host, unless the privacy mode was switched in the last three seconds: its
    // dialogs then stay.
    if (TogglePrivacyModeTime::get(ctx_).msecsTo(QDateTime::currentDateTime()) > 3000) {
      sessionDialogs(*ffi_).dismissAll();
      overlayState_->setMiddleBlocked(false);
      overlayState_->applyFfi();
    }
  }
  // Stored when false as well, so that a return to waiting arms the step above for the next first
  // image.
  running_ = running;
  if (peerInfo) {
    if (auto display = currentDisplay()) ffi_->textureModel()->updateCurrentDisplay(*display);
    syncTextureDisplays();
  }
  // Depends on the peer info alone, so the view is already visible while the first image is
  // awaited.
  imageView_->setVisible(peerInfo);
  updateMobileActions();
}

void ViewCameraPage::syncTextureDisplays() {
  FfiModel *model = ffi_->ffiModel();
  PeerInfo *info = model->peerInfo();
  if (!info) return;
  // Follows the display list of the current peer info object; a replaced object needs a connection
  // of its own.
  if (info != watchedPeerInfo_.data()) {
    watchedPeerInfo_ = info;
    connect(info, &PeerInfo::displaysChanged, this, &ViewCameraPage::syncTextureDisplays, Qt::UniqueConnection);
  }
  // A current display of -1 selects the whole list. With three displays, a value of 1 passes on
  // just index 1, while -1 passes on 0, 1 and 2.
  const bool all = info->currentDisplay == -1;
  QList<RemoteImageView::TextureDisplay> shown;
  for (int i = 0; i < info->displays.size(); ++i) {
    if (!all && i != info->currentDisplay) continue;
    const RemoteDisplay &d = info->displays[i];
    shown.append({i, QRectF(d.x, d.y, d.width, d.height), d.scale});
  }
  // Without an overall rectangle the first shown display sets the bounds. They are empty when
  // nothing is shown, as with an index outside the list.
  const QRectF bounds = model->displaysRect().value_or(shown.isEmpty() ? QRectF() : shown.first().rect);
  // A camera picture is drawn at the canvas scale alone: display scales do not apply to it.
  imageView_->setTextureDisplays(shown, bounds, all, false);
}

void ViewCameraPage::updateMobileActions() {
  if (!ffi_ || !hoverArea_) return;
  const FfiModel *model = ffi_->ffiModel();
  const PeerInfo *info = model->peerInfo();
  // The Android buttons come with the first image, never while the page still waits for it.
  const bool want = info && info->isSet() && !model->waitForFirstImage() && info->platform == QLatin1String("Android") &&
                    sessionDialogs(*ffi_).mobileActionsOverlayVisible();
  // Removes the buttons as soon as one condition fails. Buttons that are still wanted stay as they
  // are, so a later change of canvas scale does not rebuild them.
  if (mobileActions_ && !want) {
    delete mobileActions_.data();
    mobileActions_ = nullptr;
  }
  if (!want || mobileActions_) return;
  // Twice the canvas scale, but at least 0.85: a canvas at 0.3 gives 0.6 and is raised to 0.85,
  // while 0.5 gives 1.0.
  const double scale = std::max(0.85, 2 * ffi_->canvasModel()->scale());
  const QSizeF view(hoverArea_->size());
  // A hidden or too small area gets no buttons for now; eventFilter tries again on the next resize
  // or show. At scale 1 the area must be at least 200 by 125.
  if (!hoverArea_->isVisible() || view.width() < 200 * scale || view.height() < 125 * scale) return;
  // The position is kept per window, not per page, so buttons created later start from where it
  // was left.
  DraggableKeyPosition &position = DraggablePositions::of(ctx_).mobileActions;
  // The first placement is centred at the bottom: an area of 1000 by 600 at scale 1 gives (400,
  // 475). A known position is only adjusted to the present area.
  if (position.isInvalid())
    position.update({(view.width() - 200 * scale) / 2, view.height() - 125 * scale});
  else
    position.tryAdjust(view, 200, 45, scale);
  std::weak_ptr<FFI> weak = ffi_;
  // Turns an input model method into a button handler. It holds the session weakly, so a press
  // after the session has gone does nothing.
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

// Only observes: the event goes on to the base class, so the hover area still handles its own
// resize and show.
bool ViewCameraPage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == hoverArea_) {
    // Entering the camera view touches neither the keyboard focus nor the system keys.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
      placeQualityMonitor();
      if (ffi_) updateMobileActions();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ViewCameraPage::placeQualityMonitor() {
  if (!qualityRegion_ || !hoverArea_) return;
  // An empty or invalid size hint is raised to 1 by 1, which keeps the geometry valid.
  const QSize s = qualityRegion_->sizeHint().expandedTo(QSize(1, 1));
  // Measured from the right edge: an area 800 wide and a panel 150 wide put the panel at x = 640.
  qualityRegion_->setGeometry(hoverArea_->width() - 10 - s.width(), 10, s.width(), s.height());
  qualityRegion_->raise();
}

void ViewCameraPage::onPointerDown() {
  // A press shows that the window is in use, so a blur flag left over from a missed focus event is
  // cleared here.
  if (windowBlurred_) {
    cv::log(QStringLiteral("Unexpected status: onPointerDown is triggered while the remote window is in blur status"));
    windowBlurred_ = false;
  }
  if (focusNode_ && !focusNode_->hasFocus()) focusNode_->setFocus(Qt::MouseFocusReason);
}

void ViewCameraPage::enterView(QPointF) {
  if (!ffi_) return;
  // The observable and the toolbar's listener are both told, here and in leaveView, so the two
  // views of the hover state agree.
  cursorOverImage.set(true);
  tellImageHover(imageHoverListener_, true, "ViewCameraPage");
}

void ViewCameraPage::leaveView(QPointF pos) {
  if (!ffi_) return;
  // The remote pointer goes to the edge the local one crossed; a window shown over a still pointer
  // crossed none, and the peer's pointer would jump to an edge (and its hot corners) for nothing.
  if (ffi_->ffiModel()->keyboard() && imageView_ && pointerLeftArea(imageView_))
    ffi_->inputModel()->tryMoveEdgeOnExit(imageView_->window() ? imageView_->mapTo(imageView_->window(), pos) : pos);
  // Runs even when the remote pointer was not moved, so leaving undoes what enterView set.
  cursorOverImage.set(false);
  tellImageHover(imageHoverListener_, false, "ViewCameraPage");
}

void ViewCameraPage::onWindowEvent(cv::WindowEvent e) {
  if (!ffi_) return;
  switch (e) {
    case cv::WindowEvent::Focus:
      windowBlurred_ = false;
      StateGlobal::instance(ctx_).windowFocused.set(true);
      break;
    case cv::WindowEvent::Blur:
      windowBlurred_ = true;
      // Gives up the keyboard focus with the window; the next press in the view takes it back
      // through onPointerDown.
      if (focusNode_) focusNode_->clearFocus();
      StateGlobal::instance(ctx_).windowFocused.set(false);
      break;
    // A minimized window shows no picture, so the page drops its wakelock request until the window
    // is maximized or restored.
    case cv::WindowEvent::Minimize: WakelockManager::of(ctx_).disable(this); break;
    case cv::WindowEvent::Maximize: WakelockManager::of(ctx_).enable(this); break;
    // Both also clear the blur flag, which Maximize leaves unchanged.
    case cv::WindowEvent::Restore:
    case cv::WindowEvent::Unmaximize:
      windowBlurred_ = false;
      WakelockManager::of(ctx_).enable(this);
      break;
    default: break;
  }
}

void ViewCameraPage::dispose() {
  if (!ffi_) return;
  auto &closeMap = CameraCloseSessionOnDispose::of(ctx_).map;
  // take removes the entry, so the flag counts for one disposal only. A peer without an entry has
  // its session closed.
  const bool closeSession = closeMap.contains(params_.id) ? closeMap.take(params_.id) : true;
  cv::log(QStringLiteral("VIEW CAMERA PAGE dispose session ") + ffi_->sessionId.toString(QUuid::WithoutBraces) +
          QStringLiteral(" ") + params_.id);
  spawnLogged(ffi_->textureModel()->onViewCameraPageDispose(closeSession), QStringLiteral("onViewCameraPageDispose"));
  // Skipped when the session lives on, since its input state is then no longer this page's to
  // change.
  if (closeSession) ffi_->inputModel()->enterOrLeave(false);
  // Dropped early, so that window events do not reach a page that is being taken down.
  d_->windowListener.reset();
  if (chatHost_) chatHost_->detach();
  sessionDialogs(*ffi_).hideMobileActionsOverlay(false);
  // The overlay host goes away with this page, so the dialogs must let go of it while the session
  // may still be in use.
  sessionDialogs(*ffi_).setOverlayState(nullptr);
  ffi_->imageModel()->disposeImage();
  // Comes last because the steps above still use the session, which this call may close.
  finishSessionPageDispose(QPointer<cv::WindowContext>(&ctx_), ffi_, params_.id, closeSession, this);
}
