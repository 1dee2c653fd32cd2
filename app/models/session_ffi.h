// FFI: one connection's session object, plus one global instance per window. It owns the session
// id under which the core knows the session and one instance of every per-session model. Its
// dialogs go through the window's SessionPrompts (models/session_prompts.h).
//
// Ownership: always held by a std::shared_ptr (create it with FFI::create), registered in the
// window's InstanceRegistry under the peer id (the window's global instance: untagged and
// permanent). Session-bound models hold a std::weak_ptr<FFI> (`parent`) and skip the work that
// needs the session object once it is gone.
#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "generated_bridge.h"
#include "instance_registry.h"
#include "models/canvas_model.h"
#include "models/conn_type.h"
#include "models/frame_source.h"
#include "models/texture_model.h"

class FFI;
class ImageModel;
class FfiModel;
class CursorModel;
class ServerModel;
class ChatModel;
class FileModel;
class UserModel;
class PeerTabModel;
class AbModel;
class GroupModel;
class QualityMonitorModel;
class RecordingModel;
class InputModel;
class ElevationModel;
class CmFileModel;
class Peers;
class TerminalModel;
class StateGlobal;
struct RemoteCursorMovedState;
namespace cv {
class WindowContext;
}

// The tag of a session's dialog: the session id, "-" and the dialog's name.
QString sessionTag(const QUuid &sessionId, const QString &name);

// Closes the session's own tab (the tab of its peer), whatever tab is selected; the selected tab
// when the session object is gone or has no peer yet.
void closeSessionTab(cv::WindowContext &ctx, const std::weak_ptr<FFI> &session);

// The options of FFI::start; a missing value is the default given here.
// Runs `addSession` (a synchronous add of a session to the core) with the core's
// "IS_TERMINAL_ADMIN" set to "Y" when `admin`, and clears it again before returning, also when the
// add throws. The core reads the flag only inside that add, and nothing else runs on the GUI thread
// in between, so no other session, pending or later, can see it.
void withTerminalAdminFlag(CorvaneImpl &core, bool admin, const std::function<void()> &addSession);

struct FfiStartOptions {
  QString password;
  bool isSharedPassword = false;
  bool forceRelay = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  // With isTerminal: the peer is asked for administrator rights for this session only.
  bool isTerminalAdmin = false;
  QString switchUuid;
  std::optional<QString> connToken;
  std::optional<int> tabWindowId;  // the window that held the session before it came here
  std::optional<int> display;      // the display this window takes over
  std::optional<QList<int>> displays;
};

class FFI : public QObject, public CanvasHost, public TextureModelHost, public std::enable_shared_from_this<FFI> {
  Q_OBJECT
 public:
  // Creates the session object and its models. `sessionId` empty: a new random version-4 UUID.
  // The window's core bridge must be set.
  static std::shared_ptr<FFI> create(cv::WindowContext &context, const QUuid &sessionId = {});
  ~FFI() override;

  cv::WindowContext &context() const { return context_; }

  // ---- Fields ----
  QString id;  // the peer id; set at the end of start, emptied by close
  ConnType connType = ConnType::defaultConn;
  bool closed = false;
  const QUuid sessionId;

  ImageModel *imageModel() const { return imageModel_.get(); }
  FfiModel *ffiModel() const { return ffiModel_.get(); }
  CursorModel *cursorModel() const { return cursorModel_.get(); }
  CanvasModel *canvasModel() const { return canvasModel_.get(); }
  ServerModel *serverModel() const { return serverModel_.get(); }
  ChatModel *chatModel() const { return chatModel_.get(); }
  FileModel *fileModel() const { return fileModel_.get(); }
  UserModel *userModel() const { return userModel_.get(); }
  PeerTabModel *peerTabModel() const { return peerTabModel_.get(); }
  AbModel *abModel() const { return abModel_.get(); }
  GroupModel *groupModel() const { return groupModel_.get(); }
  QualityMonitorModel *qualityMonitorModel() const { return qualityMonitorModel_.get(); }
  RecordingModel *recordingModel() const { return recordingModel_.get(); }
  InputModel *inputModel() const { return inputModel_.get(); }
  ElevationModel *elevationModel() const { return elevationModel_.get(); }
  CmFileModel *cmFileModel() const { return cmFileModel_.get(); }
  TextureModel *textureModel() const { return textureModel_.get(); }
  Peers *recentPeersModel() const { return recentPeersModel_.get(); }
  Peers *favoritePeersModel() const { return favoritePeersModel_.get(); }
  Peers *lanPeersModel() const { return lanPeersModel_.get(); }
  const std::map<int, std::shared_ptr<TerminalModel>> &terminalModels() const { return terminalModels_; }

