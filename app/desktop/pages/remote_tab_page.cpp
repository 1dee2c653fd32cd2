/*
 * Gives a window of remote-desktop tabs what the shared tabs page leaves open: reading a tab's
 * parameters from JSON, building its page and icons, and adding session entries to the tab menu. A
 * request enters at addSession, which parses it and then either selects the tab already open for
 * that peer or has makeTab build a page for the controller. The peer id is the tab's key
 * throughout, so lookup, restart dialog and clean-up after removal all refer to the same session
 * by it. Menu actions run later than the code that builds them, so they hold the window context
 * and session weakly and check them when tapped.
 */
#include "remote_tab_page.h"

#include "models/toolbar_state.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/close_connection.h"
#include "common/ui_helpers.h"
#include "utils/json_fields.h"
#include "common/formatting.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/input_regions.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/widgets/shared_views.h"
#include "common/window_routines.h"
#include "desktop/pages/session_tab_helpers.h"
#include "desktop/widgets/action_icon.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/peer_states.h"
#include "models/cursor_model.h"
#include "models/remote_window_coords.h"
#include "models/session_toolbar_dialogs.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "resize_area.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"
#include "utils/json_limits.h"
#include "common/glyph_canvas.h"

using nlohmann::json;

namespace {

// The tab's monitor symbol, solid when selected and outlined when not.
QIcon monitorIcon(bool solid, const QColor &color) {
  // The key carries both inputs that change the drawing. Anything new that alters the picture must
  // join it, or two different icons would share one name.
  return iconMadeOnce(QStringLiteral("monitorIcon/%1/%2").arg(solid).arg(color.rgba()), [&] {
    GlyphCanvas canvas(36, 1);
    QPainter &p = canvas.painter();
    const QRectF screen(4, 6, 28, 19);
    QPen pen(color, 3);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(solid ? QBrush(color) : Qt::NoBrush);
    p.drawRoundedRect(screen, 3, 3);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    // The 3-wide pen is centred on the screen's edge, so the frame reaches down to 6 + 19 + 1.5 =
    // 26.5. The stem runs from 26 to 30 and the base starts at 29, so the parts overlap without a
    // gap.
    p.drawRect(QRectF(15, 26, 6, 4));
    p.drawRoundedRect(QRectF(10, 29, 16, 3), 1.5, 1.5);
    return QIcon(canvas.take());
  });
}

}  // namespace

// A missing id becomes an empty string here and is refused by addSession; the other absent fields
// stay unset, so the page can tell "not given" from a value.
RemotePageParams remotePageParamsFromJson(const json &params) {
  RemotePageParams p;
  p.id = optText(params, "id").value_or(QString());
  if (auto sid = optText(params, "session_id")) {
    // Text that does not parse yields a null UUID, which is refused rather than passed on as a
    // session id.
    const QUuid uuid = QUuid::fromString(sid->toLower());
    if (uuid.isNull()) throw std::invalid_argument("session_id is not a UUID");
    p.sessionId = uuid;
  }
  p.tabWindowId = optInt(params, "tab_window_id");
  p.display = optInt(params, "display");
  // Entries that are not integers are skipped: [0, "x", 2] gives 0 and 2. An empty array gives a
  // list that is set but empty, while a missing or non-array value leaves the field unset.
  if (auto it = params.find("displays"); it != params.end() && it->is_array()) {
    QList<int> displays;
    for (const auto &d : *it)
      if (d.is_number_integer()) displays.append(d.get<int>());
    p.displays = displays;
  }
  p.password = optText(params, "password");
  p.switchUuid = optText(params, "switch_uuid");
  p.forceRelay = optBool(params, "forceRelay");
  p.isSharedPassword = optBool(params, "isSharedPassword");
  return p;
}

// ---- ConnectionTabPage ----

namespace {
// Designated initialisers must keep the order in which Kind declares its members.
SessionTabsPage::Kind remoteTabsKind() {
  return {.tabType = DesktopTabType::remoteScreen,
          .windowType = WindowType::RemoteDesktop,
          .objectName = QStringLiteral("cvConnectionTabPage"),
          .resizeAreaName = QStringLiteral("cvRemoteResizeArea"),
          .logPrefix = QStringLiteral("[Remote Page]"),
          .newTabMethod = QStringLiteral("new_remote_desktop"),
          .tabNoun = QStringLiteral("remote tab"),
          .windowTypeName = QStringLiteral("RemoteDesktop"),
          .displayIsCamera = false,
          .menuItemPadding = std::nullopt,
          .menuDividerHeight = 3};
}
}  // namespace

ConnectionTabPage::ConnectionTabPage(cv::WindowContext &ctx, json params, QWidget *parent)
    : SessionTabsPage(ctx, std::move(params), remoteTabsKind(), parent) {
  // The hint learns the selected session page's peer from this page, which owns the tabs.
  QPointer<DesktopTabController> tabs(controller_);
  // The callback holds the controller weakly and answers with an empty key once it is gone.
  hint_ = new RelativeMouseModeHint(
      ctx,
      [tabs] {
        auto isRemotePage = [](QWidget *page) { return qobject_cast<RemotePage *>(page) != nullptr; };
        return tabs ? selectedTabKey(*tabs, isRemotePage) : QString();
      },
      nullptr);
  QObject::connect(controller_, &DesktopTabController::changed, hint_, &RelativeMouseModeHint::refresh);
  // Must follow the creation of the hint, which it receives.
  setUp({hint_});
}

