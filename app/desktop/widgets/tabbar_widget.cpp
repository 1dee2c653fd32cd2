#include "tabbar_widget.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/widgets/popup_menu.h"
#include "common/window_position.h"
#include "common/window_routines.h"
#include "desktop/widgets/animated_rotation_widget.h"
#include "fallback_focus.h"
#include "log.h"
#include "models/native_model.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"

namespace {

// One tab of the strip: icon, label, close button on hover, divider to its right.
class TabItem : public QWidget {
 public:
  TabItem(DesktopTabController &controller, int index, const DesktopTabOptions &options, bool isMainWindow, QWidget *parent)
      : QWidget(parent), controller_(controller), index_(index), options_(options), isMainWindow_(isMainWindow) {
    const TabInfo &tab = controller.tabs()[index];
    key_ = tab.key;
    setObjectName(QStringLiteral("cvTab_") + tab.key);
    setFixedHeight(isMainWindow ? 27 : 28);
    setMouseTracking(true);
    if (options.tabsTakeFocus) setFocusPolicy(Qt::TabFocus);
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(10, 0, 5, 0);
    lay->setSpacing(0);
    if (!tab.selectedIcon.isNull() && !tab.unselectedIcon.isNull()) {
      icon_ = new QLabel(this);
      icon_->setFixedSize(18, 18);
    }
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    if (options.tabBuilder) {
      QWidget *content = options.tabBuilder(tab.key, icon_, label_, TabThemeConf{});
      if (content) {
        content->setParent(this);
        lay->addWidget(content);
      }
    } else {
      if (icon_) {
        lay->addWidget(icon_);
        lay->addSpacing(5);
      }
      lay->addWidget(label_);
    }
    if (options.labelGetter) {
      labelSource_ = options.labelGetter(tab.label);
      labelSource_->bind(this, [this](const QString &) { refresh(); });
    }
    lay->addSpacing(10);
    close_ = new ActionIcon(Glyph::Close, QString(), nullptr, this, false, 10, 18);
    close_->setOnTap([this] { closeTab(); });
    close_->setVisible(false);
    auto *closeKeeper = new QWidget(this);  // keeps the room of the close button while it is hidden
    closeKeeper->setFixedSize(18, 18);
    auto *keep = new QHBoxLayout(closeKeeper);
    keep->setContentsMargins(0, 0, 0, 0);
    close_->setParent(closeKeeper);
    keep->addWidget(close_);
    lay->addWidget(closeKeeper);
    refresh();
  }

  // Taken out of the strip: the item waits for its deferred deletion and reacts to nothing.
  void retire() {
    retired_ = true;
    close_->setVisible(false);
    hide();
  }

  void refresh() {
    const TabInfo *current = tab();
    if (!current) return;
    const TabInfo &tab = *current;
    const bool selected = index_ == controller_.selected();
    const QString text = labelSource_ ? labelSource_->value() : tab.label;
    label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideRight, options_.maxLabelWidth));
    const TabbarTheme &colors = MyTheme::tabbar(this);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, selected ? colors.selectedTextColor : colors.unselectedTextColor);
    label_->setPalette(pal);
    if (!isMainWindow_) setToolTip(text);
    if (icon_) {
      // Tab icons are single-colour shapes, drawn in the theme's icon colour for the state.
      const QIcon &ic = selected ? tab.selectedIcon : tab.unselectedIcon;
      icon_->setPixmap(tintedPixmap(ic, QSize(18, 18),
                                    selected ? colors.selectedTabIconColor : colors.unselectedTabIconColor));
    }
    close_->setVisible(hovered_ && tab.closable);
    update();
  }

 protected:
  void enterEvent(QEnterEvent *) override {
    if (retired_) return;
    hovered_ = true;
    refresh();
  }
  void leaveEvent(QEvent *) override {
    hovered_ = false;
    refresh();
  }
  void changeEvent(QEvent *e) override {
    // A theme change reaches the tab as a new palette: take the new theme's tab colours.
    if (e->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(e);
  }
  void keyPressEvent(QKeyEvent *e) override {
    const bool press = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (!press || (e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      QWidget::keyPressEvent(e);
      return;
    }
    e->accept();
    if (!retired_ && !e->isAutoRepeat()) select();
  }
  void mousePressEvent(QMouseEvent *e) override {
    e->accept();
    if (retired_) return;
    if (e->button() == Qt::RightButton && options_.tabMenuBuilder) {
      const QString key = key_;
      auto builder = options_.tabMenuBuilder;
      showRightMenu(this, [builder, key](std::function<void()> dismiss) { return builder(key, std::move(dismiss)); },
                    e->globalPosition().toPoint());
      return;
    }
    if (e->button() == Qt::LeftButton) select();
  }
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int sel = controller_.selected();
    if (index_ == sel && options_.selectedBorderColor) {
      QColor fill = *options_.selectedBorderColor;
      fill.setAlphaF(0.16);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      p.fillPath(path, fill);
    }
    // The divider stands between a tab and its right neighbour unless either is selected; the
    // last tab has none.
    if (index_ != sel && index_ + 1 != sel && index_ + 1 < controller_.length()) {
      p.setPen(QPen(MyTheme::tabbar(this).dividerColor, 1));
      p.drawLine(QPointF(width() - 0.5, 10), QPointF(width() - 0.5, height() - 10));
    }
    if (MyTheme::showsFocusRing(this)) MyTheme::drawFocusRing(p, rect(), this, 8);
  }

 private:
  // What a left click does: the tab is selected and its own tap runs.
  void select() {
    const QString key = key_;
    DesktopTabController &c = controller_;
    c.jumpTo(index_, true);
    for (const auto &t : c.tabs())
      if (t.key == key && t.onTap) {
        t.onTap();
        break;
      }
  }

  // The record this item draws; null once the list moved on without this item (the strip is being
  // rebuilt and this item is on its way out).
  const TabInfo *tab() const {
    if (retired_ || index_ >= controller_.length()) return nullptr;
    const TabInfo &t = controller_.tabs()[index_];
    return t.key == key_ ? &t : nullptr;
  }

  void closeTab() {
    if (retired_) return;
    for (int i = 0; i < controller_.length(); ++i) {
      if (controller_.tabs()[i].key != key_) continue;
      if (controller_.tabs()[i].onClose) controller_.tabs()[i].onClose();
      else controller_.remove(i);
      return;
    }
  }

  DesktopTabController &controller_;
  int index_;
  QString key_;
  const DesktopTabOptions &options_;
  bool isMainWindow_;
  QLabel *icon_ = nullptr;
  QLabel *label_;
  ActionIcon *close_;
  bool hovered_ = false;
  bool retired_ = false;
  std::shared_ptr<cv::Observable<QString>> labelSource_;
};

