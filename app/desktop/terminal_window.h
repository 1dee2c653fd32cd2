// The terminal window: tabs of remote terminals (possibly of several peers), one shared session per
// peer, the window's calls from other windows, its keyboard shortcuts, the tab menu, the clipboard
// notice, and what closing a tab or the window does to the remote terminals.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QFrame>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "common/terminal_window_args.h"
#include "common/widgets/popup_menu.h"
#include "desktop/widgets/tab_controller.h"
#include "models/terminal_clipboard_notice.h"

class DesktopTab;
class QKeyEvent;
class QLabel;
class QPushButton;
class TerminalPage;
namespace cv {
class WindowContext;
}

// The banner at the top of the window that stands for the coordinator's request.
class TerminalClipboardNoticeBanner : public QFrame {
  Q_OBJECT
 public:
  explicit TerminalClipboardNoticeBanner(cv::WindowContext &ctx, QWidget *parent = nullptr);
  QPushButton *negativeButton() const { return negative_; }
  QPushButton *positiveButton() const { return positive_; }
  QLabel *textLabel() const { return text_; }
  // Labels follow the kind of notice; the buttons are enabled only when an action may start.
  void setKind(bool asksPermission);
  void setActionsEnabled(bool on);

 private:
  cv::WindowContext &ctx_;
  QLabel *icon_;
  QLabel *text_;
  QPushButton *negative_;
  QPushButton *positive_;
};

class TerminalTabPage : public QWidget {
  Q_OBJECT
 public:
  using Coordinator = TerminalClipboardNoticeCoordinator<TerminalClipboardNoticeSource>;

  TerminalTabPage(cv::WindowContext &ctx, nlohmann::json params, QWidget *parent = nullptr);
  ~TerminalTabPage() override;

  DesktopTabController &controller() const { return *controller_; }
  DesktopTab *tab() const { return tab_; }
  int windowId() const;
  int nextTerminalId() const { return nextTerminalId_; }
  bool windowClosing() const { return windowClosing_; }
  TerminalPage *pageOf(const QString &key) const;
  QWidget *newTabButton() const { return newTabButton_; }
  TerminalClipboardNoticeBanner *notice() const { return banner_; }
  Coordinator &coordinator() { return coordinator_; }

  // The window's handler of calls from other windows.
  QFuture<QVariant> handleMethod(const QString &method, const QVariant &argument, int fromWindowId);
  // The window's keyboard shortcuts; true when the key was taken.
  bool handleKeyEvent(QKeyEvent *event);
  // The tab menu of the tab with `key`; `dismiss` closes it.
  std::vector<PopupMenuItem> tabMenu(const QString &key, std::function<void()> dismiss);

  void addNewTerminal(const QString &peerId, std::optional<int> terminalId = std::nullopt);
  void addNewTerminalForCurrentPeer();

  QCoro::Task<> closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount = std::nullopt,
                                             bool persistAll = false);
  QCoro::Task<> closeTab(QString key);
  QCoro::Task<> closeAllTabs();
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<> closeWindowFromConnection();
  QCoro::Task<> restoreSessions(QString argument);

  // The clipboard notice's handlers.
  bool canConfigureTerminalClipboardPermission();
  bool canHandleTerminalClipboardWriteRequest();
  bool canWriteTerminalClipboard(const TerminalClipboardNoticeSource &source);
  void handleTerminalClipboardWriteBlocked(const TerminalClipboardNoticeSource &source, const QString &text);
  void handleTerminalClipboardWriteSucceeded(const TerminalClipboardNoticeSource &source);
  QCoro::Task<> handleTerminalClipboardPositiveAction();
  QCoro::Task<> handleTerminalClipboardNegativeAction();
  void closeTerminalClipboardNoticeForTab(const QString &key);

  // The end-of-connection note of a tab; true when the user cancelled the close.
  std::function<QCoro::Task<bool>(QString key)> tryShowTabAuditDialogCloseCancelled;
  // Puts text on the clipboard for the notice's positive action.
  std::function<QFuture<bool>(const QString &)> clipboardWriter;
  std::chrono::milliseconds restoreInterval{300};
  std::chrono::milliseconds closeAllTimeout{4000};

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  TabInfo createTerminalTab(const TerminalTabArgs &args, int terminalId);
  int countPeerTabs(const QString &peerId) const;
  void onRemoved(const QString &key);
  void showTerminalClipboardNotice();
  void closeTerminalClipboardNotice();
  void hideNoticeBanner();
  void refreshNotice();
  // Gives the keys back to the selected tab's terminal (after a notice, menu or dialog went).
  void focusSelectedTerminal();
  // The session's dialogs of the page show over the tab pages, below the tab strip: the strip and
  // its "+" stay usable while a password box waits.
  void keepDialogsOverPages(TerminalPage *page);

  cv::WindowContext &ctx_;
  nlohmann::json params_;
  DesktopTabController *controller_ = nullptr;
  DesktopTab *tab_ = nullptr;
  QWidget *newTabButton_ = nullptr;
  TerminalClipboardNoticeBanner *banner_ = nullptr;
  int nextTerminalId_ = 1;
  std::set<QString> closingTabs_;
  bool windowClosing_ = false;
  Coordinator coordinator_;
  // Closes the shown notice; empty while none shows.
  std::function<void()> noticeCancel_;
};

// The window's root view for the sub-window start-up: a frame around the window's one tab page
// (made with the first tab of `params` on the first call, found again when the view is rebuilt).
class DesktopTerminalScreen {
 public:
  static QWidget *build(cv::WindowContext &context, const nlohmann::json &params);
};
