// The session object: adding and starting the session in the core, pumping its stream, the
// hand-over of a session moved from another window, the first image and closing.
#include "models/session_ffi.h"
#include "utils/multi_window_manager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QWidget>

#include "common/close_connection.h"
#include "common/core_helpers.h"
#include "models/session_shell.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cursor_model.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/file_model.h"
#include "models/group_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_events.h"
#include "models/peer_model.h"
#include "models/peer_states.h"
#include "models/peer_tab_model.h"
#include "models/quality_monitor_model.h"
#include "models/recording_model.h"
#include "models/server_model.h"
#include "models/session_prompts.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/terminal_model.h"
#include "models/toolbar_docking.h"
#include "models/user_model.h"
#include "utils/json_limits.h"
#include "multi_window.h"
#include "pixelbuffer_texture.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using nlohmann::json;

namespace {

// A closed session's frames and window are freed in many steps over about a second (the core
// keeps the last frame while the window may still read it). The heap keeps what it gets back for
// reuse, so without a trim the process would stay as large as it was with the session open. One
// trim a little later, on the window thread; a later call moves it later.
void returnFreedMemorySoon() {
#if defined(__GLIBC__)
  constexpr int kFreedMemoryReturnDelayMs = 1500;  // past the core's hold and the window's deletion
  static QPointer<QTimer> timer;                   // owned by the application object, gone with it
  if (!timer) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setInterval(kFreedMemoryReturnDelayMs);
    QObject::connect(timer, &QTimer::timeout, [] { ::malloc_trim(0); });
  }
  timer->start();
#endif
}


QList<int32_t> toI32(const QList<int> &list) {
  QList<int32_t> out;
  out.reserve(list.size());
  for (int v : list) out.append(static_cast<int32_t>(v));
  return out;
}

// The window's texture facility, shared by the sessions of the window.
cv::PixelbufferTextures &windowTextures(cv::WindowContext &ctx) {
  if (auto t = ctx.registry().find<cv::PixelbufferTextures>()) return *t;
  return *ctx.registry().put(std::make_shared<cv::PixelbufferTextures>(), {}, true);
}

GlobalEventRegistrar registrarOf(cv::WindowContext &ctx) {
  QPointer<cv::WindowContext> alive(&ctx);
  return [alive](const QString &name, const QString &tag, GlobalEventHandler handler) {
    if (!alive) return false;
    return PlatformFFI::of(*alive).registerEventHandler(
        name, tag, [handler = std::move(handler)](json event) -> QCoro::Task<> {
          handler(event);
          co_return;
        });
  };
}

}  // namespace

std::shared_ptr<FFI> FFI::create(cv::WindowContext &context, const QUuid &sessionId) {
  std::shared_ptr<FFI> ffi(new FFI(context, sessionId.isNull() ? QUuid::createUuid() : sessionId));
  ffi->createModels();
  return ffi;
}

FFI::FFI(cv::WindowContext &context, const QUuid &id) : sessionId(id), context_(context), window_(&context) {}

FFI::~FFI() {
  // The stream first, so that nothing reaches the models while they go.
  stream_.reset();
  textureModel_.reset();
}

QString sessionTag(const QUuid &sessionId, const QString &name) {
  return sessionId.toString(QUuid::WithoutBraces) + QLatin1Char('-') + name;
}

CorvaneImpl &FFI::bind() const { return PlatformFFI::of(context_).bind(); }

namespace {

// The file-action log reads the clients of this object's server model and the side-page state
// of its chat model.
void connectCmFileModel(CmFileModel &model, std::weak_ptr<FFI> self) {
  model.shell.client = [self](int connId) -> std::shared_ptr<Client> {
    if (auto ffi = self.lock())
      for (const auto &c : ffi->serverModel()->clients())
        if (c->id == connId) return c;
    return nullptr;
  };
  model.shell.sidePageShown = [self] {
    auto ffi = self.lock();
    return ffi && ffi->chatModel()->isShowCMSidePage();
  };
  model.shell.selectedTabKey = [self] {
    auto ffi = self.lock();
    return ffi && ffi->chatModel()->shell.selectedCmTabKey ? ffi->chatModel()->shell.selectedCmTabKey() : QString();
  };
}

}  // namespace

