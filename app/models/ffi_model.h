// A session's peer state and the dispatcher of the session's core events.
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "models/peer_info.h"
#include "models/session_prompts.h"
#include "observable.h"

class FFI;
namespace cv {
class WindowContext;
}

using PermissionMap = QMap<QString, bool>;

// The part of a session's state one window hands to another when a session tab or display moves
// there. Its JSON text keeps the keys in this order.
struct CachedPeerData {
  nlohmann::json updatePrivacyMode = nlohmann::json::object();
  nlohmann::json peerInfo = nlohmann::json::object();
  // The latest cursor_data event of each cursor id, in the order the ids first arrived.
  std::vector<nlohmann::json> cursorDataList;
  nlohmann::json lastCursorId = nlohmann::json::object();
  // Shared with the FfiModel's own permission map, so it is always current.
  std::shared_ptr<PermissionMap> permissions = std::make_shared<PermissionMap>();
  bool secure = false;
  bool direct = false;
  QString streamType;

  // Keeps one entry per cursor id: a newer event of a known id replaces the older one in place.
  void addCursorData(const nlohmann::json &event);

  QString toString() const;
  // None (and a log line) for an undecodable text, a missing key or a key of the wrong type.
  static std::optional<CachedPeerData> fromString(const QString &text);

 private:
  QHash<QString, size_t> cursorIndex_;
};

// The suggested name of a saved screenshot: "screenshot_", whole seconds since 1970, ".png".
QString screenshotFileName(qint64 msecsSinceEpoch);

class FfiModel : public QObject {
  Q_OBJECT
 public:
  // The dispatcher of one session's events (or of the window's fallback events).
  using EventDispatcher = std::function<QCoro::Task<>(nlohmann::json event)>;

  // `parent` must be alive: the session id is copied from it.
  FfiModel(cv::WindowContext &context, std::weak_ptr<FFI> parent);
  ~FfiModel() override;

  cv::WindowContext &context() const { return context_; }

  // ---- State ----
  CachedPeerData cachedPeerData;
  PeerInfo *peerInfo() const { return peerInfo_; }  // replaced by clear()
  std::optional<int> lastSelectedMonitor;
  std::optional<int> pendingMonitorRestore;
  QPointer<QTimer> pendingMonitorRestoreTimer;
  std::optional<QRectF> rect;
  // The same map object as cachedPeerData.permissions.
  PermissionMap &permissions() { return *permissions_; }
  const PermissionMap &permissions() const { return *permissions_; }
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  QPointer<QTimer> retryReconnectTimer;
  QPointer<QTimer> restartReconnectTimer;
  int reconnectTimeout = 1;  // seconds
  std::optional<std::chrono::steady_clock::time_point> offlineRetryStart;
  bool viewOnly = false;
  bool showMyCursor = false;
  std::weak_ptr<FFI> parent;
  QUuid sessionId;
  cv::Observable<bool> waitForImageDialogShow{true};
  QPointer<QTimer> waitForImageTimer;
  cv::Observable<bool> waitForFirstImage{true};
  bool waitingAfterRenderSwitch = false;
  QPointer<QTimer> screenshotTimer;

  // Delays, shortened by tests.
  int pendingMonitorRestoreDelayMs = 1500;
  int restartReconnectDelayMs = 5000;
  int waitForImageDelayMs = 1500;
  int privacyFailedDelayMs = 3000;
  int offlineRetryWindowSeconds = 30;
  int reconnectUnitMs = 1000;  // one second of reconnectTimeout
  int scrollStyleRecheckDelayMs = 300;
  int screenshotWaitMs = 30000;  // longest wait for a requested screenshot
  int auditRetryUnitMs = 1000;  // one second of the audit query's waits
  int auditRequestTimeoutMs = 6000;  // the longest one attempt of the audit query may take

  // A single-shot timer owned by this model; `action` runs when it fires.
  QTimer *makeSingleShot(int ms, std::function<void()> action);
  // Stops the timer and forgets it. Safe from inside the timer's own action.
  static void cancelTimer(QPointer<QTimer> &timer);

  // ---- Lifecycle and dispatch ----
  void clear();
  void _cancelPendingMonitorRestore();
  void resetRestartReconnectState();
  EventDispatcher startEventListener(const QUuid &sessionId, const QString &peerId);
  void updateEventListener(const QUuid &sessionId, const QString &peerId);
  QCoro::Task<> handleCachedPeerData(CachedPeerData data, QString peerId);
  // Dispatches one event map; what the dispatcher built by startEventListener runs.
  QCoro::Task<> dispatch(nlohmann::json event, QUuid sessionId, QString peerId);