// The line under the main window's bar, in the divider colour of the theme in force.
class BarDivider : public QFrame {
 public:
  explicit BarDivider(QWidget *parent) : QFrame(parent) { setFrameShape(QFrame::NoFrame); }

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), MyTheme::tabbar(this).dividerColor); }
};

bool isMainType(DesktopTabType t) { return t == DesktopTabType::main || t == DesktopTabType::cm || t == DesktopTabType::install; }

}  // namespace

// ---- Strip ----

DesktopTabStrip::DesktopTabStrip(DesktopTabController &controller, const DesktopTabOptions &options, bool isMainWindow,
                                 cv::Observable<QStringList> &invisibleTabKeys, QWidget *parent)
    : QScrollArea(parent),
      controller_(controller),
      options_(options),
      isMainWindow_(isMainWindow),
      invisibleTabKeys_(invisibleTabKeys),
      row_(new QWidget()) {
  setObjectName(QStringLiteral("cvTabStrip"));
  // A click on a tab (also the right click that opens its menu) leaves the keys where they were:
  // as a scroll area the strip would take them, and a closed tab menu would hand them back to it.
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  // Nothing of the strip paints a background: the bar's colour shows through. (A style sheet
  // for that would give the strip a palette of its own, and the tabs would stop following the
  // window's theme.)
  viewport()->setAutoFillBackground(false);
  row_->setAutoFillBackground(false);
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(0);
  setWidget(row_);
  row_->installEventFilter(this);
  wheelDebounce_.setSingleShot(true);
  connect(&wheelDebounce_, &QTimer::timeout, this, [this] {
    QScrollBar *bar = horizontalScrollBar();
    const int target = std::clamp(static_cast<int>(bar->value() + 2.5 * pendingDelta_), bar->minimum(), bar->maximum());
    pendingDelta_ = 0;
    scrollAnimation_.stop();
    scrollAnimation_.setDuration(wheelAnimationMs);
    scrollAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    scrollAnimation_.setStartValue(bar->value());
    scrollAnimation_.setEndValue(target);
    scrollAnimation_.start();
  });
  connect(&scrollAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant &v) { horizontalScrollBar()->setValue(v.toInt()); });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportVisibility(); });
  rebuild();
}

