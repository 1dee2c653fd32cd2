/*
 * Runs a window whose tabs are port-forward sessions keyed by peer id. The constructor registers
 * the tab controller and a closer in the window's registry, ties selection to the title and
 * removal to closing, adds the first tab and then builds the tab widget over the controller. Later
 * tabs arrive through handleMethod, which reads the same kind of JSON. Removals reported by the
 * controller lead to onRemoveId, which closes the window once no tab is left, so emptying the
 * controller is also how the window is ended.
 */
#include "desktop/port_forward_window.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "common/close_connection.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_routines.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/remote_window.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tabbar_widget.h"
#include "log.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "resize_area.h"
#include "utils/json_fields.h"
#include "utils/json_limits.h"
#include "utils/multi_window_manager.h"
#include "utils/window_names.h"
#include "window_context.h"
#include "desktop/pages/session_tab_helpers.h"
#include "common/glyph_canvas.h"

using nlohmann::json;

namespace {

// A small network: three linked boxes, filled when selected.
QIcon lanTabIcon(bool solid, const QColor &color) {
  return iconMadeOnce(QStringLiteral("lanTabIcon/%1/%2").arg(solid).arg(color.rgba()), [&] {
    GlyphCanvas canvas(36, 1);
    QPainter &p = canvas.painter();
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(solid ? QBrush(color) : Qt::NoBrush);
    // The joints follow from the boxes: the trunk starts at the top box's lower edge (3 + 9 = 12),
    // and the branches end at y 23, the upper edge of the lower boxes, at their centres x 9 and x
    // 27.
    p.drawLine(QPointF(18, 12), QPointF(18, 18));
    p.drawLine(QPointF(9, 18), QPointF(27, 18));
    p.drawLine(QPointF(9, 18), QPointF(9, 23));
    p.drawLine(QPointF(27, 18), QPointF(27, 23));
    p.drawRoundedRect(QRectF(12, 3, 12, 9), 2, 2);
    p.drawRoundedRect(QRectF(3, 23, 12, 9), 2, 2);
    p.drawRoundedRect(QRectF(21, 23, 12, 9), 2, 2);
    return QIcon(canvas.take());
  });
}

// The port-forward window's closer for shared code: a session's tab closes, and the window says it
// keeps its tab when a message box is confirmed.
class PortForwardTabCloser : public SessionTabCloser {
 public:
  explicit PortForwardTabCloser(DesktopTabController *c) : controller(c) {}
  void closeBy(const std::optional<QString> &key) override {
    if (controller) controller->closeBy(key);
  }
  bool isPortForwardWindow() const override { return true; }
  // A QPointer because the registry can hold this closer longer than the page that owns the
  // controller lives; closeBy then does nothing.
  QPointer<DesktopTabController> controller;
};

}  // namespace

PortForwardTabPage::PortForwardTabPage(cv::WindowContext &ctx, json params, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)) {
  setObjectName(QStringLiteral("cvPortForwardTabPage"));
  controller_ = new DesktopTabController(DesktopTabType::portForward, &ctx, this);
  // The registry shares a heap-held copy of the pointer, not the controller itself, which stays
  // owned by this page as its Qt parent.
  ctx.registry().put(std::make_shared<DesktopTabController *>(controller_));
  ctx.registry().put<SessionTabCloser>(std::make_shared<PortForwardTabCloser>(controller_));
  // With ctx as the receiver, the connection ends by itself if the context goes first, so the
  // lambda does not touch a dead registry.
  connect(controller_, &QObject::destroyed, &ctx, [&ctx, c = controller_] {
    auto found = ctx.registry().find<DesktopTabController *>();
    // The address is compared but not followed, as the controller is already being destroyed. If
    // another page has registered its own controller since, both entries belong to that page and
    // must stay.
    if (found && *found == c) {
      ctx.registry().remove<DesktopTabController *>();
      ctx.registry().remove<SessionTabCloser>();
    }
  });
  QPointer<PortForwardTabPage> self(this);
  // Both hooks are set before the first tab is added, so that tab's selection can already set the
  // title.
  controller_->onSelected = [self](const QString &key) {
    if (!self) return;
    if (auto f = cv::MultiWindow::of(self->ctx_))
      f->setTitle(self->windowId(), getWindowNameWithId(self->ctx_, key, WindowType::PortForward));
  };
  controller_->onRemoved = [self](int, const QString &) {
    if (self) self->onRemoveId();
  };
  try {
    // A first tab that cannot be made is logged and the constructor goes on: the window then
    // stands without tabs and can still take new_port_forward calls.
    controller_->add(makeTab(portForwardArgsFromJson(params_)));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to open the first port forward tab: ") + QString::fromUtf8(e.what()));
  }

  DesktopTabOptions options;
  options.tail = makeAddButton(ctx);
  options.labelGetter = [&ctx](const QString &label) { return tablabelGetter(ctx, label); };
  options.selectedBorderColor = tabbar_colors::accent;
  // The close button removes every tab without asking; the window may then close.
  options.onWindowCloseButton = [self]() -> QFuture<std::optional<bool>> {
    if (self) self->controller_->clear();
    return QtFuture::makeReadyFuture(std::optional<bool>(true));
  };
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(*controller_, std::move(options));
  auto *area = windowResizeAreaAround(ctx, tab_, this);
  lay->addWidget(area);

  connectTabWindow(ctx, this, WindowType::PortForward);
}

