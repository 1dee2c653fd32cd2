// What the windows with session tabs (remote desktop, camera, file transfer, terminal, port
// forward) share: the frame around the tab page, the close of a tab and of the window, the close
// loop of an emptied window, the tab label with its connection icon, and the window calls that
// read a tab's session. Nothing here knows a particular kind of session page.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "multi_window.h"
#include "window_env.h"

class DesktopTabController;
class FFI;
class QWidget;
class ToolbarState;
struct CloseConfirmAnswer;
namespace cv {
class WindowContext;
}

// A tab page that owns a session (the remote-desktop and the camera pages).
class SessionTabPage {
 public:
  virtual ~SessionTabPage() = default;
  // The page's session object; null only when it could not be created.
  virtual std::shared_ptr<FFI> tabSession() const = 0;
  // The tab's toolbar state, which the page and the tab menu share.
  virtual std::shared_ptr<ToolbarState> tabToolbarState() const = 0;
};

// The session of a tab's page, when the page is a session page and has one.
std::shared_ptr<FFI> sessionOfTabPage(QWidget *page);

// A new frame (the window's border width around it) holding a window's tab page, so a rebuild
// keeps the tabs and their sessions.
QWidget *windowFrameAround(cv::WindowContext &context, QWidget *page, const QString &objectName);

// "Disconnect all devices?" with the "Confirm before closing multiple tabs" box, in the dialog
// manager of the window's global session object; the asker of a window with session tabs.
QFuture<CloseConfirmAnswer> askCloseConfirmInWindow(cv::WindowContext &ctx);

// Puts the window's tab controller into its registry, with the closer that shared code uses to
// close a session tab; both leave the registry with the controller.
void registerSessionTabController(cv::WindowContext &ctx, DesktopTabController *controller);

// The answer of a window-close hook as the tab bar waits for it: nullopt when the hook failed.
QFuture<std::optional<bool>> windowCloseHookFuture(QCoro::Task<bool> task);

// A session tab's own close: its end-of-connection note first (`noteCancelled`), then the tab
// closes unless the user cancelled or `page`, which owns `controller`, is gone.
QCoro::Task<> closeSessionTabAfterNote(QPointer<QObject> page, DesktopTabController *controller,
                                       std::function<QCoro::Task<bool>(QString key)> noteCancelled, QString key);

namespace cv {
class ResizeArea;
}
// The frame a window with tabs resizes by: its edges around `tabs`, as wide as the shared setting
// says, following it while the window lives.
cv::ResizeArea *windowResizeAreaAround(cv::WindowContext &ctx, QWidget *tabs, QWidget *parent);


// The close button of a window with session tabs: a single tab first asks its end-of-connection
// note (`noteCancelled`); several tabs ask "Disconnect all devices?" while
// "enable-confirm-closing-tabs" is on. Clears the tabs and answers true when the window may close.
// `page` owns `controller`; once it is gone nothing is touched any more.
// `closeAll`, when given, removes the tabs in place of the controller's `clear` and is waited for.
QCoro::Task<bool> closeSessionTabsForWindowClose(cv::WindowContext &ctx, QPointer<QObject> page,
                                                 DesktopTabController *controller,
                                                 std::function<QCoro::Task<bool>(QString key)> noteCancelled,
                                                 std::function<QCoro::Task<>()> closeAll = {});

// The end-of-connection note for the session of the tab whose key is the peer id; true when the
// user cancelled closing. A missing tab or a page without a session is logged and answers false.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, DesktopTabController &tabController);

// After the last tab went: asks the window to close, `attempts` times `intervalMs` apart, while it
// still has no tab and is not hidden. Ends early when the controller goes. Answers the attempts made.
QCoro::Task<int> closeWindowLoop(cv::WindowContext &ctx, QPointer<DesktopTabController> controller, int windowId,
                                 int attempts, int intervalMs);

// Sets the window's remote tab count to the number of tabs.
void updateRemoteCount(cv::WindowContext &ctx, const DesktopTabController &controller);