void DesktopTabStrip::rebuild() {
  // This may run inside an item's own handler (its close button): the old items are only retired
  // here and deleted once control has left them.
  const QList<QWidget *> old = std::exchange(items_, {});
  QString focusedKey;
  QWidget *focus = QApplication::focusWidget();
  for (QWidget *w : old)
    if (focus && (w == focus || w->isAncestorOf(focus))) focusedKey = w->objectName();
  while (rowLayout_->count()) delete rowLayout_->takeAt(0);
  const bool empty = controller_.tabType() == DesktopTabType::install ||
                     (controller_.tabType() == DesktopTabType::main && controller_.length() == 1);
  if (!empty) {
    for (int i = 0; i < controller_.length(); ++i) {
      auto *item = new TabItem(controller_, i, options_, isMainWindow_, row_);
      item->setContentsMargins(2, 0, 2, 0);
      rowLayout_->addWidget(item);
      item->show();  // a hidden item would count as empty in the size computed below
      items_.append(item);
    }
  }
  // A tab that had the keys hands them to its successor before it hides, which would pass them on
  // to whatever follows it in Tab's order.
  if (!focusedKey.isEmpty()) {
    QWidget *again = nullptr;
    for (QWidget *w : std::as_const(items_))
      if (w->objectName() == focusedKey) again = w;
    if (cv::canTakeFocus(again))
      again->setFocus(Qt::OtherFocusReason);
    else if (QWidget *selected = item(controller_.selected()); cv::canTakeFocus(selected))
      selected->setFocus(Qt::OtherFocusReason);
  }
  for (QWidget *w : old) {
    static_cast<TabItem *>(w)->retire();
    w->deleteLater();
  }
  row_->adjustSize();
  row_->resize(row_->sizeHint().width(), height());
  reportVisibility();
}

void DesktopTabStrip::ensureTabVisible(int index) {
  if (index < 0 || index >= items_.size()) return;
  QWidget *item = items_[index];
  QScrollBar *bar = horizontalScrollBar();
  int target = bar->value();
  const int left = item->x(), right = item->x() + item->width();
  if (left < bar->value()) target = left;
  else if (right > bar->value() + viewport()->width()) target = right - viewport()->width();
  if (target == bar->value()) return;
  // Already on its way there: a restart would begin the slow start of the curve again.
  if (scrollAnimation_.state() == QAbstractAnimation::Running && scrollAnimation_.endValue().toInt() == target) return;
  scrollAnimation_.stop();
  scrollAnimation_.setDuration(300);
  scrollAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
  scrollAnimation_.setStartValue(bar->value());
  scrollAnimation_.setEndValue(target);
  scrollAnimation_.start();
}

void DesktopTabStrip::reportVisibility() {
  QStringList keys = invisibleTabKeys_.value();
  const int offset = horizontalScrollBar()->value();
  const int viewWidth = viewport()->width();
  for (int i = 0; i < items_.size() && i < controller_.length(); ++i) {
    QWidget *item = items_[i];
    const QString &key = controller_.tabs()[i].key;
    const int left = std::max(item->x(), offset), right = std::min(item->x() + item->width(), offset + viewWidth);
    const double fraction = item->width() > 0 ? std::max(0, right - left) / static_cast<double>(item->width()) : 0.0;
    if (fraction >= 0.75) keys.removeAll(key);
    else if (!keys.contains(key)) keys.append(key);
  }
  // Keys of tabs that are gone leave the list.
  QStringList live;
  for (const auto &t : controller_.tabs()) live << t.key;
  keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const QString &k) { return !live.contains(k); }), keys.end());
  invisibleTabKeys_.set(keys);
}

void DesktopTabStrip::wheelEvent(QWheelEvent *e) {
  e->accept();
  if (horizontalScrollBar()->maximum() <= 0) return;  // nothing to scroll
  // Only the last event of a burst counts.
  const double dy = e->pixelDelta().isNull() ? -e->angleDelta().y() / 120.0 * 40.0 : -e->pixelDelta().y();
  pendingDelta_ = dy;
  wheelDebounce_.start(wheelDebounceMs);
}

