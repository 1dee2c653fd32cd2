// The page of the main window's "Settings" tab: the heading and the list of shown tabs on the
// left (200 px), the selected tab's page on the right. Which tabs exist follows the core's build
// switches. While the controlling side of an incoming session may not change this computer's
// configuration, the page dims itself and ignores input as long as an incoming video connection
// exists, and ignores the pointer while a remote user moves the mouse over it.
#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <memory>

#include "desktop/pages/desktop_tab_page.h"
#include "observable.h"

class QListWidget;
class RemoteBlock;
class SettingsTabFrame;

// Holds its content and, while blocked, takes its pointer input and focus and lays a black layer
// at half opacity over it.
class SettingsInputGuard : public QWidget {
  Q_OBJECT
 public:
  SettingsInputGuard(QWidget *content, QWidget *parent = nullptr);
  void setBlocked(bool blocked);
  bool blocked() const { return blocked_; }
  QWidget *shield() const { return shield_; }

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  QWidget *content_;
  QWidget *shield_;
  bool blocked_ = false;
};

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  DesktopSettingPage(cv::WindowContext &ctx, SettingsTabKey initialPage, QWidget *parent = nullptr);
  ~DesktopSettingPage() override;

  // The shown tabs, in order, computed once per window; never empty (About is always there).
  static QList<SettingsTabKey> tabKeys(cv::WindowContext &ctx);
  // Opens the settings on `tab`; a tab that is not shown does nothing at all.
  static void switch2page(cv::WindowContext &ctx, SettingsTabKey tab);
  static QString tabLabel(SettingsTabKey key);

  SettingsTabKey initialPage() const { return initialPage_; }
  SettingsTabKey selectedTab() const { return selected_->value(); }
  // Shows the tab at once (no animation) and highlights it; a hidden tab does nothing.
  void jumpTo(SettingsTabKey key);
  // The page of a shown tab (built on first show), or nullptr.
  QWidget *pageOf(SettingsTabKey key) const;
  QListWidget *tabList() const { return list_; }
  QStackedWidget *pages() const { return pages_; }
  RemoteBlock *mouseBlock() const { return mouseBlock_; }
  SettingsInputGuard *remoteGuard() const { return guard_; }
  bool remoteBlocked() const { return guard_->blocked(); }
  const std::shared_ptr<cv::Observable<bool>> &remoteControlBlock() const { return remoteControlBlock_; }
  // Tests shorten the poll.
  void setPollInterval(int ms) { pollMs_ = ms; }

 protected:
  void changeEvent(QEvent *event) override;

 private:
  QCoro::Task<> poll();
  void refreshBlock();
  void showTab(SettingsTabKey key);
  void paintList();

  cv::WindowContext &ctx_;
  SettingsTabKey initialPage_;
  QList<SettingsTabKey> keys_;
  std::shared_ptr<cv::Observable<SettingsTabKey>> selected_;
  std::shared_ptr<QPointer<DesktopSettingPage>> selfEntry_;
  std::shared_ptr<cv::Observable<bool>> mouseBlocked_;
  std::shared_ptr<cv::Observable<bool>> remoteControlBlock_;
  QListWidget *list_ = nullptr;
  QStackedWidget *pages_ = nullptr;
  QList<QWidget *> pageHolders_;
  QList<QPointer<QWidget>> builtPages_;
  RemoteBlock *mouseBlock_ = nullptr;
  SettingsInputGuard *guard_ = nullptr;
  int pollMs_ = 1000;
  bool alive_ = true;
};

// The page of a shown tab as the settings build it (exposed for the tab tests).
QWidget *buildSettingsTab(cv::WindowContext &ctx, SettingsTabKey key);