PortForwardTabPage::~PortForwardTabPage() {
  // Undoes connectTabWindow. The controller is still alive here, because Qt deletes child objects
  // after this body has run.
  disconnectTabWindow(ctx_, windowId(), *controller_);
}

// An id in the start parameters wins over the context's own: {"windowId": 3} gives 3, and without
// that key the context is asked.
int PortForwardTabPage::windowId() const { return optInt(params_, "windowId").value_or(ctx_.windowId()); }

PortForwardPage *PortForwardTabPage::pageOf(const QString &key) const {
  // Gives null both for an unknown key and for a widget that is not a port-forward page.
  return qobject_cast<PortForwardPage *>(controller_->widget(key));
}

TabInfo PortForwardTabPage::makeTab(const PortForwardArgs &args) {
  TabInfo tab;
  tab.key = args.id;
  tab.label = args.id;
  tab.selectedIcon = lanTabIcon(true, tabbar_colors::selectedTabIcon);
  tab.unselectedIcon = lanTabIcon(false, tabbar_colors::unselectedTabIcon);
  tab.closable = true;
  // Calling makeTab builds a page even if the result is not added, so handleMethod looks for an
  // open tab first.
  tab.page = new PortForwardPage(ctx_, args, controller_);
  return tab;
}

void PortForwardTabPage::onRemoveId() {
  // Relies on the controller having dropped the tab before it reports the removal: of two tabs,
  // the first removal sees length 1 and returns, the second sees 0 and closes the window.
  if (controller_->length() > 0) return;
  if (auto f = cv::MultiWindow::of(ctx_)) {
    // This runs inside the controller's removal callback, so a failing close is logged here and
    // does not unwind through the controller.
    try {
      f->close(windowId());
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to close window ") + QString::number(windowId()) + QStringLiteral(": ") +
              QString::fromUtf8(e.what()));
    }
  }
}

QFuture<QVariant> PortForwardTabPage::handleMethod(const QString &method, const QVariant &argument, int fromWindowId) {
  // The one logging function masks the password and the connection token of the argument.
  logWindowCall(QStringLiteral("[Port Forward]"), method, argument, fromWindowId);
  if (method == QLatin1String("new_port_forward")) {
    // Raised before the argument is read, so the window comes to the front even when the request
    // is bad or the peer already has a tab.
    spawnLogged(windowOnTop(ctx_, windowId()), QStringLiteral("windowOnTop"));
    try {
      const PortForwardArgs args = portForwardArgsFromJson(parseBoundedJson(argument.toString().toStdString()));
      if (controller_->widget(args.id)) {
        cv::log(QStringLiteral("port forward ") + args.id + QStringLiteral(" exists"));
      } else {
        controller_->add(makeTab(args));
      }
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to open a port forward tab: ") + QString::fromUtf8(e.what()));
    }
  } else if (method == QLatin1String("onDestroy")) {
    // Emptying the controller is enough: onRemoveId asks for the window to close after the last
    // removal.
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  }
  // Unknown methods and logged failures get the same empty reply, so the caller cannot tell from
  // it whether a tab was opened.
  return cv::readyReply();
}

namespace {

PortForwardTabPage *ensurePortForwardTabPage(cv::WindowContext &context, const json &params) {
  // On a rebuild the page is found below the window and returned with its tabs; params are then
  // ignored, so the first session is not opened twice.
  if (QWidget *window = context.window())
    if (auto *existing = window->findChild<PortForwardTabPage *>()) return existing;
  installOverlaySessionPrompts(context);
  return new PortForwardTabPage(context, params);
}

}  // namespace

QWidget *DesktopPortForwardScreen::build(cv::WindowContext &context, const json &params) {
  return windowFrameAround(context, ensurePortForwardTabPage(context, params),
                           QStringLiteral("cvPortForwardWindowFrame"));
}
