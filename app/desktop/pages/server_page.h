// The connection-manager window's content: the root page that wires the window's global models to
// the tab controller and runs the window's close clean-up, and the manager view with the waiting
// title bar, the client tabs, and the side page (chat, or the file log of a file-transfer client)
// beside the selected client's card.
#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "common/widgets/remote_block.h"
#include "desktop/widgets/tab_controller.h"
#include "models/server_model.h"
#include "window_context.h"

class ChatModel;
class DesktopTab;
class QStackedLayout;

// The card area beside the side page: lays both out by the width rule (cmWidths) and rebuilds the
// side page when the selected client's kind of side page changes.
class CmPageView : public QWidget {
  Q_OBJECT
 public:
  CmPageView(cv::WindowContext &context, DesktopTabController &controller, QWidget *pages, BlockFlag mainBlock,
             BlockFlag sideBlock, QWidget *parent = nullptr);
  // The side page's content (a chat page, a file log page) or null.
  QWidget *sidePage() const { return sideContent_; }
  QWidget *sideArea() const { return sideArea_; }
  QWidget *mainArea() const { return mainArea_; }

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  enum class SideKind { none, chat, fileLog };
  SideKind wantedSide() const;
  void refreshSide();
  void place();

  cv::WindowContext &context_;
  DesktopTabController &controller_;
  bool guarded_;
  BlockFlag sideBlock_;
  QWidget *mainArea_;
  QWidget *sideArea_;
  QWidget *sideHolder_;
  QPointer<QWidget> sideContent_;
  SideKind side_ = SideKind::none;
};

class ConnectionManager : public QWidget {
  Q_OBJECT
 public:
  ConnectionManager(cv::WindowContext &context, DesktopTabController &controller, QWidget *parent = nullptr);
  ~ConnectionManager() override;

  QWidget *waitingView() const { return waiting_; }
  DesktopTab *tabView() const { return tab_; }
  CmPageView *pageView() const { return pageView_; }
  bool showsWaiting() const;
  const BlockFlag &mainBlock() const { return mainBlock_; }
  const BlockFlag &sideBlock() const { return sideBlock_; }

  // The selection hook: the client of the tab key becomes the chat's, the title's and the file
  // log's client; its unread count opens the side page.
  void onTabSelected(const QString &key);

 protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *buildWaitingView();
  void refresh();
  void recheckBlocks();
  // Tab's order made to follow the window's layout again, once the views of a change are built.
  void scheduleTabOrder();

  cv::WindowContext &context_;
  DesktopTabController &controller_;
  BlockFlag mainBlock_;
  BlockFlag sideBlock_;
  QStackedLayout *stack_;
  QWidget *waiting_;
  DesktopTab *tab_;
  CmPageView *pageView_ = nullptr;
  bool shownOnce_ = false;
  bool tabOrderDue_ = false;
};

// The tab bar's close button: fewer than two tabs close at once; more ask "Disconnect all
// devices?" unless "enable-confirm-closing-tabs" is off. True when the window is to close.
QCoro::Task<bool> handleWindowCloseButton(cv::WindowContext &context, DesktopTabController &controller);

class DesktopServerPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopServerPage(cv::WindowContext &context, QWidget *parent = nullptr);
  ~DesktopServerPage() override;

  DesktopTabController &controller() const { return *controller_; }
  ConnectionManager *manager() const { return manager_; }
  // The window's close clean-up: every listed connection closed in the core and the global session
  // object closed, then the window closes for good. Runs once.
  QCoro::Task<> closeWindowAfterCleanUp();
  bool closing() const { return closing_; }

 private:
  void connectModels();

  cv::WindowContext &context_;
  DesktopTabController *controller_;
  ConnectionManager *manager_;
  int listenerId_ = 0;
  bool closing_ = false;
};

// The connection-manager window's root view: a frame around the window's one server page (made on
// the first call, found again when the view is rebuilt).
QWidget *connectionManagerWindowRoot(cv::WindowContext &context, const nlohmann::json &params);
