/*
 * Turns the JSON that starts a camera window, or asks an open one for another tab, into typed
 * parameters, and keeps one tab per peer id over them. A request is read twice: readNewTabRequest
 * parses and checks the text first, then addSession reads the accepted JSON again and either
 * selects the peer's open tab or builds a page. The constructor hands the base class a description
 * of the camera variant, sets the controller's display hook and then calls setUp, in that order.
 */
#include "view_camera_tab_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_routines.h"
#include "desktop/pages/session_tab_helpers.h"
#include "desktop/widgets/action_icon.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/toolbar_state.h"
#include "multi_window.h"
#include "resize_area.h"
#include "utils/json_fields.h"
#include "utils/json_limits.h"
#include "utils/multi_window_manager.h"
#include "utils/window_names.h"
#include "window_context.h"
#include "common/glyph_canvas.h"

using nlohmann::json;

namespace {


// A value that is present (and not null) must have its type; a wrong one fails the request.
template <typename T>
std::optional<T> strictField(const json &j, const char *key, bool (json::*is)() const noexcept, const char *what) {
  // A missing key and an explicit null both give nullopt. The type test has to come before
  // get<T>(), because the library converts between number types without complaint: 1.5 read as an
  // int would quietly become 1.
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!((*it).*is)()) throw std::invalid_argument(std::string(key) + " is not " + what);
  return it->get<T>();
}

std::optional<QString> strictText(const json &j, const char *key) {
  // Read as std::string first, since that is how the JSON library stores text; fromStdString then
  // takes the bytes as UTF-8.
  auto v = strictField<std::string>(j, key, &json::is_string, "a text");
  return v ? std::optional<QString>(QString::fromStdString(*v)) : std::nullopt;
}

// The tab's video-camera symbol, solid when selected and outlined when not.
QIcon videoCameraIcon(bool solid, const QColor &color) {
  // The key carries both inputs of the drawing, so a selected and an unselected icon, or two theme
  // colours, cannot share one entry.
  return iconMadeOnce(QStringLiteral("videoCameraIcon/%1/%2").arg(solid).arg(color.rgba()), [&] {
    GlyphCanvas canvas(36, 1);
    QPainter &p = canvas.painter();
    QPen pen(color, 3);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(solid ? QBrush(color) : Qt::NoBrush);
    // The 3 wide pen is centred on the outline, so the body from x 3 to 24 paints from 1.5 to 25.5
    // and touches the lens, whose tip is at 25.
    p.drawRoundedRect(QRectF(3, 10, 21, 16), 4, 4);
    QPolygonF lens;
    lens << QPointF(25, 18) << QPointF(33, 12) << QPointF(33, 24);
    p.drawPolygon(lens);
    return QIcon(canvas.take());
  });
}

}  // namespace

ViewCameraPageParams viewCameraPageParamsFromJson(const json &params) {
  // find() on JSON that is not an object reports no match, so such input would give default
  // parameters here, not an error. That is why readNewTabRequest tests for an object itself.
  ViewCameraPageParams p;
  // A missing id becomes an empty text at this point; addSession is the one that refuses it.
  p.id = strictText(params, "id").value_or(QString());
  if (auto sid = strictText(params, "session_id")) {
    const QUuid uuid = QUuid::fromString(sid->toLower());
    // fromString reports unreadable text by returning a null QUuid, so this test is what turns a
    // malformed id into a failure.
    if (uuid.isNull()) throw std::invalid_argument("session_id is not a UUID");
    p.sessionId = uuid;
  }
  p.tabWindowId = strictField<int>(params, "tab_window_id", &json::is_number_integer, "an integer");
  p.display = strictField<int>(params, "display", &json::is_number_integer, "an integer");
  if (auto it = params.find("displays"); it != params.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("displays is not a list");
    QList<int> displays;
    // One wrong element fails the whole request: [0, 1.5] throws and does not open displays 0 and
    // 1.
    for (const auto &d : *it) {
      if (!d.is_number_integer()) throw std::invalid_argument("displays is not a list of integers");
      displays.append(d.get<int>());
    }
    p.displays = displays;
  }
  p.password = strictText(params, "password");
  p.connToken = strictText(params, "connToken");
  p.forceRelay = strictField<bool>(params, "forceRelay", &json::is_boolean, "a boolean");
  p.isSharedPassword = strictField<bool>(params, "isSharedPassword", &json::is_boolean, "a boolean");
  return p;
}