// Returns a reference to the window's own map, so a change made through it is seen by whoever
// reads that window's map.
QHash<QString, bool> &ConnectionTabPage::closeSessionOnDispose() { return CloseSessionOnDispose::of(ctx_).map; }

TabInfo ConnectionTabPage::makeTab(const RemotePageParams &p) {
  // The tab's toolbar state lives with the tab: the page and the tab menu share it.
  auto *page = new RemotePage(ctx_, p, controller_, std::make_shared<ToolbarState>(ctx_));
  // Set before the tab is handed to the controller, so the page has its closing question from the
  // moment it is shown.
  page->closeCancelled = closeCancelledFor(p.id);
  return sessionTab(p.id, monitorIcon(true, tabbar_colors::selectedTabIcon),
                    monitorIcon(false, tabbar_colors::unselectedTabIcon), page);
}

namespace {
// An entry that asks the core for one key combination on the session, then closes the menu.
PopupMenuItem keyEntry(cv::WindowContext &ctx, const QString &label, QFuture<void> (CorvaneImpl::*send)(const QUuid &),
                       const QString &op, const QUuid &sessionId, std::function<void()> dismiss) {
  // The session id is copied into the action, so the entry does not depend on the session object.
  // The call is not awaited, and the menu is dismissed even when the window context has gone.
  PopupMenuItem item;
  item.text = translate(ctx, label);
  item.onTap = [ctx = QPointer<cv::WindowContext>(&ctx), send, op, sessionId, dismiss] {
    if (ctx) forgetLogged((PlatformFFI::of(*ctx).bind().*send)(sessionId), op);
    dismiss();
  };
  return item;
}
}  // namespace

PopupMenuItem RemoteMenuEntry::insertLock(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss) {
  return keyEntry(ctx, QStringLiteral("Insert Lock"), &CorvaneImpl::sessionLockScreen, QStringLiteral("session_lock_screen"),
                  sessionId, std::move(dismiss));
}

// Builds the entry unconditionally; the caller decides whether the peer supports it.
PopupMenuItem RemoteMenuEntry::insertCtrlAltDel(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss) {
  return keyEntry(ctx, QStringLiteral("Insert Ctrl + Alt + Del"), &CorvaneImpl::sessionCtrlAltDel,
                  QStringLiteral("session_ctrl_alt_del"), sessionId, std::move(dismiss));
}

void ConnectionTabPage::addSessionMenuEntries(std::vector<PopupMenuItem> &items, const QString &key,
                                              const std::shared_ptr<FFI> &session, const std::function<void()> &dismiss) {
  FfiModel *model = session->ffiModel();
  const PeerInfo *info = model->peerInfo();
  const QUuid sessionId = session->sessionId;
  const PermissionMap &permissions = model->permissions();
  // A permission the peer has not reported counts as granted: an empty map shows the entry, and
  // only an explicit false hides it. The keyboard check below follows the same rule.
  const bool restart = !permissions.contains(QStringLiteral("restart")) || permissions.value(QStringLiteral("restart"));
  if (restart && (info->platform == QLatin1String("Linux") || info->platform == QLatin1String("Windows") ||
                  info->platform == QLatin1String("Mac OS"))) {
    // A strong pointer in the action would keep the session alive for as long as the menu item
    // exists.
    std::weak_ptr<FFI> weak = session;
    PopupMenuItem item;
    item.text = translate(ctx_, QStringLiteral("Restart remote device"));
    item.onTap = [ctx = QPointer<cv::WindowContext>(&ctx_), weak, key, dismiss] {
      if (auto f = weak.lock(); f && ctx) SessionToolbarDialogs::of(*ctx).showRestartRemoteDevice(f, key);
      dismiss();
    };
    items.push_back(std::move(item));
  }
  const bool keyboard = !permissions.contains(QStringLiteral("keyboard")) || permissions.value(QStringLiteral("keyboard"));
  if (keyboard && !model->viewOnly) {
    items.push_back(RemoteMenuEntry::insertLock(ctx_, sessionId, dismiss));
    // Linux peers get this entry regardless of sasEnabled; others need the flag. A Windows peer
    // without it is offered only the lock entry.
    if (info->platform == QLatin1String("Linux") || info->sasEnabled)
      items.push_back(RemoteMenuEntry::insertCtrlAltDel(ctx_, sessionId, dismiss));
  }
}

// Bad parameters throw std::invalid_argument before any tab or peer state is touched.
void ConnectionTabPage::addSession(const json &params, bool fromRequest) {
  const RemotePageParams p = remotePageParamsFromJson(params);
  if (p.id.isEmpty()) throw std::invalid_argument("no peer id");
  // Runs before makeTab, so the peer's connection type state is set up by the time its page is
  // constructed.
  ConnectionTypeState::init(ctx_, p.id);
  // An open tab is only selected; no second page (and no second session) is made for it. It is
  // selected as a click selects it: the window's title and the core's current session follow.
  const auto &tabs = controller_->tabs();
  const auto open = std::find_if(tabs.begin(), tabs.end(), [&p](const TabInfo &t) { return t.key == p.id; });
  // The search result counts only for a request; otherwise a page is built and added whatever was
  // found. The iterator's distance from the start is the tab index, so the second tab gives 1.
  if (fromRequest && open != tabs.end()) {
    controller_->jumpTo(static_cast<int>(open - tabs.begin()), true);
  } else {
    controller_->add(makeTab(p));
  }
  updateRemoteCount();
}

// Drops the peer's entry with its tab, so a later tab for the same peer does not inherit the old
// mode.
void ConnectionTabPage::tabRemoved(const QString &key) { StateGlobal::instance(ctx_).removeRelativeMouseMode(key); }