// The window call `get_cached_session_data` ({"id", "close"}): the cached peer data of the tab's
// session, or nothing (logged) when the argument is bad or the tab has no session. With "close"
// true the peer is marked in `closeSessionOnDispose` (the session outlives its page) and the tab
// closes.
QVariant cachedSessionData(DesktopTabController &controller, const QString &argument,
                           QHash<QString, bool> &closeSessionOnDispose);

// The window call `remote_window_coords` for the selected tab's session (null: nothing): the
// pointer handoff record with the window's frame, or nothing (a missing frame is logged).
QVariant remoteWindowCoords(cv::WindowContext &ctx, int windowId, FFI *selected);

// The text of a session tab's connection icon tooltip.
QString remoteTabTooltip(const QString &connectionText, const QString &fingerprintLabel, const QString &fingerprint);
// A fingerprint as shown: "N/A" when empty; longer than 40 characters it breaks after the 40th.
QString fingerprintText(const QString &fingerprint);

// A session tab's label: the tab's icon and label, and once the connection is known the connection
// icon (with the connection text and fingerprint as tooltip) and the unread chat badge. A right
// press of a mouse on a known connection calls `openMenu` with the global position.
QWidget *sessionTabLabel(cv::WindowContext &ctx, const QString &key, QWidget *icon, QWidget *label,
                         std::function<void(QPoint)> openMenu);

// A tab window's start, shared by the file-transfer, port-forward and terminal windows: the
// window's method channel goes to the page's handleMethod while the page lives, and the window's
// saved frame is restored once the event loop runs.
void restoreTabWindowPositionSoon(cv::WindowContext &ctx, QObject *page, int windowId, WindowType type);
template <class TabPage>
void connectTabWindow(cv::WindowContext &ctx, TabPage *page, WindowType type) {
  QPointer<TabPage> self(page);
  if (auto f = cv::MultiWindow::of(ctx)) {
    f->setMethodHandler(page->windowId(), [self](const QString &method, const QVariant &arg, int from) {
      if (!self) return cv::readyReply();
      return self->handleMethod(method, arg, from);
    });
  }
  restoreTabWindowPositionSoon(ctx, page, page->windowId(), type);
}
// As a tab window's page goes: its method channel closed and the tab controller's hooks cleared.
void disconnectTabWindow(cv::WindowContext &ctx, int windowId, DesktopTabController &controller);

// A page's listener of its window's events; removed with the page (the remote and camera pages).
struct PageWindowListener {
  std::weak_ptr<cv::MultiWindow> facility;
  int id = 0;
  void reset() {
    if (auto f = facility.lock(); f && id) f->removeEventListener(id);
    id = 0;
  }
  ~PageWindowListener() { reset(); }
};

// Tells a page's image-hover listener (if any) that the pointer went into the image or out of it.
// A listener's failure must not stop the pointer's way; it is logged under the page's name.
void tellImageHover(const std::function<void(bool)> &listener, bool inside, const char *page);

// The disposal steps of a session page that wait: closing the session and dropping what the window
// keeps of it (its wake lock under `wakeKey`, its registry entry and shared states, unless a new tab
// of the same peer registered its own meanwhile).
QCoro::Task<> finishSessionPageDispose(QPointer<cv::WindowContext> ctx, std::shared_ptr<FFI> ffi, QString peerId,
                                       bool closeSession, const void *wakeKey);

// The set-up a session window (remote desktop, camera) does once, before its one tab page is made:
// its sessions' dialogs and the toolbar's over their pages, the input source, the close question.
void prepareSessionWindow(cv::WindowContext &context);
// The window's one tab page: made on the first build, found again on a rebuild of the view.
template <class TabPage>
TabPage *ensureSessionTabPage(cv::WindowContext &context, const nlohmann::json &params) {
  if (QWidget *window = context.window())
    if (auto *existing = window->findChild<TabPage *>()) return existing;
  prepareSessionWindow(context);
  return new TabPage(context, params);
}
