// The page of one camera tab. It owns the tab's camera session: creates the session object,
// registers it under the peer id, starts it as a camera view, shows the peer's camera with the
// session toolbar, the quality panel and the overlay that hosts the session's dialogs, and releases
// everything when the tab goes. Pointer input only hovers: a camera takes no clicks, keys or wheels.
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

#include "common/widgets/draggable.h"
#include "desktop/pages/session_tab_helpers.h"
#include "multi_window.h"
#include "observable.h"

class BlockableOverlayState;
class CameraRawPointerMouseRegion;
class DesktopTabController;
class FFI;
class RawTouchGestureDetectorRegion;
class RemoteImageView;
class RemoteToolbar;
class SessionChatHost;
class ToolbarState;
namespace cv {
class WindowContext;
}

// What a camera tab is opened with.
struct ViewCameraPageParams {
  QString id;
  std::optional<QUuid> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<QList<int>> displays;
  std::optional<QString> password;
  std::optional<QString> connToken;
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
};

// Peer id -> whether disposing that peer's camera page closes the core session; false: another
// window took the session over. One map per window, apart from the remote-desktop pages' map.
struct CameraCloseSessionOnDispose {
  QHash<QString, bool> map;
  static CameraCloseSessionOnDispose &of(cv::WindowContext &ctx);
};

class ViewCameraPage : public QWidget, public SessionTabPage {
  Q_OBJECT
 public:
  // `toolbarState` is the tab's toolbar state (the tab page makes it; a page made alone gets its own).
  ViewCameraPage(cv::WindowContext &ctx, ViewCameraPageParams params, DesktopTabController *tabController,
                 std::shared_ptr<ToolbarState> toolbarState = nullptr, QWidget *parent = nullptr);
  ~ViewCameraPage() override;

  const QString &id() const { return params_.id; }
  const ViewCameraPageParams &params() const { return params_; }
  const std::shared_ptr<FFI> &ffi() const { return ffi_; }
  std::shared_ptr<FFI> tabSession() const override { return ffi_; }
  std::shared_ptr<ToolbarState> tabToolbarState() const override { return toolbarState_; }
  QUuid sessionId() const;
  // The session's floating chat window while it is shown.
  DraggableChatWindow *chatWindow() const;
  // The display (camera) the page shows now.
  std::optional<int> currentDisplay() const;

  RemoteImageView *imageView() const { return imageView_; }
  CameraRawPointerMouseRegion *imageRegion() const { return imageRegion_; }
  RawTouchGestureDetectorRegion *imageGestureRegion() const { return imageGestures_; }
  QWidget *qualityMonitorSlot() const { return qualityRegion_; }
  RemoteToolbar *toolbar() const { return toolbar_; }
  ToolbarState &toolbarState() const { return *toolbarState_; }
  const std::shared_ptr<ToolbarState> &toolbarStateShared() const { return toolbarState_; }
  QWidget *focusNode() const { return focusNode_; }
  QWidget *overlayHostWidget() const { return overlayWidget_; }
  DraggableMobileActions *mobileActions() const { return mobileActions_; }
  bool windowBlurred() const { return windowBlurred_; }
  cv::Observable<bool> cursorOverImage{false};
  // The end-of-connection note the toolbar's close asks first: true when the user cancelled.
  std::function<QCoro::Task<bool>()> closeCancelled;

  // The pointer entered or left the camera image.
  void enterView(QPointF pos);
  void leaveView(QPointF pos);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  struct Private;
  void start();
  void buildBody();
  void refreshBody();
  void placeQualityMonitor();
  void syncTextureDisplays();
  void updateMobileActions();
  void onPointerDown();
  void onWindowEvent(cv::WindowEvent event);
  void dispose();

  cv::WindowContext &ctx_;
  ViewCameraPageParams params_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<FFI> ffi_;
  std::unique_ptr<BlockableOverlayState> overlayState_;
  std::unique_ptr<Private> d_;
  std::shared_ptr<ToolbarState> toolbarState_;
  bool windowBlurred_ = false;
  bool running_ = false;
  QWidget *hoverArea_ = nullptr;
  QWidget *focusNode_ = nullptr;
  RemoteImageView *imageView_ = nullptr;
  CameraRawPointerMouseRegion *imageRegion_ = nullptr;
  RawTouchGestureDetectorRegion *imageGestures_ = nullptr;
  QWidget *qualityRegion_ = nullptr;
  QWidget *overlayWidget_ = nullptr;
  RemoteToolbar *toolbar_ = nullptr;
  SessionChatHost *chatHost_ = nullptr;
  QPointer<QObject> watchedPeerInfo_;
  QPointer<QObject> bodyPeerInfo_;
  QPointer<DraggableMobileActions> mobileActions_;
  std::function<void(bool)> imageHoverListener_;
  const void *imageHoverKey_ = nullptr;
};
