// The frame of every window: the tab bar (application icon, tab strip, caption panel) over the
// pages of the tabs, and the handling of the window's events (minimise, maximise, move, close).
#pragma once

#include <QFrame>
#include <QFuture>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantAnimation>
#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/popup_menu.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tab_controller.h"
#include "observable.h"
#include "utils/multi_window_manager.h"

class QHBoxLayout;
class QLabel;

// The window's close hook: true or no answer closes, false keeps the window.
using WindowCloseHook = std::function<QFuture<std::optional<bool>>()>;

// What a window's own tab builder is handed.
struct TabThemeConf {
  int iconSize = 18;
};

struct DesktopTabOptions {
  QWidget *tail = nullptr;
  std::function<QWidget *(QWidget *pageView)> pageViewBuilder;
  std::function<std::shared_ptr<cv::Observable<QString>>(const QString &label)> labelGetter;
  // (key, icon view or null, label view, conf) -> the tab's content in place of icon and label.
  std::function<QWidget *(const QString &key, QWidget *icon, QWidget *label, TabThemeConf conf)> tabBuilder;
  // (key, dismiss) -> the items of the tab's context menu (right button); `dismiss` closes the menu.
  std::function<std::vector<PopupMenuItem>(const QString &key, std::function<void()> dismiss)> tabMenuBuilder;
  int maxLabelWidth = 200;
  std::optional<QColor> selectedBorderColor;
  bool showMaximize = true;
  // The tabs are Tab stops (not taken by a click), selected with Space or Enter, and take the keys
  // when the page that had them goes (the connection manager's clients). Otherwise the bar takes no
  // focus.
  bool tabsTakeFocus = false;
  WindowCloseHook onWindowCloseButton;
  // Hands the window's frame to the position store; `flush` writes it at once. Unset: the window
  // context's store, under the kind of window the tab type names.
  std::function<void(bool flush)> saveFrame;
};

// The scrolling row of tabs.
class DesktopTabStrip : public QScrollArea {
  Q_OBJECT
 public:
  DesktopTabStrip(DesktopTabController &controller, const DesktopTabOptions &options, bool isMainWindow,
                  cv::Observable<QStringList> &invisibleTabKeys, QWidget *parent = nullptr);
  void rebuild();
  // Scrolls tab `index` into view (animated over 300 ms).
  void ensureTabVisible(int index);
  // Recomputes which tabs are less than 75 % visible.
  void reportVisibility();
  QList<QWidget *> items() const { return items_; }
  // The item of tab `index`, or null.
  QWidget *item(int index) const { return items_.value(index); }

  int wheelDebounceMs = 50;
  int wheelAnimationMs = 200;

 protected:
  void wheelEvent(QWheelEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Gives the row the width its items need.
  void fitRow();

  DesktopTabController &controller_;
  const DesktopTabOptions &options_;
  bool isMainWindow_;
  cv::Observable<QStringList> &invisibleTabKeys_;
  QWidget *row_;
  QHBoxLayout *rowLayout_;
  QList<QWidget *> items_;
  QTimer wheelDebounce_;
  double pendingDelta_ = 0;
  QVariantAnimation scrollAnimation_;
};

// The caption buttons at the right end of the bar, preceded by the tab drop-down and the tail.
class WindowActionPanel : public QWidget {
  Q_OBJECT
 public:
  WindowActionPanel(bool isMainWindow, DesktopTabController &controller, const DesktopTabOptions &options,
                    cv::Observable<QStringList> &invisibleTabKeys, cv::Observable<bool> &maximized,
                    std::function<void()> minimize, std::function<bool()> toggleMaximize,
                    std::function<void()> closeWindow, QWidget *parent = nullptr);
  ActionIcon *dropDown() const { return dropDown_; }
  ActionIcon *minimizeButton() const { return minimize_; }
  ActionIcon *maximizeButton() const { return maximize_; }
  ActionIcon *closeButton() const { return close_; }
  // Opens the drop-down's menu at `pos` (window coordinates).
  QFuture<void> openDropDown(QPoint pos);
  void refresh();