void FFI::createModels() {
  std::weak_ptr<FFI> self = weak_from_this();
  CorvaneImpl &b = bind();
  frameSource_ = std::make_unique<CoreFrameSource>(b);
  imageModel_ = std::make_unique<ImageModel>(sessionId, *frameSource_);
  ffiModel_ = std::make_unique<FfiModel>(context_, self);
  imageModel_->setDisplaySizeProvider([this](int display) {
    const PeerInfo *pi = ffiModel_->peerInfo();
    if (display >= 0 && display < pi->displays.size()) return QSize(pi->displays[display].width, pi->displays[display].height);
    return QSize();
  });
  QObject::connect(imageModel_.get(), &ImageModel::firstImage, this, [self] {
    if (auto ffi = self.lock()) spawnLogged(ffi->onFirstDecodedImage(), QStringLiteral("onFirstDecodedImage"));
  });
  cursorModel_ = std::make_unique<CursorModel>(self);
  canvasModel_ = std::make_unique<CanvasModel>(sessionId, &b, this);
  // Edge scrolling moves the system pointer through the main window.
  canvasModel_->bumpMouse = [ctx = &context_](int dx, int dy) -> QCoro::Task<bool> {
    QVariantMap delta{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}};
    const MultiWindowCallResult r =
        co_await CorvaneMultiWindowManager::of(*ctx).call(WindowType::Main, QStringLiteral("bump_mouse"), delta);
    co_return r.result && r.result->toBool();
  };
  // Starting the controlled side's service makes this object's dispatcher the window's fallback for
  // global events, so that connection and voice-call events reach this server model.
  ServerModelShell serverShell;
  serverShell.updateEventListener = [self] {
    if (auto ffi = self.lock()) ffi->ffiModel()->updateEventListener(ffi->sessionId, QString());
  };
  serverShell.updateConnIdOfKey = [self](const QString &peerId, int connId) {
    if (auto ffi = self.lock()) ffi->chatModel()->updateConnIdOfKey(MessageKey{peerId, connId});
  };
  serverModel_ = std::make_unique<ServerModel>(context_, nullptr, std::move(serverShell));
  chatModel_ = std::make_unique<ChatModel>(self, &context_, sessionId);
  fileModel_ = std::make_unique<FileModel>(self);
  userModel_ = std::make_unique<UserModel>(context_);
  peerTabModel_ = std::make_unique<PeerTabModel>(context_);
  abModel_ = std::make_unique<AbModel>(context_);
  groupModel_ = std::make_unique<GroupModel>(context_);
  qualityMonitorModel_ = std::make_unique<QualityMonitorModel>(self);
  recordingModel_ = std::make_unique<RecordingModel>(self);
  inputModel_ = std::make_unique<InputModel>(self);
  elevationModel_ = std::make_unique<ElevationModel>();
  cmFileModel_ = std::make_unique<CmFileModel>();
  connectCmFileModel(*cmFileModel_, self);
  textureModel_ = std::make_unique<TextureModel>(sessionId, b, windowTextures(context_), nullptr, this);

  // Each list registers under its fixed tag without replacing, so only the window's first
  // session object (the global one) receives these events.
  const GlobalEventRegistrar registrar = registrarOf(context_);
  recentPeersModel_ = std::make_unique<Peers>(kRecentPeerList);
  favoritePeersModel_ = std::make_unique<Peers>(kFavoritePeerList);
  lanPeersModel_ = std::make_unique<Peers>(kLanPeerList);
  registerPeersEventHandlers(*recentPeersModel_, registrar);
  registerPeersEventHandlers(*favoritePeersModel_, registrar);
  registerPeersEventHandlers(*lanPeersModel_, registrar);
  registerPeersEventHandlers(*groupModel_->peersModel(), registrar);
  registerPeersEventHandlers(*abModel_->peersModel(), registrar);
}

