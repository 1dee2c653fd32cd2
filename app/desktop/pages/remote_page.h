// The page of one remote-desktop tab. It owns the tab's session: creates the session object,
// registers it under the peer id, starts it, shows its image with the input regions and the overlay
// that hosts the session's dialogs, and releases everything when the tab goes.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "common/widgets/draggable.h"
#include "desktop/pages/session_tab_helpers.h"
#include "multi_window.h"
#include "observable.h"

class BlockableOverlay;
class CursorPaint;
class BlockableOverlayState;
class DesktopTabController;
class FFI;
class RawKeyFocusScope;
class RawPointerMouseRegion;
class RawTouchGestureDetectorRegion;
class RemoteImageView;
class QTimer;
class RemoteToolbar;
class SessionChatHost;
class ToolbarState;

// What a remote-desktop tab is opened with.
struct RemotePageParams {
  QString id;
  std::optional<QUuid> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<QList<int>> displays;
  std::optional<QString> password;
  std::optional<QString> switchUuid;
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
};

// Peer id -> whether disposing that peer's page closes the core session. An entry false means
// the session was handed to another window. One map per window.
struct CloseSessionOnDispose {
  QHash<QString, bool> map;
  static CloseSessionOnDispose &of(cv::WindowContext &ctx);
};

class RemotePage : public QWidget, public SessionTabPage {
  Q_OBJECT
 public:
  // `toolbarState` is the tab's toolbar state (the tab page makes it; a page made alone gets its own).
  RemotePage(cv::WindowContext &ctx, RemotePageParams params, DesktopTabController *tabController,
             std::shared_ptr<ToolbarState> toolbarState = nullptr, QWidget *parent = nullptr);
  ~RemotePage() override;

  const QString &id() const { return params_.id; }
  const RemotePageParams &params() const { return params_; }
  // The page's session object (null only when it could not be created).
  const std::shared_ptr<FFI> &ffi() const { return ffi_; }
  std::shared_ptr<FFI> tabSession() const override { return ffi_; }
  std::shared_ptr<ToolbarState> tabToolbarState() const override { return toolbarState_; }
  QUuid sessionId() const;
  // The display the page shows now.
  std::optional<int> currentDisplay() const;

  // The page may take the keyboard: it is the selected tab (or has no tab controller) and its
  // overlay does not block the middle.
  bool isSelectedTab() const;
  bool windowsCanFocusRemoteInput() const;

  // Parts of the body, for the views that come later (toolbar, quality panel) and for tests.
  RawPointerMouseRegion *imageRegion() const { return imageRegion_; }
  RawTouchGestureDetectorRegion *imageGestureRegion() const { return imageGestures_; }
  bool cursorLayerShown() const { return cursorLayerShown_; }
  RawKeyFocusScope *keyScope() const { return keyScope_; }
  QWidget *focusNode() const;
  RemoteImageView *imageView() const { return imageView_; }
  QWidget *qualityMonitorSlot() const { return qualityMonitor_; }
  RemoteToolbar *toolbar() const { return toolbar_; }
  ToolbarState &toolbarState() const { return *toolbarState_; }
  const std::shared_ptr<ToolbarState> &toolbarStateShared() const { return toolbarState_; }
  // The end-of-connection note the toolbar's close asks first: true when the user cancelled.
  std::function<QCoro::Task<bool>()> closeCancelled;
  // The layer that hosts the session's dialogs.
  QWidget *overlayHostWidget() const { return overlayWidget_; }
  cv::Observable<bool> cursorOverImage{false};
  bool windowBlurred() const { return windowBlurred_; }
  static constexpr int kPointerLockCenterDelayMs = 100;

  // The pointer entered or left the remote image.
  void enterView(QPointF pos);
  void leaveView(QPointF pos);

  // The session toolbar's listener of the pointer entering (true) and leaving (false) the image;
  // one at a time, forgotten only by the key that registered it.
  void registerImageHoverListener(const void *key, std::function<void(bool)> listener);
  void unregisterImageHoverListener(const void *key);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct Private;
  void start();
  void buildBody();
  void refreshBody();
  void placeQualityMonitor();
  void syncTextureDisplays();
  void onFocusChange(bool hasFocus);
  void onPointerDown();
  void onWindowEvent(cv::WindowEvent e);
  // While the pointer is locked, the lock's centre follows the window, 100 ms after it settled.
  void updatePointerLockCenterIfNeeded();
  void dispose();
  // The floating chat window, the Android navigation bar and the Wayland keyboard mode.
  void watchOverlays();
  void watchPeerInfoForWayland();
  void updateMobileActions();

 public:
  // Brings a Wayland peer's keyboard mode to "map" once (tried again at each new peer information).
  QCoro::Task<> normalizeWaylandKeyboardModeIfNeeded();
  bool waylandModeNormalized() const { return waylandModeNormalized_; }
  DraggableChatWindow *chatWindow() const;
  DraggableMobileActions *mobileActions() const { return mobileActions_; }

 private:
  // The local cursor over the image and the remote cursor layer follow the session's cursor state.
  void watchCursor();
  void updateLocalCursor();
  void updateCursorLayer();
  double localCursorScale() const;

  cv::WindowContext &ctx_;
  RemotePageParams params_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<FFI> ffi_;
  std::unique_ptr<BlockableOverlayState> overlayState_;
  std::unique_ptr<Private> d_;
  bool windowBlurred_ = false;
  bool running_ = false;
  QTimer *pointerLockCenterTimer_ = nullptr;  // "cvPointerLockCenterTimer"
  RawKeyFocusScope *keyScope_ = nullptr;
  QWidget *hoverArea_ = nullptr;
  RemoteImageView *imageView_ = nullptr;
  RawPointerMouseRegion *imageRegion_ = nullptr;
  QWidget *qualityMonitor_ = nullptr;
  RawTouchGestureDetectorRegion *qualityRegion_ = nullptr;
  RawTouchGestureDetectorRegion *imageGestures_ = nullptr;
  QWidget *overlayWidget_ = nullptr;
  std::shared_ptr<ToolbarState> toolbarState_;
  RemoteToolbar *toolbar_ = nullptr;
  QPointer<QObject> watchedPeerInfo_;
  QPointer<QObject> bodyPeerInfo_;   // the peer information whose arrival refreshes the body
  std::function<void(bool)> imageHoverListener_;
  std::unique_ptr<CursorPaint> cursorPaint_;
  bool cursorLayerShown_ = false;
  QString localCursorSignature_;  // what the region shows now, so an unchanged cursor is not set again
  const void *imageHoverKey_ = nullptr;
  SessionChatHost *chatHost_ = nullptr;
  QPointer<DraggableMobileActions> mobileActions_;
  QPointer<QObject> waylandPeerInfo_;
  bool waylandModeNormalized_ = false;
  bool waylandNormalizing_ = false;
};