bool DesktopTabStrip::eventFilter(QObject *watched, QEvent *event) {
  // An item whose content changed (a longer label, the unread badge shown) asks the row for a new
  // layout. The row is sized by hand, so it takes the width its items need now: within its old
  // width the item would keep its old size and its centred content would be cut on both sides.
  if (watched == row_ && event->type() == QEvent::LayoutRequest) fitRow();
  // The items have their places once the row is laid out: see what is visible then.
  if (watched == row_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    QTimer::singleShot(0, this, [this] { reportVisibility(); });
  return QScrollArea::eventFilter(watched, event);
}

void DesktopTabStrip::fitRow() {
  const int needed = row_->sizeHint().width();
  if (needed != row_->width()) row_->resize(needed, row_->height());
}

void DesktopTabStrip::resizeEvent(QResizeEvent *e) {
  QScrollArea::resizeEvent(e);
  row_->resize(row_->sizeHint().width(), viewport()->height());
  // A narrower strip keeps the selected tab in view.
  if (e->size().width() != e->oldSize().width()) ensureTabVisible(controller_.selected());
  reportVisibility();
}

// ---- Caption panel ----

WindowActionPanel::WindowActionPanel(bool isMainWindow, DesktopTabController &controller, const DesktopTabOptions &options,
                                     cv::Observable<QStringList> &invisibleTabKeys, cv::Observable<bool> &maximized,
                                     std::function<void()> minimize, std::function<bool()> toggleMaximize,
                                     std::function<void()> closeWindow, QWidget *parent)
    : QWidget(parent),
      isMainWindow_(isMainWindow),
      controller_(controller),
      options_(options),
      invisibleTabKeys_(invisibleTabKeys) {
  setObjectName(QStringLiteral("cvWindowActionPanel"));
  auto *lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addStretch(1);
  dropDown_ = new ActionIcon(Glyph::DropDown, QString(), nullptr, this);
  dropDown_->onTapDown = [this](QPoint global) { dropDownAt_ = window()->mapFromGlobal(global); };
  dropDown_->setOnTap([this] { openDropDown(dropDownAt_); });
  lay->addWidget(dropDown_);
  if (options.tail) lay->addWidget(options.tail);
  minimize_ = new ActionIcon(Glyph::Minimize, QStringLiteral("Minimize"), std::move(minimize), this);
  lay->addWidget(minimize_);
  if (options.showMaximize) {
    maximize_ = new ActionIcon(Glyph::Maximize, QStringLiteral("Maximize"), nullptr, this);
    maximize_->setOnTap([toggle = std::move(toggleMaximize)] { toggle(); });
    maximized.bind(this, [this](const bool &) { refresh(); });
    lay->addWidget(maximize_);
    maximizedSource_ = &maximized;
  }
  close_ = new ActionIcon(Glyph::Close, QStringLiteral("Close"), std::move(closeWindow), this, true);
  lay->addWidget(close_);
  connect(&controller, &DesktopTabController::changed, this, [this] { refresh(); });
  invisibleTabKeys.bind(this, [this](const QStringList &) { refresh(); });
  refresh();
}

void WindowActionPanel::refresh() {
  const DesktopTabType t = controller_.tabType();
  const bool kindHasDropDown = t == DesktopTabType::remoteScreen || t == DesktopTabType::fileTransfer ||
                               t == DesktopTabType::viewCamera || t == DesktopTabType::portForward || t == DesktopTabType::cm;
  bool anyHidden = false;
  for (const auto &tab : controller_.tabs())
    if (invisibleTabKeys_.value().contains(tab.key)) anyHidden = true;
  const bool dropDown = controller_.length() > 1 && kindHasDropDown && anyHidden;
  if (dropDown != dropDown_->isVisibleTo(this)) {
    dropDown_->setVisible(dropDown);
    // The bar gives the panel its new width: within its old one the close button would
    // be pushed past the window's edge.
    updateGeometry();
  }
  if (maximize_ && maximizedSource_) {
    const bool max = maximizedSource_->value();
    maximize_->setGlyph(max ? Glyph::Restore : Glyph::Maximize);
    maximize_->setMessage(max ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
    // In a build that only accepts incoming connections, Home keeps its size.
    bool homeLocked = false;
    if (auto *ctx = cv::WindowContext::of(this)) {
      try {
        homeLocked = PlatformFFI::of(*ctx).bind().isIncomingOnly() && isInHomePage(*ctx);
      } catch (const std::exception &) {
      }
    }
    maximize_->setEnabled(!homeLocked);
  }
}

QFuture<void> WindowActionPanel::openDropDown(QPoint pos) {
  std::vector<PopupMenuItem> items;
  const QStringList hidden = invisibleTabKeys_.value();
  DesktopTabController *controller = &controller_;
  for (int i = 0; i < controller_.length(); ++i) {
    const TabInfo &tab = controller_.tabs()[i];
    if (!hidden.contains(tab.key)) continue;
    const QString label = options_.labelGetter ? options_.labelGetter(tab.label)->value() : tab.label;
    PopupMenuItem item;
    item.height = 32;
    const QString key = tab.key;
    item.onTap = [controller, key] { controller->jumpToByKey(key); };
    auto *row = new QWidget();
    row->setProperty("cvInteractive", true);
    row->setObjectName(QStringLiteral("cvDropDownItem_") + key);
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(QString::number(i + 1) + QStringLiteral(". ") + label, row);
    text->setTextFormat(Qt::PlainText);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    lay->addWidget(text, 1);
    if (tab.onClose) {
      auto onClose = tab.onClose;
      auto *close = new ActionIcon(Glyph::Close, QString(), nullptr, row, true, 10, 18);
      close->setObjectName(QStringLiteral("cvDropDownClose"));
      close->setCursor(Qt::PointingHandCursor);
      close->setOnTap([onClose, close] {
        onClose();
        if (QWidget *barrier = openPopupBarrier(close->window())) barrier->deleteLater();
      });
      lay->addWidget(close);
    }
    row->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    item.child = row;
    items.push_back(std::move(item));
  }
  return showMenu(this, std::move(items), QRect(pos, QSize(1, 1)));
}

// ---- DesktopTab ----

DesktopTab::DesktopTab(DesktopTabController &controller, DesktopTabOptions options, QWidget *parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)) {
  setObjectName(QStringLiteral("cvDesktopTab"));
  const bool main = isMainWindow();
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("cvTabBar"));
  bar_->setFixedHeight(28);
  auto *barCol = new QVBoxLayout(bar_);
  barCol->setContentsMargins(0, 0, 0, 0);
  barCol->setSpacing(0);
  auto *row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  dragArea_ = new QWidget(bar_);
  dragArea_->setObjectName(QStringLiteral("cvDragArea"));
  auto *dragRow = new QHBoxLayout(dragArea_);
  dragRow->setContentsMargins(5, 0, 0, 0);
  dragRow->setSpacing(0);
  auto *appIcon = new QLabel(dragArea_);
  appIcon->setFixedSize(16, 16);
  appIcon->setPixmap(QApplication::windowIcon().pixmap(16, 16));
  dragRow->addWidget(appIcon);
  dragRow->addSpacing(10);
  strip_ = new DesktopTabStrip(controller_, options_, main, invisibleTabKeys, dragArea_);
  strip_->setFixedHeight(main ? 27 : 28);
  dragRow->addWidget(strip_, 1);
  row->addWidget(dragArea_, 1);
  row->addSpacing(10);
  panel_ = new WindowActionPanel(
      main, controller_, options_, invisibleTabKeys, maximized,
      [this] {
        if (auto f = facility()) f->minimize(controlledWindowId());
      },
      [this] {
        setMaximizedState(toggleMaximize());
        return maximized.value();
      },
      [this] { closeWindowAfterHook(); }, bar_);
  row->addWidget(panel_);
  barCol->addLayout(row, 1);
  divider_ = new BarDivider(bar_);
  divider_->setFixedHeight(1);
  divider_->setVisible(main);
  barCol->addWidget(divider_);
  col->addWidget(bar_);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("cvPages"));
  if (controller_.tabType() == DesktopTabType::remoteScreen) {
    pages_->setAutoFillBackground(true);
    QPalette pal = pages_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pages_->setPalette(pal);
  }
  QWidget *pageView = options_.pageViewBuilder ? options_.pageViewBuilder(pages_) : pages_;
  col->addWidget(pageView, 1);

  dragArea_->installEventFilter(this);
  strip_->viewport()->installEventFilter(this);
  connect(&controller_, &DesktopTabController::changed, this, [this] {
    strip_->rebuild();
    syncPages();
  });
  connect(&controller_, &DesktopTabController::moveTo, this, [this](int index) {
    if (index >= 0 && index < controller_.length() && controller_.tabs()[index].page) showPage(controller_.tabs()[index].page);
    strip_->ensureTabVisible(index);
  });
  showTabBar.bind(this, [this](const bool &on) { bar_->setVisible(on); });
  syncPages();

  // The main window's tabs (Home, Settings) from the keyboard as well, since the bar takes no
  // focus: Ctrl+Tab and Ctrl+PageDown to the next, Ctrl+Shift+Tab and Ctrl+PageUp to the one
  // before, round the ends. Not in a session's window, whose keys go to the remote computer.
  if (controller_.tabType() == DesktopTabType::main) {
    QList<QKeySequence> bound;
    const auto bind = [this, &bound](const QList<QKeySequence> &keys, int step) {
      for (const QKeySequence &key : keys) {
        if (bound.contains(key)) continue;  // two shortcuts of one key would be ambiguous: neither acts
        bound << key;
        auto *shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, step] {
          const int count = controller_.length();
          if (count > 1) controller_.jumpTo(((controller_.selected() + step) % count + count) % count, true);
        });
      }
    };
    bind(QKeySequence::keyBindings(QKeySequence::NextChild) << QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    // The standard binding names Ctrl+Shift+Backtab; X11's key map matches the keys as Ctrl+Shift+Tab.
    bind(QKeySequence::keyBindings(QKeySequence::PreviousChild)
             << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab) << QKeySequence(Qt::CTRL | Qt::Key_PageUp),
         -1);
  }
}