// ---- start ----

void withTerminalAdminFlag(CorvaneImpl &core, bool admin, const std::function<void()> &addSession) {
  if (!admin) {
    addSession();
    return;
  }
  const QString key = QStringLiteral("IS_TERMINAL_ADMIN");
  core.mainSetEnv(key, QStringLiteral("Y"));
  try {
    addSession();
  } catch (...) {
    core.mainSetEnv(key, QString());
    throw;
  }
  core.mainSetEnv(key, QString());
}

void FFI::start(const QString &peerId, const FfiStartOptions &o) {
  closed = false;
  startingPeerId_ = peerId;
  if (o.isFileTransfer) {
    connType = ConnType::fileTransfer;
  } else if (o.isViewCamera) {
    connType = ConnType::viewCamera;
  } else if (o.isPortForward) {
    connType = ConnType::portForward;
  } else if (o.isTerminal) {
    connType = ConnType::terminal;
  } else {
    chatModel_->resetClientMode();
    connType = ConnType::defaultConn;
    cursorModel_->peerId = peerId;
  }

  CorvaneImpl &b = bind();
  if (!o.tabWindowId) {
    try {
      withTerminalAdminFlag(b, o.isTerminal && o.isTerminalAdmin, [&] {
        b.sessionAddSync(sessionId, peerId, o.isFileTransfer, o.isViewCamera, o.isPortForward, o.isRdp, o.isTerminal,
                         o.switchUuid, o.forceRelay, o.password, o.isSharedPassword, o.connToken);
      });
    } catch (const std::exception &e) {
      // Without the session in the core there is nothing to start: the page shows the failure.
      cv::log(QStringLiteral("session_add_sync failed: ") + QString::fromUtf8(e.what()));
      throw;
    }
  } else if (o.display) {
    if (!o.displays) {
      cv::log(QStringLiteral("Unreachable, failed to add existed session to ") + peerId +
              QStringLiteral(", the displays is null while display is ") + QString::number(*o.display));
      return;
    }
    QString res;
    try {
      res = b.sessionAddExistedSync(peerId, sessionId, toI32(*o.displays), o.isViewCamera);
    } catch (const std::exception &e) {
      res = QString::fromUtf8(e.what());
    }
    if (!res.isEmpty()) {
      cv::log(QStringLiteral("Unreachable, failed to add existed session to ") + peerId + QStringLiteral(", ") + res);
      return;
    }
    ffiModel_->peerInfo()->currentDisplay = *o.display;
  }

  // Read before any texture is made: while texture rendering is off the core must not be given a
  // texture, or it writes the frames there instead of sending them.
  bool useTextureRender = false;
  try {
    useTextureRender = b.mainGetUseTextureRender();
    hasGpuTextureRender_ = b.mainHasGpuTextureRender();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("texture render options: ") + QString::fromUtf8(e.what()));
  }
  imageModel_->updateUseTextureRender(useTextureRender);
  textureModel_->setUseTextureRender(useTextureRender);
  if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
    textureModel_->updateCurrentDisplay(o.display.value_or(0));
  spawnLogged(inputModel_->updateTrackpadSpeed(), QStringLiteral("updateTrackpadSpeed"));

  if (!o.tabWindowId || !o.display || !o.displays) {
    stream_ = b.sessionStart(sessionId, peerId);
  } else {
    stream_ = b.sessionStartWithDisplays(sessionId, peerId, toI32(*o.displays));
  }
  dispatcher_ = ffiModel_->startEventListener(sessionId, peerId);
  handoverScheduled_ = false;
  tabWindowId_ = o.tabWindowId;
  display_ = o.display;
  streamPeerId_ = peerId;

  std::weak_ptr<FFI> weak = weak_from_this();
  const QString peer = peerId;
  stream_->listen(
      [weak](const EventToUI &item) {
        if (auto self = weak.lock()) self->onStreamItem(item);
      },
      [peer](const std::exception_ptr &error) {
        try {
          if (error) std::rethrow_exception(error);
        } catch (...) {
          cv::log(QStringLiteral("Session stream of ") + peer + QStringLiteral(" failed: ") +
                  errorText(std::current_exception()));
        }
      });
  id = peerId;
}

