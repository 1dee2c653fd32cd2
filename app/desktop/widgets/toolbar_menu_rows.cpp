/*
 * Shows a toolbar menu as a barrier widget covering the window, with a column of rows on top and
 * submenus in further columns beside it. open() shows the barrier first; fill() then awaits the
 * source for the rows and builds a ToolbarMenuPanel from them. A press on a row goes through
 * press(), which runs the row's handler and then emits closeRequested; submenus pass that signal
 * up their chain until the popup's dismiss() receives it. Rows and their widgets share one index,
 * and handlers may delete the panel they were called from, so code after a handler has to check
 * that it still exists.
 */
#include "desktop/widgets/toolbar_menu_rows.h"

#include <QCheckBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/widgets/popup_menu.h"
#include "log.h"
#include "models/task_helpers.h"

namespace {

// Check and radio rows take a press anywhere on the row, not only on the box and its text.
template <typename Base>
class WholeRow : public Base {
 public:
  using Base::Base;

 protected:
  // Base depends on the template parameter, so rect() is found only through this->.
  bool hitButton(const QPoint &pos) const override { return this->rect().contains(pos); }
};

QPushButton *toolbarRowButton(const QString &text, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setFlat(true);
  b->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:4px 16px;border:none;}"
                                  "QPushButton:hover{background:palette(midlight);}"));
  return b;
}

}  // namespace

ToolbarMenuPanel::ToolbarMenuPanel(std::vector<ToolbarMenuRow> rows, QWidget *parent)
    : QFrame(parent), rows_(std::move(rows)) {
  setObjectName(QStringLiteral("cvToolbarMenu"));
  setStyleSheet(QStringLiteral("#cvToolbarMenu{background:palette(base);border-radius:4px;}"));
  setAutoFillBackground(true);
  auto *shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(16);
  shadow->setOffset(0, 2);
  setGraphicsEffect(shadow);
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 8, 0, 8);
  lay->setSpacing(0);
  // The handlers capture the index and not a reference to the row, and press() looks the row up
  // again in rows_.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const ToolbarMenuRow &row = rows_[i];
    QWidget *w = nullptr;
    switch (row.kind) {
      case ToolbarMenuRow::Kind::divider: {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(3);
        w = line;
        break;
      }
      case ToolbarMenuRow::Kind::check: {
        auto *box = new WholeRow<QCheckBox>(row.label, this);
        box->setChecked(row.checked);
        connect(box, &QCheckBox::clicked, this, [this, i] { press(i); });
        w = box;
        break;
      }
      case ToolbarMenuRow::Kind::radio: {
        auto *radio = new WholeRow<QRadioButton>(row.label, this);
        // Qt makes radio buttons under one parent exclusive by default. Here that would join every
        // radio row of the panel into one group, even across dividers; which one is selected comes
        // from row.checked.
        radio->setAutoExclusive(false);
        radio->setChecked(row.checked);
        connect(radio, &QRadioButton::clicked, this, [this, i] { press(i); });
        w = radio;
        break;
      }
      case ToolbarMenuRow::Kind::action:
      case ToolbarMenuRow::Kind::submenu: {
        auto *b = toolbarRowButton(row.kind == ToolbarMenuRow::Kind::submenu ? row.label + QStringLiteral("  \u25B8") : row.label,
                              this);
        connect(b, &QPushButton::clicked, this, [this, i] { press(i); });
        w = b;
        break;
      }
      case ToolbarMenuRow::Kind::widget:
        // A widget row without a factory still gets an empty widget, because rowWidgets_ must hold
        // one entry for each row.
        w = row.widget ? row.widget(this) : new QWidget(this);
        break;
    }
    if (row.kind == ToolbarMenuRow::Kind::check || row.kind == ToolbarMenuRow::Kind::radio)
      w->setContentsMargins(16, 2, 16, 2);
    w->setEnabled(row.enabled);
    lay->addWidget(w);
    // rowWidgets_[i] has to be the widget of rows_[i]: openChildren() finds its anchor by the
    // row's index.
    rowWidgets_.push_back(w);
  }
  // Those who place the panel use its size before it is first shown, so it must have its final
  // size here.
  adjustSize();
}

void ToolbarMenuPanel::press(size_t i) {
  if (i >= rows_.size()) return;
  const ToolbarMenuRow row = rows_[i];  // a handler may rebuild the menu and delete this panel
  if (!row.enabled) return;
  QPointer<ToolbarMenuPanel> self(this);
  switch (row.kind) {
    case ToolbarMenuRow::Kind::check:
      // The new state is the opposite of the stored row, not what the box shows, so a direct call
      // of press() gives the handler the same value as a click.
      if (row.onToggled) row.onToggled(!row.checked);
      break;
    case ToolbarMenuRow::Kind::radio:
    case ToolbarMenuRow::Kind::action:
      if (row.onPressed) row.onPressed();
      break;
    case ToolbarMenuRow::Kind::submenu:
      // Opening a submenu returns before the closing step, so closesMenu has no effect on such a
      // row.
      openChildren(i);
      return;
    default:
      return;
  }
  // The handler may have deleted this panel, so the signal goes out through the guarded pointer.
  if (self && row.closesMenu) emit self->closeRequested();
}