DesktopTab::~DesktopTab() {
  if (auto f = listenedFacility_.lock()) f->removeEventListener(listenerId_);
}

bool DesktopTab::isMainWindow() const { return isMainType(controller_.tabType()); }

cv::WindowContext *DesktopTab::context() const { return cv::WindowContext::of(this); }

std::shared_ptr<cv::MultiWindow> DesktopTab::facility() const {
  cv::WindowContext *ctx = context();
  return ctx ? cv::MultiWindow::of(*ctx) : nullptr;
}

int DesktopTab::controlledWindowId() const {
  cv::WindowContext *ctx = context();
  return isMainWindow() || !ctx ? 0 : ctx->windowId();
}

void DesktopTab::syncPages() {
  // Pages stay alive between selections; a page leaves the view only when its tab goes.
  QList<QWidget *> wanted;
  for (const auto &t : controller_.tabs())
    if (t.page) wanted << t.page;
  for (int i = pages_->count() - 1; i >= 0; --i) {
    QWidget *w = pages_->widget(i);
    if (wanted.contains(w)) continue;
    // The keys on a page that goes go to the selected tab: left on it, they would pass on as it
    // hides to whatever follows it in Tab's order, which may be the first control of another page.
    QWidget *focus = QApplication::focusWidget();
    const int selected = controller_.selected();
    if (options_.tabsTakeFocus && focus && w->isAncestorOf(focus) && selected >= 0 && selected < controller_.length())
      giveKeysToTabOf(controller_.tabs()[selected].page);
    pages_->removeWidget(w);
  }
  for (QWidget *w : std::as_const(wanted))
    if (pages_->indexOf(w) < 0) pages_->addWidget(w);
}