 private:
  bool isMainWindow_;
  DesktopTabController &controller_;
  const DesktopTabOptions &options_;
  cv::Observable<QStringList> &invisibleTabKeys_;
  ActionIcon *dropDown_;
  ActionIcon *minimize_;
  ActionIcon *maximize_ = nullptr;
  ActionIcon *close_;
  cv::Observable<bool> *maximizedSource_ = nullptr;
  QPoint dropDownAt_;
};

class DesktopTab : public QWidget {
  Q_OBJECT
 public:
  DesktopTab(DesktopTabController &controller, DesktopTabOptions options = {}, QWidget *parent = nullptr);
  ~DesktopTab() override;

  bool isMainWindow() const;
  // The id of this window in the multi-window facility (0 for the main, cm and installer windows).
  int controlledWindowId() const;

  // With tabsTakeFocus: the keys go to the tab of `page` (or of the page that holds it), shown
  // as the keyboard's. False when no tab can take them.
  bool giveKeysToTabOf(QWidget *page);

  // Maximises when not maximised (true), else restores (false).
  bool toggleMaximize();
  void startDragging();
  // The close handling of this window (run when the window is asked to close).
  QCoro::Task<> handleClose();

  // Follows the window's StateGlobal::maximize once the tab is in its window.
  cv::Observable<bool> maximized{false};
  cv::Observable<bool> minimized{false};
  cv::Observable<bool> showTabBar{true};
  cv::Observable<QStringList> invisibleTabKeys;

  DesktopTabStrip *strip() const { return strip_; }
  WindowActionPanel *panel() const { return panel_; }
  QStackedWidget *pages() const { return pages_; }
  QWidget *bar() const { return bar_; }

  int maximizedCheckDelayMs = 500;

 protected:
  void showEvent(QShowEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void attachToWindow();
  // "Maximised" goes to the window's StateGlobal, which the resize edges follow too; the tab's
  // own observable mirrors it.
  void bindWindowState();
  void setMaximizedState(bool on);
  void setMinimizedState(bool on);
  void saveFrame(bool flush);
  // The frame to the window position store (or the page's own saver); runs at once up to its
  // first wait, the save included with `flush`.
  QCoro::Task<> writeFrame(bool flush);
  // Writes the frame at once and completes when it is written, peers included; a failure is logged.
  QCoro::Task<> saveFrameNow();
  // The page's answer to a close (nullopt without a hook, or when the hook failed, which is logged).
  QCoro::Task<std::optional<bool>> askCloseHook();
  // A close request: the frame is saved (with the peers of the tabs still open) before the close
  // handling may clear the tabs.
  QCoro::Task<> closeAfterSavingFrame();
  void syncPages();
  // Shows a tab's page; the keys stay with the page that is shown (below).
  void showPage(QWidget *page);
  void onWindowEvent(cv::WindowEvent e);
  void onBarTap();
  void closeWindowAfterHook();
  cv::WindowContext *context() const;
  std::shared_ptr<cv::MultiWindow> facility() const;

  DesktopTabController &controller_;
  DesktopTabOptions options_;
  QWidget *bar_;
  QWidget *dragArea_;
  DesktopTabStrip *strip_;
  WindowActionPanel *panel_;
  QStackedWidget *pages_;
  QFrame *divider_;
  int listenerId_ = 0;
  std::weak_ptr<cv::MultiWindow> listenedFacility_;
  qint64 lastTapMs_ = 0;
  QPoint pressAt_;
  bool pressOnBar_ = false;
  bool stateBound_ = false;
};

// A context menu at the pointer, preferring to open to the right and upwards; it closes itself
// after `timeoutMs` at the latest.
QFuture<void> showRightMenu(QWidget *context, std::vector<PopupMenuItem> items, QPoint globalPos,
                            int timeoutMs = 300 * 1000);
// The same for items that close the menu themselves (MenuBuilder).
using RightMenuBuilder = MenuBuilder;
QFuture<void> showRightMenu(QWidget *context, const RightMenuBuilder &builder, QPoint globalPos,
                            int timeoutMs = 300 * 1000);

// Asks "Disconnect all devices?" through the installed asker, stores the check box in
// "enable-confirm-closing-tabs" on OK, and answers true only for OK.
struct CloseConfirmAnswer {
  bool ok = false;
  bool confirmNextTime = true;
};
using CloseConfirmAsker = std::function<QFuture<CloseConfirmAnswer>()>;
void setCloseConfirmAsker(cv::WindowContext &context, CloseConfirmAsker asker);
QCoro::Task<bool> closeConfirmDialog(cv::WindowContext &context);