// Expects an index that press() has already checked. The new panel becomes a sibling of this one,
// since a child would be clipped to this panel's area.
void ToolbarMenuPanel::openChildren(size_t i) {
  if (submenu_) submenu_->deleteLater();
  QWidget *host = parentWidget();
  if (!host) return;
  auto *panel = new ToolbarMenuPanel(rows_[i].children, host);
  connect(panel, &ToolbarMenuPanel::closeRequested, this, &ToolbarMenuPanel::closeRequested);
  QWidget *anchor = rowWidgets_[i];
  const QPoint topRight = anchor->mapTo(host, QPoint(anchor->width(), 0));
  const QRect room = host->rect();
  // The 8 pixels up cancel the new panel's top margin, so that its first row lines up with the row
  // that opened it.
  QPoint at(topRight.x() + 2, topRight.y() - 8);
  // Without room on the right, the submenu goes to the left of this panel. With a host 700 wide,
  // this panel at x 400 and 200 wide and a submenu 150 wide, 602 + 150 passes 699, so x becomes
  // 400 - 150 - 2 = 248.
  if (at.x() + panel->width() > room.right()) at.setX(std::max(0, mapTo(host, QPoint(0, 0)).x() - panel->width() - 2));
  if (at.y() + panel->height() > room.bottom()) at.setY(std::max(0, room.bottom() - panel->height()));
  panel->move(at);
  panel->show();
  panel->raise();
  submenu_ = panel;
}

bool closeToolbarMenuOf(QWidget *w) {
  bool closed = false;
  // The walk ends at the first ToolbarMenuPanel but goes on past a QMenu, so that the menus above
  // it close too.
  for (; w; w = w->parentWidget()) {
    if (auto *panel = qobject_cast<ToolbarMenuPanel *>(w)) {
      emit panel->closeRequested();
      return true;
    }
    // A row of a QMenu-based menu: that menu and the menus it opened from close.
    if (auto *menu = qobject_cast<QMenu *>(w)) {
      menu->close();
      closed = true;
    }
  }
  return closed;
}

// ---------------------------------------------------------------------------------------------

ToolbarMenuPopup::ToolbarMenuPopup(QWidget *window, const QRect &anchor, Source source)
    : QWidget(window), anchor_(anchor), source_(std::move(source)) {
  setObjectName(QStringLiteral("cvToolbarMenuBarrier"));
  setAccessibleName(QStringLiteral("Dismiss"));
  setGeometry(window->rect());
  // The barrier is no part of a layout, so it learns of the window's new size through this filter.
  window->installEventFilter(this);
}

ToolbarMenuPopup *ToolbarMenuPopup::open(QWidget *context, const QRect &anchor, Source source) {
  QWidget *window = context ? context->window() : nullptr;
  if (!window) return nullptr;
  auto *popup = new ToolbarMenuPopup(window, anchor, std::move(source));
  popup->show();
  popup->raise();
  popup->rebuild();
  return popup;
}

void ToolbarMenuPopup::rebuild() { spawnLogged(fill(), QStringLiteral("toolbar menu")); }

QCoro::Task<> ToolbarMenuPopup::fill() {
  // Each run takes a number before it waits. If rebuild() is called twice, the runs hold 1 and 2;
  // when the first resumes, generation_ is 2 and it drops its rows.
  const int generation = ++generation_;
  QPointer<ToolbarMenuPopup> self(this);
  std::vector<ToolbarMenuRow> rows;
  try {
    if (source_) rows = co_await source_();
  } catch (const std::exception &e) {
    // After a failure rows stays empty and the build goes on, so an empty panel replaces the old
    // one.
    cv::log(QStringLiteral("Toolbar menu failed: ") + QString::fromUtf8(e.what()));
  }
  // self is tested first because generation_ is a member and can't be read once the popup is gone.
  if (!self || generation != generation_) co_return;  // closed, or a newer build is on its way
  if (panel_) panel_->deleteLater();
  // Open submenus are direct children of the popup too, so this also removes those that panel_
  // doesn't point to.
  for (auto *child : findChildren<ToolbarMenuPanel *>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
  auto *panel = new ToolbarMenuPanel(std::move(rows), this);
  connect(panel, &ToolbarMenuPanel::closeRequested, this, &ToolbarMenuPopup::dismiss);
  panel->move(popupMenuPosition(rect(), QMargins(), anchor_, panel->size(), layoutDirection() == Qt::RightToLeft));
  panel->show();
  panel_ = panel;
  emit rebuilt();
}

void ToolbarMenuPopup::dismiss() {
  // A second call before the deferred deletion stops here, so closed() is emitted once.
  if (isHidden()) return;
  hide();
  emit closed();
  // The call can come from a signal of the panel or from the popup's own mouse event, so deletion
  // waits for the event loop.
  deleteLater();
}

void ToolbarMenuPopup::mousePressEvent(QMouseEvent *event) {
  event->accept();
  dismiss();
}

bool ToolbarMenuPopup::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // The filter only watches; the window still has to handle its own resize.
  return false;
}