  // ---- Connection messages and reconnect ----
  // Asks the window's SessionPrompts for the box, dialog or action that a message calls for.
  void handleMsgBox(const nlohmann::json &event, const QUuid &sessionId);
  QCoro::Task<> showMsgBox(QUuid sessionId, QString type, QString title, QString text, QString link, bool hasRetry);
  void reconnect(const QUuid &sessionId, bool forceRelay);
  bool shouldAutoRetryOnOffline(const QString &type, const QString &title, const QString &text);
  void showConnectedWaitingForImage(const QUuid &sessionId, const QString &type, const QString &title,
                                    const QString &text);
  QCoro::Task<> showRelayHintDialog(QUuid sessionId, QString type, QString title, QString text);
  void showPrivacyFailedDialog(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                               const QString &link, bool hasRetry);
  void cancelMsgBox(const nlohmann::json &event, const QUuid &sessionId);
  void handleToast(const nlohmann::json &event);
  void handleMultipleWindowsSession(const nlohmann::json &event, const QUuid &sessionId);
  void onUrlSchemeReceived(const nlohmann::json &event);
  void _handlePortableServiceRunning(const nlohmann::json &event);

  // ---- Screenshot and connection audit ----
  void _handleScreenshot(const nlohmann::json &event, const QUuid &sessionId);
  QCoro::Task<> _queryAuditGuid(QString peerId);
  // The save branch of the screenshot decision: the file chooser, then the core's answer.
  QCoro::Task<> saveScreenshot(QUuid sessionId, QString title);
  // ---- Printer job request ----
  void _handlePrinterRequest(const nlohmann::json &event, const QUuid &sessionId);

  // ---- Peer information and displays ----
  QCoro::Task<> handlePeerInfo(nlohmann::json event, QString peerId, bool cached);
  QCoro::Task<> handleSyncPeerInfo(nlohmann::json event, QUuid sessionId, QString peerId);
  QCoro::Task<> handlePlatformAdditions(nlohmann::json event);
  // `value` is the resolutions document as the event carries it (null when the key is missing).
  void handleResolutions(const nlohmann::json &value);
  static RemoteDisplay evtToDisplay(const nlohmann::json &evt);
  bool isPeerAndroid() const;
  bool isPeerLinux() const;
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;

  // ---- RemoteDisplay switching ----
  void handleSwitchDisplay(const nlohmann::json &event, const QUuid &sessionId, const QString &peerId);
  QCoro::Task<> handleFollowCurrentDisplay(nlohmann::json event, QUuid sessionId, QString peerId);
  QCoro::Task<> updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const QUuid &sessionId, const QString &peerId, bool updateCursorPos = false);
  QCoro::Task<> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);
  std::optional<QRectF> displaysRect() const;
  std::optional<QRectF> globalDisplaysRect() const;
  void _updateSessionWidthHeight(const QUuid &sessionId);
  std::optional<QRectF> _getDisplaysRect(const QList<RemoteDisplay> &displays, bool useDisplayScale) const;

  // ---- Permissions and session state ----
  bool keyboard() const;
  void updatePermission(const nlohmann::json &event, const QString &peerId);
  void clearPermissions();
  void setPermissions(const PermissionMap &map);
  void setConnectionType(const QString &peerId, bool secure, bool direct, const QString &streamType);
  QCoro::Task<> checkDesktopKeyboardMode();
  void setViewOnly(const QString &peerId, bool value);
  void setShowMyCursor(bool value);
  QCoro::Task<> updatePrivacyMode(QUuid sessionId, QString peerId);
  void updateBlockInputState(const nlohmann::json &event, const QString &peerId);
  void _handleSyncPeerOption(const nlohmann::json &event, const QString &peerId);
  void _handleUseTextureRender(const nlohmann::json &event, const QUuid &sessionId);
  void updateLastCursorId(const nlohmann::json &event);
  QCoro::Task<> handleCursorData(nlohmann::json event);
  void handleCursorId(const nlohmann::json &event);

  void notifyListeners() { emit changed(); }

 signals:
  void changed();
  // peerInfo() now returns a new object.
  void peerInfoReplaced();

 private:
  std::shared_ptr<FFI> alive() const { return parent.lock(); }
  // Who a session's prompts are for; nothing once the session object is gone.
  std::optional<PromptSession> promptSession(const QUuid &sessionId) const;
  SessionPrompts &prompts() const;

  cv::WindowContext &context_;
  PeerInfo *peerInfo_ = nullptr;
  std::shared_ptr<PermissionMap> permissions_;
};