  // ---- Operations ----
  void start(const QString &id, const FfiStartOptions &options = {});
  QCoro::Task<> close(bool closeSession = true);
  void login(const QString &osUsername, const QString &osPassword, const QUuid &sessionId, const QString &password,
             bool remember);
  void send2FA(const QUuid &sessionId, const QString &code, bool trustThisDevice);
  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const nlohmann::json &event);
  // A terminal's model took in `bytes` of its output: the core may send that much more of it.
  void terminalOutputTaken(int terminalId, qint64 bytes);
  QFuture<bool> invokeMethod(const QString &method, const QVariant &arguments = {});
  QCoro::Task<> onEvent2UIRgba();
  // The first decoded picture since the image model was empty: the canvas is fitted to it, then the
  // cursor, here and at the peer, starts at the corner of the shown rectangle.
  QCoro::Task<> onFirstDecodedImage();
  void initializeCursorAndCanvas();
  void _applyPendingMonitorRestore();

  // One stream item, as the stream listener handles it. Public for the listener's tests.
  void onStreamItem(const EventToUI &item);

  // What the canvas asks of the window the session is shown in; the page sets these.
  std::function<QSizeF()> viewSize;
  std::function<double()> viewDevicePixelRatio;
  std::function<bool()> viewFullScreen;

  // CanvasHost
  QSizeF windowSize() const override;
  std::optional<QSizeF> viewAreaSize() const override;
  double devicePixelRatio() const override;
  bool fullScreen() const override;
  std::optional<QSize> displaySize() const override;
  void clearRemoteCursorMoved(bool onlyWhileControlling) override;
  // TextureModelHost
  // The peer being started counts too: the first textures are made before start sets `id`.
  QString peerId() const override { return id.isEmpty() ? startingPeerId_ : id; }
  int displayCount() const override;
  int curDisplayCount() const override;
  bool isSupportMultiUiSession() const override;
  int currentDisplayState() const override;

 public:
  // Whether a large event is being parsed on a worker thread or later items wait behind it: the
  // stream's items handed over so far are all dispatched once this is false.
  bool eventsPending() const { return parsingLargeEvent_ || !heldItems_.empty(); }

 private:
  FFI(cv::WindowContext &context, const QUuid &sessionId);
  void createModels();
  void handleEventText(const QString &text);
  // Parses a large event (a big folder listing) on a worker thread; the stream's later items wait
  // behind it so that events keep their order.
  void parseLargeEvent(const QString &text);
  void dispatchEvent(nlohmann::json event);
  void handleRgba(int display);
  void handleTexture(int display, bool gpu);
  bool firstImageStepPending() const;
  QCoro::Task<> handover(int tabWindowId, bool closeOld);
  CorvaneImpl &bind() const;
  // The window's lookups made on every pointer move.
  mutable cv::CachedInstance<StateGlobal> stateGlobal_;
  mutable cv::CachedInstance<RemoteCursorMovedState> cursorMoved_;

  cv::WindowContext &context_;
  // A closing session can outlive its window for a moment: the host values below read the window
  // only while it is there.
  QPointer<cv::WindowContext> window_;
  std::unique_ptr<CoreFrameSource> frameSource_;
  std::unique_ptr<ImageModel> imageModel_;
  std::unique_ptr<FfiModel> ffiModel_;
  std::unique_ptr<CursorModel> cursorModel_;
  std::unique_ptr<CanvasModel> canvasModel_;
  std::unique_ptr<ServerModel> serverModel_;
  std::unique_ptr<ChatModel> chatModel_;
  std::unique_ptr<FileModel> fileModel_;
  std::unique_ptr<UserModel> userModel_;
  std::unique_ptr<PeerTabModel> peerTabModel_;
  std::unique_ptr<AbModel> abModel_;
  std::unique_ptr<GroupModel> groupModel_;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel_;
  std::unique_ptr<RecordingModel> recordingModel_;
  std::unique_ptr<InputModel> inputModel_;
  std::unique_ptr<ElevationModel> elevationModel_;
  std::unique_ptr<CmFileModel> cmFileModel_;
  std::unique_ptr<TextureModel> textureModel_;
  std::unique_ptr<Peers> recentPeersModel_;
  std::unique_ptr<Peers> favoritePeersModel_;
  std::unique_ptr<Peers> lanPeersModel_;
  std::map<int, std::shared_ptr<TerminalModel>> terminalModels_;
  // The core's report of terminal output taken in; null when the core has none.
  void (*terminalOutputTakenFn_)(const char *, int32_t, int64_t) = nullptr;
  bool terminalOutputTakenLooked_ = false;

  // The running stream and what start remembered for it.
  std::unique_ptr<CoreStream<EventToUI>> stream_;
  std::function<QCoro::Task<>(nlohmann::json)> dispatcher_;
  std::optional<int> tabWindowId_;
  std::optional<int> display_;
  QString streamPeerId_;
  QString startingPeerId_;  // the peer of the last start, also while it runs
  bool hasGpuTextureRender_ = false;
  void handleStreamItem(const EventToUI &item);
  void openStreamTurn();
  void scheduleStreamDrain();
  void drainHeldItems();

  bool parsingLargeEvent_ = false;
  std::deque<EventToUI> heldItems_;  // in arrival order: behind a large parse, or past a turn's budget
  bool streamTurnOpen_ = false;
  bool streamDrainScheduled_ = false;
  QElapsedTimer streamTurnClock_;
  bool handoverScheduled_ = false;
};
