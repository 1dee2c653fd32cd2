// One window's tab list and selection. The controller knows nothing of sessions: what a tab means
// is decided by the page that adds it, through the tab's actions and the controller's callbacks.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace cv {
class WindowContext;
}

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };

// "DesktopTabType.remoteScreen"
QString toString(DesktopTabType type);

struct TabInfo {
  QString key;
  QString label;
  QIcon selectedIcon;    // both icons set: drawn left of the label
  QIcon unselectedIcon;
  bool closable = true;
  std::function<void()> onClose;  // run by the close button instead of removing the tab
  std::function<void()> onTap;    // run after a click selected the tab
  QPointer<QWidget> page;         // owned by the controller until the tab goes
};

class DesktopTabController : public QObject {
  Q_OBJECT
 public:
  // `context` gives the build switches that affect selection callbacks; may be null.
  explicit DesktopTabController(DesktopTabType type, cv::WindowContext *context = nullptr, QObject *parent = nullptr);
  ~DesktopTabController() override;

  DesktopTabType tabType() const { return tabType_; }
  const QList<TabInfo> &tabs() const { return tabs_; }
  // May point past the end after a removal or `clear`.
  int selected() const { return selected_; }
  int length() const { return static_cast<int>(tabs_.size()); }

  // Adds the tab, or selects the existing one with the same key (the new record is dropped).
  void add(TabInfo tab);
  // Gives the tab with `key` its page, when it has none yet: a page made after its tab frame, in it.
  void setPage(const QString &key, QWidget *page);
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString &key);
  bool jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera = false);
  void remove(int index);
  void closeBy(const std::optional<QString> &key = std::nullopt);
  void clear();
  // The page of the first tab with `key`, or nullptr.
  QWidget *widget(const QString &key) const;

  std::function<void(int index, const QString &key)> onRemoved;
  std::function<void(const QString &key)> onSelected;
  std::function<void()> onCloseWindow;
  // The display a tab's session shows now (set by the session pages), for `jumpToByKeyAndDisplay`.
  std::function<std::optional<int>(const TabInfo &tab, bool isCamera)> displayOfTab;

  // Delay between a selection and the movement of the page view and the strip.
  int moveDelayMs = 100;

 signals:
  void changed();
  // The page view should show page `index` and the strip scroll tab `index` into view.
  void moveTo(int index);

 private:
  bool alwaysCallOnSelected() const;
  static void dispose(QPointer<QWidget> page);

  DesktopTabType tabType_;
  cv::WindowContext *context_;
  QList<TabInfo> tabs_;
  int selected_ = 0;
};

// The window's tab controller shows its first tab (the main window's Home).
bool isInHomePage(cv::WindowContext &context);
// The key of the selected tab when `accept` takes its page, else an empty text.
QString selectedTabKey(const DesktopTabController &controller, const std::function<bool(QWidget *page)> &accept);