namespace {
// Work on the stream's items in one turn of the window's event loop: the rest waits for the next
// turn, so a peer that sends faster than the window handles (a shell pouring output) never holds
// input, timers and painting.
constexpr qint64 kStreamTurnBudgetMs = 8;
}  // namespace

void FFI::openStreamTurn() {
  if (streamTurnOpen_) return;
  streamTurnOpen_ = true;
  streamTurnClock_.start();
  // Runs after what is already queued for this turn.
  QTimer::singleShot(0, this, [this] { streamTurnOpen_ = false; });
}

void FFI::scheduleStreamDrain() {
  if (streamDrainScheduled_) return;
  streamDrainScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    streamDrainScheduled_ = false;
    drainHeldItems();
  });
}

void FFI::drainHeldItems() {
  const auto self = weak_from_this().lock();  // an item may end the session
  openStreamTurn();
  while (!parsingLargeEvent_ && !heldItems_.empty()) {
    if (streamTurnClock_.elapsed() >= kStreamTurnBudgetMs) {
      scheduleStreamDrain();
      return;
    }
    const EventToUI item = std::move(heldItems_.front());
    heldItems_.pop_front();
    handleStreamItem(item);
  }
}

void FFI::onStreamItem(const EventToUI &item) {
  if ((parsingLargeEvent_ || !heldItems_.empty()) && !closed) {
    heldItems_.push_back(item);
    if (!parsingLargeEvent_) scheduleStreamDrain();
    return;
  }
  if (!closed) {
    openStreamTurn();
    if (streamTurnClock_.elapsed() >= kStreamTurnBudgetMs) {
      heldItems_.push_back(item);
      scheduleStreamDrain();
      return;
    }
  }
  handleStreamItem(item);
}

void FFI::handleStreamItem(const EventToUI &item) {
  if (closed) {
    // The core may still hold the frame for this session (it moved to another window): hand it
    // back, once, without reading it.
    if (auto rgba = std::get_if<EventToUI_Rgba>(&item)) frameSource_->nextRgba(sessionId, static_cast<int>(rgba->field0));
    return;
  }
  if (tabWindowId_ && !handoverScheduled_) {
    handoverScheduled_ = true;
    std::weak_ptr<FFI> weak = weak_from_this();
    const int tabWindowId = *tabWindowId_;
    const bool closeOld = !display_;
    QTimer::singleShot(0, this, [weak, tabWindowId, closeOld] {
      if (auto self = weak.lock()) spawnLogged(self->handover(tabWindowId, closeOld), QStringLiteral("handover"));
    });
  }
  if (auto ev = std::get_if<EventToUI_Event>(&item)) {
    // Above this size the parse alone would hold the window's thread noticeably.
    constexpr qsizetype kLargeEventChars = 256 * 1024;
    if (ev->field0.size() >= kLargeEventChars)
      parseLargeEvent(ev->field0);
    else
      handleEventText(ev->field0);
  } else if (auto rgba = std::get_if<EventToUI_Rgba>(&item)) {
    handleRgba(static_cast<int>(rgba->field0));
  } else if (auto tex = std::get_if<EventToUI_Texture>(&item)) {
    handleTexture(static_cast<int>(tex->field0), tex->field1);
  }
}