void DesktopTab::showPage(QWidget *page) {
  static constexpr const char *kPageFocus = "cvPageFocus";
  QWidget *old = pages_->currentWidget();
  if (page == old) return;
  QWidget *focus = QApplication::focusWidget();
  const bool focusOnOld = old && focus && old->isAncestorOf(focus);
  // A page that goes keeps what had the keys in it, for when it comes back: the stack forgets it.
  if (focusOnOld) old->setProperty(kPageFocus, QVariant::fromValue(QPointer<QWidget>(focus)));
  // The keys were on the page that goes: the stack would hand them to the first stop of the page
  // that comes (on the Home page the one-time password's refresh button, which Space presses), or
  // to what last had them there as if the user went there (the ID field opened its suggestions).
  // They go to what had them there before, else to the window's fallback when it is on that page,
  // given back as after a popup.
  const auto takes = [page](QWidget *w) {
    return w && page->isAncestorOf(w) && w->isEnabled() && w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(page);
  };
  // With the keys nowhere in this window (the Settings tab left by a click on the Home tab, with no
  // control clicked there), the page that comes takes them as well; keys elsewhere stay there.
  const bool keysNowhere = !focus || (focus == window() && window()->isActiveWindow());
  if (!focusOnOld && !keysNowhere) {
    pages_->setCurrentWidget(page);
    return;
  }
  QWidget *want = focusOnOld ? page->property(kPageFocus).value<QPointer<QWidget>>() : nullptr;
  if (!takes(want)) want = cv::namedFallbackFocus(window());
  // Where the tabs take the keys, the new page's tab has them rather than the page's first control.
  if (focusOnOld && !takes(want) && options_.tabsTakeFocus && giveKeysToTabOf(page)) {
    pages_->setCurrentWidget(page);
    return;
  }
  if (focus && takes(want)) focus->clearFocus();
  pages_->setCurrentWidget(page);
  // A page made anew (the window rebuilt by a change of theme) names the window's fallback only as
  // it shows: read it again now.
  if (!takes(want)) want = cv::namedFallbackFocus(window());
  if (takes(want)) want->setFocus(Qt::PopupFocusReason);
}

bool DesktopTab::giveKeysToTabOf(QWidget *page) {
  if (!options_.tabsTakeFocus || !page) return false;
  for (int i = 0; i < controller_.length(); ++i) {
    QWidget *p = controller_.tabs()[i].page;
    if (!p || (p != page && !p->isAncestorOf(page))) continue;
    QWidget *item = strip_->item(i);
    if (!cv::canTakeFocus(item)) return false;
    item->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return false;
}

void DesktopTab::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  attachToWindow();
}

void DesktopTab::bindWindowState() {
  if (stateBound_) return;
  cv::WindowContext *ctx = context();
  if (!ctx) return;
  stateBound_ = true;
  // The window's state holds "maximised": the resize edges and the caption button both follow it.
  StateGlobal &state = StateGlobal::instance(*ctx);
  maximized.set(state.maximize());
  state.maximize.bind(this, [this](const bool &on) { maximized.set(on); });
}

void DesktopTab::setMaximizedState(bool on) {
  bindWindowState();
  if (cv::WindowContext *ctx = context())
    StateGlobal::instance(*ctx).setMaximized(on);
  else
    maximized.set(on);
}

void DesktopTab::setMinimizedState(bool on) {
  minimized.set(on);
  if (cv::WindowContext *ctx = context()) StateGlobal::instance(*ctx).isMinimized = on;
}

void DesktopTab::attachToWindow() {
  bindWindowState();
  if (listenerId_) return;
  auto f = facility();
  if (!f) return;
  const int id = controlledWindowId();
  QPointer<DesktopTab> self = this;
  listenerId_ = f->addEventListener(id, [self](cv::WindowEvent e) {
    if (self) self->onWindowEvent(e);
  });
  listenedFacility_ = f;
  // This window decides what closing means: the facility reports the close and leaves it to us.
  f->setPreventClose(id, true);
  QTimer::singleShot(maximizedCheckDelayMs, this, [this, id] {
    auto f = facility();
    if (!f) return;
    const bool answer = f->isMaximized(id);
    if (!isMainWindow()) cv::log(QStringLiteral("isMaximized ") + (answer ? QStringLiteral("true") : QStringLiteral("false")));
    if (answer != maximized.value()) setMaximizedState(answer);
  });
}