namespace {
// The values that set the camera window apart in the shared base class. newTabMethod is the method
// name that other windows send, so it has to stay the same on both sides.
SessionTabsPage::Kind cameraTabsKind() {
  return {.tabType = DesktopTabType::viewCamera,
          .windowType = WindowType::ViewCamera,
          .objectName = QStringLiteral("cvViewCameraTabPage"),
          .resizeAreaName = QStringLiteral("cvViewCameraResizeArea"),
          .logPrefix = QStringLiteral("[View Camera Page]"),
          .newTabMethod = QStringLiteral("new_view_camera"),
          .tabNoun = QStringLiteral("camera tab"),
          .windowTypeName = QStringLiteral("ViewCamera"),
          .displayIsCamera = true,
          .menuItemPadding = QMargins(8, 0, 5, 0),
          .menuDividerHeight = 12};
}
}  // namespace

ViewCameraTabPage::ViewCameraTabPage(cv::WindowContext &ctx, json params, QWidget *parent)
    : SessionTabsPage(ctx, std::move(params), cameraTabsKind(), parent) {
  // `active_display_session` asks for the camera a camera page shows.
  controller_->displayOfTab = [](const TabInfo &tab, bool isCamera) -> std::optional<int> {
    // Gives nullopt when the question is not about a camera, and also when the tab's page is gone
    // or of another type, since qobject_cast passes null through.
    const auto *page = qobject_cast<ViewCameraPage *>(tab.page.data());
    if (!isCamera || !page) return std::nullopt;
    return page->currentDisplay();
  };
  // Called from this constructor and not from the base one: virtual calls made while the base is
  // being constructed would not reach the overrides of this class.
  setUp();
}

// Returns a reference, so the caller changes the map kept with the window context and not a copy.
QHash<QString, bool> &ViewCameraTabPage::closeSessionOnDispose() { return CameraCloseSessionOnDispose::of(ctx_).map; }

TabInfo ViewCameraTabPage::makeTab(const ViewCameraPageParams &p) {
  auto *page = new ViewCameraPage(ctx_, p, controller_, std::make_shared<ToolbarState>(ctx_));
  page->closeCancelled = closeCancelledFor(p.id);
  return sessionTab(p.id, videoCameraIcon(true, tabbar_colors::selectedTabIcon),
                    videoCameraIcon(false, tabbar_colors::unselectedTabIcon), page);
}

void ViewCameraTabPage::addSession(const json &params, bool) {
  const ViewCameraPageParams p = viewCameraPageParamsFromJson(params);
  if (p.id.isEmpty()) throw std::invalid_argument("no peer id");
  // Runs before the search, so the peer's connection type state is set up on both paths below.
  ConnectionTypeState::init(ctx_, p.id);
  // An open tab is only selected. No page is built for it: a page starts its own session and
  // takes over the peer's registered session and shared states, which the open tab still uses.
  const auto &tabs = controller_->tabs();
  // Tabs are matched by peer id. With tabs A, B and C open, a request for B finds position 1 and
  // jumps there.
  const auto open = std::find_if(tabs.begin(), tabs.end(), [&p](const TabInfo &t) { return t.key == p.id; });
  if (open != tabs.end()) {
    controller_->jumpTo(static_cast<int>(open - tabs.begin()), false);
  } else {
    controller_->add(makeTab(p));
  }
  updateRemoteCount();
}

json ViewCameraTabPage::readNewTabRequest(const QVariant &argument) {
  try {
    json j = parseBoundedJson(argument.toString().toStdString());
    if (!j.is_object()) throw std::invalid_argument("the argument is not a JSON object");
    // Checked before anything is scheduled: a bad request changes nothing in the window.
    (void)viewCameraPageParamsFromJson(j);
    parseParamScreenRect(j);
    return j;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to open a camera tab: ") + QString::fromUtf8(e.what()));
    // The failing path does not get as far as addSession, so the count is refreshed here as well.
    updateRemoteCount();
    // The caller's call fails (the window facility answers a handler that throws as failed).
    throw cv::MultiWindowError(QStringLiteral("new_view_camera: ") + QString::fromUtf8(e.what()));
  }
}

// ---- The window ----

QWidget *viewCameraWindowRoot(cv::WindowContext &context, const json &params) {
  return windowFrameAround(context, ensureSessionTabPage<ViewCameraTabPage>(context, params),
                           QStringLiteral("cvViewCameraWindowFrame"));
}