void FFI::handleEventText(const QString &text) {
  if (text == QStringLiteral("close")) {
    closed = true;
    cv::log(QStringLiteral("Exit session event loop"));
    return;
  }
  json event;
  try {
    event = parseBoundedJson(text.toStdString());
    if (!event.is_object()) throw std::runtime_error("not a JSON object");
  } catch (const json::parse_error &e) {
    // Events can carry clipboard text and password hashes: the text itself is never logged.
    cv::log(QStringLiteral("json.decode fail1(): parse error ") + QString::number(e.id) + QStringLiteral(" at byte ") +
            QString::number(e.byte) + QStringLiteral(", length ") + QString::number(text.size()));
    return;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("json.decode fail1(): ") + QString::fromUtf8(e.what()) + QStringLiteral(", length ") +
            QString::number(text.size()));
    return;
  }
  dispatchEvent(std::move(event));
}

void FFI::dispatchEvent(json event) {
  if (!dispatcher_) return;
  spawnLogged(dispatcher_(std::move(event)), QStringLiteral("Session event"));
}

void FFI::parseLargeEvent(const QString &text) {
  struct Parsed {
    json event;
    QString error;  // the text itself is never logged: it may carry secrets
  };
  parsingLargeEvent_ = true;
  std::weak_ptr<FFI> weak = weak_from_this();
  QtConcurrent::run([text] {
    const std::string utf8 = text.toStdString();
    Parsed out;
    try {
      out.event = parseBoundedJson(utf8);
      if (!out.event.is_object()) throw std::runtime_error("not a JSON object");
    } catch (const json::parse_error &e) {
      out.error = QStringLiteral("parse error ") + QString::number(e.id) + QStringLiteral(" at byte ") + QString::number(e.byte);
    } catch (const std::exception &e) {
      out.error = QString::fromUtf8(e.what());
    }
    out.error += out.error.isEmpty() ? QString() : QStringLiteral(", length ") + QString::number(utf8.size());
    return out;
  }).then(this, [weak](Parsed parsed) {
    auto self = weak.lock();
    if (!self) return;
    self->parsingLargeEvent_ = false;
    if (!parsed.error.isEmpty())
      cv::log(QStringLiteral("json.decode fail1(): ") + parsed.error);
    else
      self->dispatchEvent(std::move(parsed.event));
    // The items that came meanwhile, in order, until one of them is large again (within the
    // turn's budget; the rest in the next turns).
    self->drainHeldItems();
  });
}

void FFI::handleRgba(int display) {
  // The image model reads the size, maps the frame in place, decodes it and releases it exactly
  // once, also when there is no frame or decoding fails.
  const auto result = imageModel_->onRgba(display);
  // A frame that was dropped (wrong size, failed decode) put nothing on screen.
  if (result == ImageModel::FrameResult::NoFrame || result == ImageModel::FrameResult::Dropped) return;
  if (firstImageStepPending()) spawnLogged(onEvent2UIRgba(), QStringLiteral("onEvent2UIRgba"));
}

bool FFI::firstImageStepPending() const {
  // Once the first image of a connection is up, later frames only pass these tests.
  return ffiModel_->waitForImageDialogShow.value() || ffiModel_->waitForFirstImage.value() ||
         ffiModel_->pendingMonitorRestore.has_value();
}

void FFI::handleTexture(int display, bool gpu) {
  cv::log(QStringLiteral("EventToUI_Texture display:") + QString::number(display) + QStringLiteral(", gpuTexture:") +
          (gpu ? QStringLiteral("true") : QStringLiteral("false")));
  if (!gpu || hasGpuTextureRender_) {
    textureModel_->setTextureType(display, gpu);
    imageModel_->noteTextureFrame();
    if (firstImageStepPending()) spawnLogged(onEvent2UIRgba(), QStringLiteral("onEvent2UIRgba"));
  } else {
    cv::log(QStringLiteral("the gpuTexture is not supported."));
  }
}