void DesktopTab::onWindowEvent(cv::WindowEvent e) {
  auto save = [this](bool flush) {
    try {
      saveFrame(flush);
    } catch (const std::exception &err) {
      cv::log(QStringLiteral("Error saving window position: ") + QString::fromUtf8(err.what()));
    }
  };
  switch (e) {
    case cv::WindowEvent::Minimize:
      setMinimizedState(true);
      setMaximizedState(false);
      break;
    case cv::WindowEvent::Maximize:
    case cv::WindowEvent::Unmaximize:
      setMinimizedState(false);
      setMaximizedState(e == cv::WindowEvent::Maximize);
      save(false);
      break;
    case cv::WindowEvent::Restore:
      // Back from the minimised state, which forgot "maximised": a window that comes back
      // maximised reports no maximise of its own.
      setMinimizedState(false);
      if (auto f = facility()) setMaximizedState(f->isMaximized(controlledWindowId()));
      break;
    case cv::WindowEvent::Move:
    case cv::WindowEvent::Resize: save(false); break;
    case cv::WindowEvent::Close:
      spawnLogged(closeAfterSavingFrame(), QStringLiteral("close"));
      break;
    default: break;
  }
}

namespace {
std::optional<WindowType> windowTypeOfTabs(DesktopTabType tabType) {
  switch (tabType) {
    case DesktopTabType::main: return WindowType::Main;
    case DesktopTabType::remoteScreen: return WindowType::RemoteDesktop;
    case DesktopTabType::fileTransfer: return WindowType::FileTransfer;
    case DesktopTabType::viewCamera: return WindowType::ViewCamera;
    case DesktopTabType::portForward: return WindowType::PortForward;
    case DesktopTabType::terminal: return WindowType::Terminal;
    default: return std::nullopt;
  }
}
}  // namespace

QCoro::Task<> DesktopTab::writeFrame(bool flush) {
  if (options_.saveFrame) {
    options_.saveFrame(flush);
    co_return;
  }
  const std::optional<WindowType> type = windowTypeOfTabs(controller_.tabType());
  cv::WindowContext *ctx = context();
  if (!type || !ctx) co_return;
  std::optional<int> id;
  if (*type != WindowType::Main) id = controlledWindowId();
  co_await WindowPositionStore::of(*ctx).saveWindowPosition(*type, id, flush);
}

void DesktopTab::saveFrame(bool flush) { spawnLogged(writeFrame(flush), QStringLiteral("saveFrame")); }

QCoro::Task<> DesktopTab::saveFrameNow() {
  try {
    co_await writeFrame(true);
  } catch (const std::exception &err) {
    cv::log(QStringLiteral("Error saving window position: ") + QString::fromUtf8(err.what()));
  }
}

