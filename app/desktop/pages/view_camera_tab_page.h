// The root page of a camera window: one tab per camera session over the camera pages.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/pages/session_tabs_page.h"
#include "desktop/pages/view_camera_page.h"

namespace cv {
class WindowContext;
}

// The parameters of a camera tab (the window's start parameters or a `new_view_camera` request)
// read from their JSON. Fails with std::invalid_argument when a value has the wrong type or
// `session_id` is not a UUID text.
ViewCameraPageParams viewCameraPageParamsFromJson(const nlohmann::json &params);

class ViewCameraTabPage : public SessionTabsPage {
  Q_OBJECT
 public:
  ViewCameraTabPage(cv::WindowContext &ctx, nlohmann::json params, QWidget *parent = nullptr);

 protected:
  void addSession(const nlohmann::json &params, bool fromRequest) override;
  // A `new_view_camera` request that cannot be read throws cv::MultiWindowError, so that the
  // caller's call fails and nothing in the window changes.
  nlohmann::json readNewTabRequest(const QVariant &argument) override;
  QHash<QString, bool> &closeSessionOnDispose() override;

 private:
  TabInfo makeTab(const ViewCameraPageParams &p);
};

// The camera window's root view for the sub-window start-up: a frame around the window's one tab
// page (made on the first call with the first session of `params`, when it names one; found again
// when the view is rebuilt). Reads the window's input source afresh on the first call.
QWidget *viewCameraWindowRoot(cv::WindowContext &context, const nlohmann::json &params);