QCoro::Task<> FFI::handover(int tabWindowId, bool closeOld) {
  std::weak_ptr<FFI> weak = weak_from_this();
  const QString peer = streamPeerId_;
  const QUuid sid = sessionId;
  QPointer<cv::WindowContext> ctx(&context_);
  QVariant reply;
  auto facility = cv::MultiWindow::of(context_);
  if (facility) {
    const json arg{{"id", peer.toStdString()}, {"close", closeOld}};
    try {
      reply = co_await facility->invoke(context_.windowId(), tabWindowId, QStringLiteral("get_cached_session_data"),
                                        QString::fromStdString(arg.dump()));
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("get_cached_session_data failed: ") + QString::fromUtf8(e.what()));
    }
  }
  auto self = weak.lock();
  if (!self || !ctx) co_return;
  const QString text = reply.isValid() && !reply.isNull() ? reply.toString() : QString();
  if (text.isEmpty()) {
    cv::log(QStringLiteral("Unreachable, the cached data is empty."));
    co_return;
  }
  auto data = CachedPeerData::fromString(text);
  if (!data) {
    cv::log(QStringLiteral("Unreachable, the cached data cannot be decoded."));
    co_return;
  }
  QPointer<FfiModel> model(ffiModel_.get());
  self.reset();
  model->setPermissions(*data->permissions);
  co_await model->handleCachedPeerData(*data, peer);
  if (!model || !ctx) co_return;
  const int current = model->peerInfo()->currentDisplay;
  const int count = static_cast<int>(model->peerInfo()->displays.size());
  co_await sessionRefreshVideo(*ctx, sid, current, count);
  if (!model || !ctx) co_return;
  co_await PlatformFFI::of(*ctx).bind().sessionRequestNewDisplayInitMsgs(
      sid, static_cast<uintptr_t>(static_cast<intptr_t>(current)));
}

// ---- first image ----

QCoro::Task<> FFI::onEvent2UIRgba() {
  std::weak_ptr<FFI> weak = weak_from_this();
  FfiModel *m = ffiModel_.get();
  if (m->waitForImageDialogShow()) {
    m->waitForImageDialogShow.set(false);
    FfiModel::cancelTimer(m->waitForImageTimer);
    SessionPrompts::of(context_).dismiss(PromptSession{shared_from_this(), sessionId},
                                         sessionTag(sessionId, QStringLiteral("waiting-for-image")));
  }
  if (m->waitForFirstImage()) {
    m->waitForFirstImage.set(false);
    FfiModel::cancelTimer(m->pendingMonitorRestoreTimer);  // the pending display itself stays
    m->resetRestartReconnectState();
    SessionPrompts::of(context_).dismissAll(PromptSession{shared_from_this(), sessionId});
    try {
      QPointer<CanvasModel> canvas(canvasModel_.get());
      // The canvas asks the core through its window's context, which can go while it waits.
      QPointer<cv::WindowContext> ctx(&context_);
      co_await canvas->updateViewStyle();
      if (!canvas || !ctx) co_return;
      co_await canvas->updateScrollStyle();
      if (!canvas || !ctx) co_return;
      co_await canvas->initializeEdgeScrollEdgeThickness();
      auto self = weak.lock();
      if (!self) co_return;
      imageModel_->runFirstImageCallbacks(id);
    } catch (...) {
      if (auto self = weak.lock()) self->_applyPendingMonitorRestore();
      throw;
    }
  }
  if (auto self = weak.lock()) self->_applyPendingMonitorRestore();
}

QCoro::Task<> FFI::onFirstDecodedImage() {
  std::weak_ptr<FFI> weak = weak_from_this();
  QPointer<CanvasModel> canvas(canvasModel_.get());
  // The canvas asks the core through its window's context, which can go while it waits.
  QPointer<cv::WindowContext> ctx(&context_);
  try {
    co_await canvas->updateViewStyle();
    if (!canvas || !ctx) co_return;
    co_await canvas->updateScrollStyle();
    if (!canvas || !ctx) co_return;
    co_await canvas->initializeEdgeScrollEdgeThickness();
    auto self = weak.lock();
    if (!self || !canvas || !ctx || self->closed) co_return;
    self->initializeCursorAndCanvas();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("onRgba error: ") + errorText(e));
  }
}