QCoro::Task<std::optional<bool>> DesktopTab::askCloseHook() {
  if (!options_.onWindowCloseButton) co_return std::nullopt;
  try {
    co_return co_await options_.onWindowCloseButton();
  } catch (const std::exception &err) {
    cv::log(QStringLiteral("Close hook failed: ") + QString::fromUtf8(err.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<> DesktopTab::closeAfterSavingFrame() {
  QPointer<DesktopTab> self = this;
  co_await saveFrameNow();
  if (!self) co_return;
  co_await handleClose();
}

QCoro::Task<> DesktopTab::handleClose() {
  cv::WindowContext *ctx = context();
  auto f = facility();
  if (!ctx || !f) co_return;
  QPointer<DesktopTab> self = this;
  const int id = controlledWindowId();
  // The connection-manager window's page ends its connections before the window closes.
  if (controller_.tabType() == DesktopTabType::cm) co_return;
  if (isMainWindow()) {
    auto &manager = CorvaneMultiWindowManager::of(*ctx);
    if (manager.activeWindows().contains(0)) co_await manager.unregisterActiveWindow(0);
    if (!self) co_return;
    f->hide(0);
    co_return;
  }
  if (controller_.length() > 0) {
    cv::log(QStringLiteral("close not empty multiwindow from taskbar"));
    f->show(id);
    f->focus(id);
    const std::optional<bool> answer = co_await askCloseHook();
    if (!self) co_return;
    if (answer == false) co_return;
    controller_.clear();
  } else if (QWidget *w = window(); w && !w->isVisible()) {
    // Already hidden and reported to the main window: the program closes it for good now.
    co_return;
  }
  f->hide(id);
  CorvaneMultiWindowManager::of(*ctx).call(WindowType::Main, QStringLiteral("hide"), QVariantMap{{QStringLiteral("id"), id}});
}

void DesktopTab::closeWindowAfterHook() {
  QPointer<DesktopTab> self = this;
  auto closeNow = [self] {
    QTimer::singleShot(0, self, [self] {
      if (!self) return;
      if (QWidget *w = self->window()) w->close();
    });
  };
  if (!options_.onWindowCloseButton) return closeNow();
  // The frame is saved before the hook runs: the hook may close the window's tabs, and a frame
  // saved after that (a move just before the click, still waiting to be written) would no longer
  // reach the peers of those tabs. The window's close saves once more, which writes nothing new.
  spawnLogged(
      [](QPointer<DesktopTab> self, std::function<void()> closeNow) -> QCoro::Task<> {
        co_await self->saveFrameNow();
        if (!self) co_return;
        const std::optional<bool> answer = co_await self->askCloseHook();
        if (self && answer != false) closeNow();
      }(self, closeNow),
      QStringLiteral("close"));
}

bool DesktopTab::toggleMaximize() {
  auto f = facility();
  if (!f) return false;
  const int id = controlledWindowId();
  if (f->isMaximized(id)) {
    f->unmaximize(id);
    return false;
  }
  f->maximize(id);
  return true;
}

void DesktopTab::startDragging() {
  if (auto f = facility()) f->startDragging(controlledWindowId());
}

void DesktopTab::onBarTap() {
  if (!options_.showMaximize) return;
  cv::WindowContext *ctx = context();
  int doubleClickMs = QApplication::doubleClickInterval();
  if (ctx) {
    try {
      auto &bind = PlatformFFI::of(*ctx).bind();
      if (bind.isIncomingOnly() && isInHomePage(*ctx)) return;
      const int fromCore = bind.getDoubleClickTime();
      if (fromCore > 0) doubleClickMs = fromCore;
    } catch (const std::exception &) {
    }
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (lastTapMs_ > 0 && now - lastTapMs_ <= doubleClickMs) setMaximizedState(toggleMaximize());
  lastTapMs_ = now;
}

bool DesktopTab::eventFilter(QObject *watched, QEvent *event) {
  const bool onStripViewport = watched == strip_->viewport();
  if (watched != dragArea_ && !onStripViewport) return false;
  switch (event->type()) {
    // The second press of a double click comes as a double-click event; it is a tap all the same.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto *me = static_cast<QMouseEvent *>(event);
      if (me->button() != Qt::LeftButton) return false;
      pressAt_ = me->globalPosition().toPoint();
      pressOnBar_ = true;
      return false;
    }
    case QEvent::MouseMove: {
      auto *me = static_cast<QMouseEvent *>(event);
      if (pressOnBar_ && (me->buttons() & Qt::LeftButton) &&
          (me->globalPosition().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        pressOnBar_ = false;
        startDragging();
      }
      return false;
    }
    case QEvent::MouseButtonRelease:
      if (pressOnBar_) {
        pressOnBar_ = false;
        onBarTap();
      }
      return false;
    default: return false;
  }
}

// ---- Context menus ----

QFuture<void> showRightMenu(QWidget *context, std::vector<PopupMenuItem> items, QPoint globalPos, int timeoutMs) {
  QWidget *window = context ? context->window() : nullptr;
  if (!window) return showMenu(context, std::move(items), {});
  const QPoint at = window->mapFromGlobal(globalPos);
  QFuture<void> closed = showMenu(context, std::move(items), QRect(at, QSize(1, 1)));
  QWidget *barrier = openPopupBarrier(window);
  if (auto *menu = barrier ? barrier->findChild<PopupMenu *>() : nullptr) {
    // Prefer opening to the right of the pointer and upwards.
    QPoint pos = menu->pos();
    if (at.y() - menu->height() >= 0) pos.setY(at.y() - menu->height());
    menu->move(pos);
  }
  if (barrier) {
    QPointer<QWidget> guard = barrier;
    QTimer::singleShot(timeoutMs, barrier, [guard] { dismissPopupBarrier(guard.data()); });
  }
  return closed;
}

QFuture<void> showRightMenu(QWidget *context, const RightMenuBuilder &builder, QPoint globalPos, int timeoutMs) {
  return openBuiltMenu(context, builder, [&](std::vector<PopupMenuItem> items) {
    return showRightMenu(context, std::move(items), globalPos, timeoutMs);
  });
}

// ---- Close confirmation ----

namespace {
struct AskerHolder {
  CloseConfirmAsker asker;
};
}  // namespace

void setCloseConfirmAsker(cv::WindowContext &context, CloseConfirmAsker asker) {
  context.registry().put(std::make_shared<AskerHolder>(AskerHolder{std::move(asker)}));
}

QCoro::Task<bool> closeConfirmDialog(cv::WindowContext &context) {
  auto holder = context.registry().find<AskerHolder>();
  if (!holder || !holder->asker) {
    cv::log(QStringLiteral("No dialog to confirm closing tabs"));
    co_return false;
  }
  CloseConfirmAnswer answer;
  try {
    answer = co_await holder->asker();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to confirm closing tabs: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
  if (!answer.ok) co_return false;
  try {
    const QString key = QStringLiteral("enable-confirm-closing-tabs");
    co_await PlatformFFI::of(context).bind().mainSetLocalOption(key, bool2option(context, key, answer.confirmNextTime));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to store enable-confirm-closing-tabs: ") + QString::fromUtf8(e.what()));
  }
  co_return true;
}
