// The root page of a remote-desktop window: one tab per remote session over the session pages,
// the window's calls from other windows, and what closing a tab or the window does.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"
#include "desktop/pages/remote_page.h"

namespace cv {
class WindowContext;
}
class RelativeMouseModeHint;

// The parameters of a remote-desktop tab (the window's start parameters or a `new_remote_desktop`
// request) read from their JSON. Fails with std::invalid_argument when `session_id` is given but
// is not a UUID text.
RemotePageParams remotePageParamsFromJson(const nlohmann::json &params);

// The answer of a window-close hook as the tab bar waits for it: nullopt when the hook failed.
QFuture<std::optional<bool>> windowCloseHookFuture(QCoro::Task<bool> task);

// The close button of a window with session tabs: a single tab first asks its end-of-connection
// note (`noteCancelled`); several tabs ask "Disconnect all devices?" while
// "enable-confirm-closing-tabs" is on. Clears the tabs and answers true when the window may close.
// `page` owns `controller`; once it is gone nothing is touched any more.
// A session tab's own close: its end-of-connection note first (`noteCancelled`), then the tab
// closes unless the user cancelled or `page`, which owns `controller`, is gone.
QCoro::Task<> closeSessionTabAfterNote(QPointer<QObject> page, DesktopTabController *controller,
                                       std::function<QCoro::Task<bool>(QString key)> noteCancelled, QString key);

// `closeAll`, when given, removes the tabs in place of the controller's `clear` and is waited for.
QCoro::Task<bool> closeSessionTabsForWindowClose(cv::WindowContext &ctx, QPointer<QObject> page,
                                                 DesktopTabController *controller,
                                                 std::function<QCoro::Task<bool>(QString key)> noteCancelled,
                                                 std::function<QCoro::Task<>()> closeAll = {});

// The connection text and fingerprint shown as a session tab's tooltip.
QString remoteTabTooltip(const QString &connectionText, const QString &fingerprintLabel, const QString &fingerprint);
// A fingerprint as shown: "N/A" when empty; longer than 40 characters it breaks after the 40th.
QString fingerprintText(const QString &fingerprint);

// Menu entries that send a key combination to a session's peer; both close the menu when pressed.
namespace RemoteMenuEntry {
PopupMenuItem insertLock(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss);
PopupMenuItem insertCtrlAltDel(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss);
}  // namespace RemoteMenuEntry

// The end-of-connection note for the session of the tab whose key is the peer id; true when the
// user cancelled closing. A missing tab or a page without a session is logged and answers false.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, DesktopTabController &tabController);

class ConnectionTabPage : public QWidget {
  Q_OBJECT
 public:
  ConnectionTabPage(cv::WindowContext &ctx, nlohmann::json params, QWidget *parent = nullptr);
  ~ConnectionTabPage() override;

  DesktopTabController &controller() const { return *controller_; }
  DesktopTab *tab() const { return tab_; }
  RelativeMouseModeHint *relativeMouseModeHint() const { return hint_; }
  int windowId() const;

  // The window's handler of calls from other windows.
  QFuture<QVariant> handleMethod(const QString &method, const QVariant &argument, int fromWindowId);
  // The window's close button: true when the window may close (all tabs are then removed).
  QCoro::Task<bool> handleWindowCloseButton();
  // Sets the window's remote tab count to the number of tabs.
  void updateRemoteCount();
  // The context menu of the tab with `key`, built from its session's state now; `dismiss` closes
  // the menu. Empty when the tab has no session.
  std::vector<PopupMenuItem> tabMenu(const QString &key, std::function<void()> dismiss);

  // Asks the end-of-connection note for a tab; answers true when the user cancelled the close.
  // Until the note dialog exists nothing is asked.
  std::function<QCoro::Task<bool>(QString key)> tryShowTabAuditDialogCloseCancelled;
  // The close-window loop after the last tab went.
  int closeWindowAttempts = 20;
  int closeWindowIntervalMs = 100;
  // Delay of the "bring to front" step after a tab was added.
  int frontDelayMs = 100;

 signals:
  void closeWindowLoopEnded(int attempts);

 private:
  TabInfo makeTab(const RemotePageParams &p);
  QWidget *buildTabLabel(const QString &key, QWidget *icon, QWidget *label);
  void openTabMenu(const QString &key, QWidget *anchor, QPoint globalPos);
  void addSession(const nlohmann::json &params, bool fromRequest);
  void onSelected(const QString &key);
  void onRemoved(const QString &key);
  QCoro::Task<> closeTab(QString key);
  QCoro::Task<> closeWindowLoop();
  QVariant cachedSessionData(const QString &argument);
  QVariant remoteWindowCoords();
  RemotePage *pageOf(const QString &key) const;

  cv::WindowContext &ctx_;
  nlohmann::json params_;
  DesktopTabController *controller_ = nullptr;
  DesktopTab *tab_ = nullptr;
  RelativeMouseModeHint *hint_ = nullptr;
  std::optional<QString> peerId_;
  bool hasScreenRect_ = false;
  std::optional<int> display_;
};
