/*
 * Keeps a window's ordered list of tabs and its selected index, and disposes of the pages the tabs
 * carry. Changes to the list emit changed(), from which views rebuild, and selection goes through
 * jumpTo, which also schedules moveTo and may call onSelected. Tabs are looked up by key, and add
 * keeps keys unique by selecting an existing tab instead of appending a second. Pages go through
 * deleteLater, so one can be dropped while its own event is still being handled.
 */
#include "tab_controller.h"

#include <QTimer>

#include "log.h"
#include "models/native_model.h"
#include "window_context.h"

QString toString(DesktopTabType type) {
  static const char *names[] = {"main", "cm", "remoteScreen", "fileTransfer", "viewCamera", "portForward", "terminal", "install"};
  // The enumerator's integer value indexes the array, so the names must stay in the order of the
  // enum.
  return QStringLiteral("DesktopTabType.") + QLatin1String(names[static_cast<int>(type)]);
}

DesktopTabController::DesktopTabController(DesktopTabType type, cv::WindowContext *context, QObject *parent)
    : QObject(parent), tabType_(type), context_(context) {}

DesktopTabController::~DesktopTabController() {
  for (const auto &t : std::as_const(tabs_)) dispose(t.page);
}

void DesktopTabController::dispose(QPointer<QWidget> page) {
  if (page) page->deleteLater();
}

// Lets add(), which asks for no callback, still reach onSelected in incoming-only or outgoing-only
// mode. Without a context, or when the query throws, the answer is false.
bool DesktopTabController::alwaysCallOnSelected() const {
  if (!context_) return false;
  try {
    auto &bind = PlatformFFI::of(*context_).bind();
    return bind.isIncomingOnly() || bind.isOutgoingOnly();
  } catch (const std::exception &) {
    return false;
  }
}

void DesktopTabController::add(TabInfo tab) {
  int index = -1;
  for (int i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].key == tab.key) {
      index = i;
      break;
    }
  if (index < 0) {
    tabs_.append(std::move(tab));
    index = length() - 1;
    emit changed();
  } else if (tab.page && tab.page != tabs_[index].page) {
    dispose(tab.page);  // the existing tab keeps its own page
  }
  try {
    // The new or existing tab becomes the selected one; an exception from a selection callback is
    // logged and the tab stays in the list.
    jumpTo(index, false);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to jumpTo: ") + QString::fromUtf8(e.what()));
  }
}

void DesktopTabController::setPage(const QString &key, QWidget *page) {
  for (TabInfo &tab : tabs_)
    if (tab.key == key && !tab.page) {
      tab.page = page;
      emit changed();
      return;
    }
  // No tab with this key is waiting for a page, so the page is dropped rather than left without an
  // owner.
  dispose(page);
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  selected_ = index;
  emit changed();
  // Deferred by moveDelayMs and tied to this object, so nothing is emitted if the controller is
  // destroyed first.
  QTimer::singleShot(moveDelayMs, this, [this, index] { emit moveTo(index); });
  if (!callOnSelected && !alwaysCallOnSelected()) return true;
  // Removing the last remaining tab leads here with index 0 and an empty list, where there is no
  // key to report.
  if (index >= length()) return true;
  if (onSelected) onSelected(tabs_[index].key);
  return true;
}

bool DesktopTabController::jumpToByKey(const QString &key) {
  for (int i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].key == key) return jumpTo(i, true);
  return false;
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString &key, int display, bool isCamera) {
  if (!displayOfTab) return false;
  for (int i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key != key) continue;
    if (displayOfTab(tabs_[i], isCamera) == display) return jumpTo(i, true);
  }
  return false;
}

void DesktopTabController::remove(int index) {
  const int n = length();
  if (index < 0 || index > n - 1) return;
  // The key and the page are copied out because removeAt invalidates the entry they come from.
  const QString key = tabs_[index].key;
  const int s = selected_;
  // Removing a tab before the selected one shifts it down by one: with tab 2 selected, removing
  // tab 0 gives 1, which is still the same tab. The max keeps the index from going below 0.
  const int next = (index == n - 1 || index < s) ? std::max(0, s - 1) : 0;
  const QPointer<QWidget> page = tabs_[index].page;
  tabs_.removeAt(index);
  // The views rebuild from a list whose selection is already the new one; the selection's own
  // callbacks run after that.
  selected_ = next;
  emit changed();
  dispose(page);
  jumpTo(next, true);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<QString> &key) {
  if (key) {
    for (int i = 0; i < tabs_.size(); ++i)
      if (tabs_[i].key == *key) return remove(i);
    return;
  }
  if (selected_ >= 0 && selected_ < length()) remove(selected_);
}

void DesktopTabController::clear() {
  // The list is emptied before changed() is emitted, so listeners no longer find pages that are
  // about to be deleted.
  const QList<TabInfo> gone = std::exchange(tabs_, {});
  emit changed();
  for (const auto &t : gone) dispose(t.page);
}

QWidget *DesktopTabController::widget(const QString &key) const {
  for (const auto &t : tabs_)
    if (t.key == key) return t.page;
  return nullptr;
}

bool isInHomePage(cv::WindowContext &context) {
  auto controller = context.registry().find<DesktopTabController *>();
  return controller && *controller && (*controller)->selected() == 0;
}

QString selectedTabKey(const DesktopTabController &controller, const std::function<bool(QWidget *page)> &accept) {
  const auto &tabs = controller.tabs();
  const int sel = controller.selected();
  // An empty string stands for no selection in range, no accept function, or a page that accept
  // turns down.
  if (sel < 0 || sel >= tabs.size() || !accept || !accept(tabs[sel].page)) return QString();
  return tabs[sel].key;
}
