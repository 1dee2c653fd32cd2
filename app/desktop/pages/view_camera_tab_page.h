// The root page of a camera window: one tab per camera session over the camera pages, the
// window's calls from other windows, and what closing a tab or the window does.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/pages/session_tab_helpers.h"
#include "desktop/pages/view_camera_page.h"
#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"

namespace cv {
class WindowContext;
}

// The parameters of a camera tab (the window's start parameters or a `new_view_camera` request)
// read from their JSON. Fails with std::invalid_argument when a value has the wrong type or
// `session_id` is not a UUID text.
ViewCameraPageParams viewCameraPageParamsFromJson(const nlohmann::json &params);

class ViewCameraTabPage : public QWidget {
  Q_OBJECT
 public:
  ViewCameraTabPage(cv::WindowContext &ctx, nlohmann::json params, QWidget *parent = nullptr);
  ~ViewCameraTabPage() override;

  DesktopTabController &controller() const { return *controller_; }
  DesktopTab *tab() const { return tab_; }
  int windowId() const;

  // The window's handler of calls from other windows. A `new_view_camera` request that cannot be
  // read throws cv::MultiWindowError, so that the caller's call fails.
  QFuture<QVariant> handleMethod(const QString &method, const QVariant &argument, int fromWindowId);
  // The window's close button: true when the window may close (all tabs are then removed).
  QCoro::Task<bool> handleWindowCloseButton();
  // The context menu of the tab with `key`; `dismiss` closes the menu. Empty when the tab has no
  // session.
  std::vector<PopupMenuItem> tabMenu(const QString &key, std::function<void()> dismiss);

  // Asks the end-of-connection note for a tab; answers true when the user cancelled the close.
  std::function<QCoro::Task<bool>(QString key)> tryShowTabAuditDialogCloseCancelled;
  int closeWindowAttempts = 20;
  int closeWindowIntervalMs = 100;
  int frontDelayMs = 100;

 signals:
  void closeWindowLoopEnded(int attempts);

 private:
  TabInfo makeTab(const ViewCameraPageParams &p);
  QWidget *buildTabLabel(const QString &key, QWidget *icon, QWidget *label);
  void openTabMenu(const QString &key, QWidget *anchor, QPoint globalPos);
  // Adds the tab of `params` (an open tab of the peer is only selected). Throws on bad parameters.
  void addSession(const nlohmann::json &params);
  void onSelected(const QString &key);
  void onRemoved(const QString &key);
  QCoro::Task<> closeTab(QString key);
  QCoro::Task<> runCloseWindowLoop();
  ViewCameraPage *pageOf(const QString &key) const;
  std::shared_ptr<FFI> selectedSession() const;

  cv::WindowContext &ctx_;
  nlohmann::json params_;
  DesktopTabController *controller_ = nullptr;
  DesktopTab *tab_ = nullptr;
  std::optional<QString> peerId_;
  bool hasScreenRect_ = false;
};

// The camera window's root view for the sub-window start-up: a frame around the window's one tab
// page (made on the first call with the first session of `params`, when it names one; found again
// when the view is rebuilt). Reads the window's input source afresh on the first call.
QWidget *viewCameraWindowRoot(cv::WindowContext &context, const nlohmann::json &params);