void FFI::initializeCursorAndCanvas() {
  // No saved canvas is ever restored: the cursor goes to the shown rectangle's corner.
  if (CanvasModel::getCanvasConfig()) return;
  const std::optional<QRectF> &r = ffiModel_->rect;
  cursorModel_->updateDisplayOrigin(r ? r->left() : 0, r ? r->top() : 0, true);
}

void FFI::_applyPendingMonitorRestore() {
  FfiModel *m = ffiModel_.get();
  const auto p = m->pendingMonitorRestore;
  m->_cancelPendingMonitorRestore();
  if (!p || closed) return;
  PeerInfo *pi = m->peerInfo();
  const int count = static_cast<int>(pi->displays.size());
  if (*p == -1 ? count < 1 : (*p < 0 || *p >= count)) return;
  openMonitorInTheSameTab(*p, *this, *pi, false, false);
}

// ---- close ----

QCoro::Task<> FFI::close(bool closeSession) {
  std::weak_ptr<FFI> weak = weak_from_this();
  const QUuid sid = sessionId;
  QPointer<cv::WindowContext> ctx(&context_);
  closed = true;
  // What the session held is freed over the next moments, by this routine, the core and the window.
  returnFreedMemorySoon();
  chatModel_->close();
  for (auto &[tid, model] : terminalModels_) model->dispose();
  terminalModels_.clear();
  // The page disposes its picture before the session closes: what counts is that one was shown.
  if (imageModel_->heldFrame()) {
    const PeerInfo *pi = ffiModel_->peerInfo();
    double originX = 0, originY = 0;
    if (auto d = pi->tryGetDisplay()) {
      originX = d->x;
      originY = d->y;
    }
    try {
      co_await CanvasModel::setCanvasConfig(bind(), sid, pi->currentDisplay, cursorModel_->x - originX,
                                            cursorModel_->y - originY, canvasModel_->x(), canvasModel_->y(),
                                            canvasModel_->scale());
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to store the canvas: ") + QString::fromUtf8(e.what()));
    }
    if (weak.expired()) co_return;
  }
  imageModel_->clearFirstImageCallbacks();
  imageModel_->close();
  cursorModel_->clear();
  ffiModel_->clear();
  canvasModel_->clear();
  inputModel_->resetModifiers();
  inputModel_->disposeRelativeMouseMode();
  const QString peer = id;
  if (closeSession && ctx) {
    co_await PlatformFFI::of(*ctx).bind().sessionClose(sid);
  }
  returnFreedMemorySoon();
  // The window is hidden and reused for later sessions: what it kept for this one goes now.
  if (ctx) ToolbarDockingCache::of(*ctx).forget(sid.toString(QUuid::WithoutBraces));
  cv::log(QStringLiteral("model ") + peer + QStringLiteral(" closed"));
  if (auto self = weak.lock()) self->id.clear();
}

// ---- login, terminals ----

void FFI::login(const QString &osUsername, const QString &osPassword, const QUuid &sid, const QString &password,
                bool remember) {
  forgetLogged(bind().sessionLogin(sid, osUsername, osPassword, password, remember), QStringLiteral("session_login"));
}

void FFI::send2FA(const QUuid &sid, const QString &code, bool trustThisDevice) {
  forgetLogged(bind().sessionSend2Fa(sid, code, trustThisDevice), QStringLiteral("session_send2fa"));
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  cv::log(QStringLiteral("[FFI] Registering terminal model for terminal ") + QString::number(terminalId));
  terminalModels_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  cv::log(QStringLiteral("[FFI] Unregistering terminal model for terminal ") + QString::number(terminalId));
  terminalModels_.erase(terminalId);
}

