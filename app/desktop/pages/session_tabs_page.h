// The root page of a window whose tabs are session pages (remote desktop, camera): the tab bar
// over the pages, the tab menu's shared entries, the window's calls from other windows, and what
// closing a tab or the window does. A window kind adds its tab pages, its own menu entries and its
// own window calls.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "desktop/pages/session_tab_helpers.h"
#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"
#include "window_env.h"

namespace cv {
class WindowContext;
}
class FFI;

class SessionTabsPage : public QWidget {
  Q_OBJECT
 public:
  // What tells one kind of session window from another.
  struct Kind {
    DesktopTabType tabType;
    WindowType windowType;
    QString objectName;       // the page's
    QString resizeAreaName;   // the frame's around the tab bar
    QString logPrefix;        // of the window-call log lines
    QString newTabMethod;     // the window call that opens a tab
    QString tabNoun;          // "remote tab", "camera tab"
    QString windowTypeName;   // in a "move_tab_to_new_window" request
    bool displayIsCamera = false;  // `active_display_session` names a camera
    std::optional<QMargins> menuItemPadding;  // of the tab menu's entries; none: the menu's own
    int menuDividerHeight = 3;
  };

  ~SessionTabsPage() override;

  DesktopTabController &controller() const { return *controller_; }
  DesktopTab *tab() const { return tab_; }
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
  std::function<QCoro::Task<bool>(QString key)> tryShowTabAuditDialogCloseCancelled;
  // The close-window loop after the last tab went.
  int closeWindowAttempts = 20;
  int closeWindowIntervalMs = 100;
  // Delay of the "bring to front" step after a tab was added.
  int frontDelayMs = 100;

 signals:
  void closeWindowLoopEnded(int attempts);

 protected:
  SessionTabsPage(cv::WindowContext &ctx, nlohmann::json params, Kind kind, QWidget *parent);
  // Builds the tab bar (with `tailWidgets` in front of the add button), opens the first tab and
  // takes the window's calls. Called at the end of the derived constructor: it opens a tab.
  void setUp(const QList<QWidget *> &tailWidgets = {});

  // Adds the tab of `params`; `fromRequest`: a window call asked for it. Throws on bad parameters.
  virtual void addSession(const nlohmann::json &params, bool fromRequest) = 0;
  // Reads the argument of the window call that opens a tab; may throw cv::MultiWindowError to fail
  // the call. By default a bad argument reads as an empty object.
  virtual nlohmann::json readNewTabRequest(const QVariant &argument);
  // The window's map of the peers whose session outlives its page.
  virtual QHash<QString, bool> &closeSessionOnDispose() = 0;
  // The entries a window kind puts between "Move tab to new window" and the divider.
  virtual void addSessionMenuEntries(std::vector<PopupMenuItem> & /*items*/, const QString & /*key*/,
                                     const std::shared_ptr<FFI> & /*session*/, const std::function<void()> & /*dismiss*/) {}
  // After a tab went (the shared bookkeeping is done).
  virtual void tabRemoved(const QString &) {}

  // A closable tab for `page` (a session page), its close going through the end-of-connection note.
  TabInfo sessionTab(const QString &key, const QIcon &selectedIcon, const QIcon &unselectedIcon, QWidget *page);
  // What a page asks before it closes itself: the end-of-connection note of its tab.
  std::function<QCoro::Task<bool>()> closeCancelledFor(const QString &key);
  // The session page of `key`, or null.
  QWidget *pageOf(const QString &key) const;
  std::shared_ptr<FFI> sessionOf(const QString &key) const;
  std::shared_ptr<FFI> selectedSession() const;

  cv::WindowContext &ctx_;
  nlohmann::json params_;
  DesktopTabController *controller_ = nullptr;
  DesktopTab *tab_ = nullptr;
  std::optional<QString> peerId_;
  bool hasScreenRect_ = false;

 private:
  QWidget *buildTabLabel(const QString &key, QWidget *icon, QWidget *label);
  void openTabMenu(const QString &key, QWidget *anchor, QPoint globalPos);
  void onSelected(const QString &key);
  void onRemoved(const QString &key);
  QCoro::Task<> closeTab(QString key);
  QCoro::Task<> runCloseWindowLoop();
  void openRequestedTab(const QVariant &argument);

  Kind kind_;
};