void FFI::routeTerminalResponse(const json &event) {
  const int tid = TerminalModel::getTerminalIdFromEvt(event);
  auto it = terminalModels_.find(tid);
  if (it == terminalModels_.end()) return;
  it->second->handleTerminalResponse(event);
}

void FFI::terminalOutputTaken(int terminalId, qint64 bytes) {
  if (bytes <= 0) return;
  if (!terminalOutputTakenLooked_) {
    terminalOutputTakenLooked_ = true;
    try {
      terminalOutputTakenFn_ =
          reinterpret_cast<decltype(terminalOutputTakenFn_)>(bind().platform().wire().support("session_terminal_output_taken"));
    } catch (const std::exception &e) {
      // A core without it sends terminal output unpaced.
      cv::log(QStringLiteral("session_terminal_output_taken is missing: ") + errorText(e));
    }
  }
  if (!terminalOutputTakenFn_) return;
  const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();
  terminalOutputTakenFn_(id.constData(), terminalId, bytes);
}

QFuture<bool> FFI::invokeMethod(const QString &, const QVariant &) { return QtFuture::makeReadyFuture(false); }

// ---- hosts ----

QSizeF FFI::windowSize() const {
  if (!window_) return {};
  if (QWidget *w = context_.window()) return QSizeF(w->size());
  return {};
}

std::optional<QSizeF> FFI::viewAreaSize() const {
  // An invalid size: the page's view is gone.
  if (const QSizeF size = viewSize ? viewSize() : QSizeF(); size.isValid()) return size;
  return std::nullopt;
}

double FFI::devicePixelRatio() const {
  if (viewDevicePixelRatio) return viewDevicePixelRatio();
  if (!window_) return 1.0;
  if (QWidget *w = context_.window()) return w->devicePixelRatioF();
  return 1.0;
}

bool FFI::fullScreen() const {
  if (viewFullScreen) return viewFullScreen();
  if (!window_) return false;
  if (const StateGlobal *state = stateGlobal_.get(context_.registry())) return state->fullscreen();
  return StateGlobal::instance(context_).fullscreen();
}

std::optional<QSize> FFI::displaySize() const {
  const auto &r = ffiModel_->rect;
  if (!r) return std::nullopt;
  return QSize(static_cast<int>(r->width()), static_cast<int>(r->height()));
}

void FFI::clearRemoteCursorMoved(bool onlyWhileControlling) {
  if (onlyWhileControlling && (ffiModel_->viewOnly || !ffiModel_->keyboard())) return;
  // The peer's flag may be gone already (the page went first): nothing to clear then.
  const QString peer = id.isEmpty() ? cursorModel_->peerId : id;
  if (!window_) return;
  // Looked up on every pointer move: the lookup is kept while the registry stays the same.
  if (auto *moved = cursorMoved_.get(context_.registry(), peer, [&peer] { return RemoteCursorMovedState::tag(peer); }); moved && moved->value())
    moved->set(false);
}

int FFI::displayCount() const { return static_cast<int>(ffiModel_->peerInfo()->displays.size()); }
int FFI::curDisplayCount() const { return static_cast<int>(ffiModel_->peerInfo()->getCurDisplays().size()); }
bool FFI::isSupportMultiUiSession() const { return ffiModel_->peerInfo()->isSupportMultiUiSession; }
int FFI::currentDisplayState() const {
  if (!window_) return ffiModel_->peerInfo()->currentDisplay;
  if (auto s = findPeerState<CurrentDisplayState>(context_, id)) return s->value();
  return ffiModel_->peerInfo()->currentDisplay;
}

void closeSessionTab(cv::WindowContext &ctx, const std::weak_ptr<FFI> &session) {
  auto ffi = session.lock();
  closeConnection(ctx, ffi && !ffi->id.isEmpty() ? std::optional<QString>(ffi->id) : std::nullopt);
}
