/*
 * Turns menu entries into the items of a popup menu, and draws a standalone icon button.
 * buildMenuItems asks each entry for its items; button and switch entries lay out a flat push
 * button from flatRow and wrap it with hostItem, while a divider only passes its height on. The
 * row's handlers hold a shared pointer to their entry, so an entry must be owned by a shared_ptr
 * before it is built. State runs through observables: a click starts an action or a write, and the
 * bound views follow the value. The entry gets its chance to close the menu before that action or
 * write starts.
 */
#include "common/widgets/menu_entries.h"

#include <QCheckBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include "common/my_theme.h"
#include "log.h"
#include "utils/task_helpers.h"

namespace {

constexpr int kRowHeight = 20;
// Room between an entry's text and what sits at the row's right end (a check box, an icon).
constexpr int kTrailingGap = 12;

// A popup item that hosts an entry's own pressable view: no padding of its own, and the menu stays
// open unless the entry closes it.
PopupMenuItem hostItem(QWidget *view, const MenuConfig &config) {
  view->setProperty("cvInteractive", true);
  view->setFixedHeight(kRowHeight);
  if (config.boxWidth) view->setFixedWidth(*config.boxWidth);
  PopupMenuItem item;
  item.child = view;
  item.height = kRowHeight;
  item.padding = {};
  item.dismissOnClicked = false;
  return item;
}

// A flat pressable row, as large as its content.
class EntryRow : public QPushButton {
 public:
  // The size comes from the layout, because the row's text sits in child widgets and the button's
  // own hint would not count them. A layout hint of 90x16 becomes 90x20. The layout must exist by
  // then; flatRow installs it.
  QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(0, kRowHeight)); }
  QSize minimumSizeHint() const override { return sizeHint(); }
};

// The caller fills the returned row through its QHBoxLayout, which the entries reach with a
// static_cast; another layout type here would break those casts.
QPushButton *flatRow(const QMargins &padding) {
  auto *row = new EntryRow;
  row->setFlat(true);
  row->setCursor(Qt::PointingHandCursor);
  row->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;text-align:left;}"
                                    "QPushButton:hover:enabled{background:rgba(0,0,0,0.06);}"));
  auto *lay = new QHBoxLayout(row);
  lay->setContentsMargins(padding);
  lay->setSpacing(0);
  return row;
}

// A text inside a row (a button) would take the button's text role, not the colour set here.
void drawInWindowText(QWidget *w) { w->setForegroundRole(QPalette::WindowText); }

// Both text roles are set, so that a widget drawing with either one gets the style's colour.
void applyStyle(QWidget *w, const MenuTextStyle &style) {
  w->setFont(style.font(w->font()));
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, style.color);
  p.setColor(QPalette::Text, style.color);
  w->setPalette(p);
  drawInWindowText(w);
}

}  // namespace

QFont MenuTextStyle::font(QFont base) const {
  base.setPixelSize(pixelSize);
  base.setWeight(static_cast<QFont::Weight>(weight));
  return base;
}

// Without a context widget the light-theme colour is used: black with alpha 0xDD, that is 221 of
// 255 or about 87% opaque.
MenuTextStyle MenuEntryBase::enabledStyle(const QWidget *context) {
  MenuTextStyle s;
  s.color = context && MyTheme::isDark(context) ? QColor(Qt::white) : QColor::fromRgba(0xDD000000);
  return s;
}

MenuTextStyle MenuEntryBase::disabledStyle() {
  MenuTextStyle s;
  s.color = QColor::fromRgba(0xFF9E9E9E);
  return s;
}

// The callback runs only when a menu was really closed by this call, not on every click of a
// dismissing entry.
void MenuEntryBase::tryDismiss(QWidget *item) {
  if (!dismissOnClicked) return;
  if (!closePopupMenuOf(item)) return;
  if (dismissCallback) dismissCallback();
}

// ---- Button ----

std::vector<PopupMenuItem> MenuEntryButton::build(QWidget *context, const MenuConfig &config) {
  // An entry without an enabled flag gets one that starts true, so the code below can read and
  // bind it without null checks.
  if (!enabled) enabled = std::make_shared<cv::Observable<bool>>(true);
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  QPushButton *row = flatRow(padding);
  // With something at its right end the row spans the menu, so that it sits at the menu's edge.
  if (trailingBuilder) row->setProperty("cvFillRow", true);
  const MenuTextStyle onStyle = enabledStyle(context);
  // Rebuilds the row's whole content for the given state, since the builders receive the style and
  // their widgets may use it in ways that cannot be recoloured from here.
  auto fill = [self, row, onStyle](bool on) {
    QLayout *lay = row->layout();
    // takeAt hands over the layout item but not its widget, so both are deleted. For a stretch or
    // spacing item widget() is null and deleting it does nothing.
    while (QLayoutItem *old = lay->takeAt(0)) {
      delete old->widget();
      delete old;
    }
    const MenuTextStyle style = on ? onStyle : disabledStyle();
    QWidget *child = self->childBuilder ? self->childBuilder(style) : new QWidget;
    // Presses on the content must reach the row, which is what carries the click handler.
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    lay->addWidget(child);
    static_cast<QHBoxLayout *>(lay)->addStretch();
    if (self->trailingBuilder)
      if (QWidget *trailing = self->trailingBuilder(style)) {
        static_cast<QHBoxLayout *>(lay)->addSpacing(kTrailingGap);
        lay->addWidget(trailing);
      }
    row->setEnabled(on);
  };
  fill(enabled->value());
  enabled->bind(row, fill);
  QObject::connect(row, &QPushButton::clicked, row, [self, row] {
    if (!self->enabled->value()) return;
    // Closing comes before the action, so the action starts with the menu already told to close.
    self->tryDismiss(row);
    if (self->action) self->action();
  });
  return {hostItem(row, config)};
}

// ---- Switches ----

std::vector<PopupMenuItem> MenuEntrySwitchBase::build(QWidget *context, const MenuConfig &config) {
  // A style set beforehand is kept; otherwise the first build picks it from the context's theme
  // and later builds reuse it.
  if (!textStyle) textStyle = std::make_shared<cv::Observable<MenuTextStyle>>(enabledStyle(context));
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  QPushButton *row = flatRow(padding);
  auto *label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  applyStyle(label, textStyle->value());
  textStyle->bind(label, [label](const MenuTextStyle &s) { applyStyle(label, s); });
  auto *box = new QCheckBox;
  box->setObjectName(QStringLiteral("cvMenuSwitchBox"));
  box->setChecked(currentValue().value());
  box->setEnabled(isEnabled());
  // Later changes of the value, such as a getter answering after the menu opened, reach the box
  // here. The blocker keeps them from being signalled as toggles.
  currentValue().bind(box, [box](const bool &v) {
    const QSignalBlocker block(box);
    box->setChecked(v);
  });
  if (enabled) enabled->bind(box, [box](const bool &on) { box->setEnabled(on); });
  auto *lay = static_cast<QHBoxLayout *>(row->layout());
  lay->addWidget(label);
  lay->addStretch();
  lay->addSpacing(kTrailingGap);
  lay->addWidget(box);
  // The row spans the menu, so that the check boxes of a menu line up at its right edge.
  row->setProperty("cvFillRow", true);
  // Pressable as the entry was when the menu opened.
  row->setEnabled(isEnabled());
  // A press beside the box asks for the opposite of the current value: shown true, it requests
  // false. The label lets the mouse through, so pressing the text counts as well.
  QObject::connect(row, &QPushButton::clicked, row, [self, row] {
    self->tryPop(row);
    spawnLogged(self->setOption(!self->currentValue().value()), QStringLiteral("Menu switch"));
  });
  // Qt has already flipped the box when clicked arrives, so `checked` is the wanted value. With
  // the value false, a click gives true, the box goes back to unticked, and the tick returns once
  // the value changes.
  QObject::connect(box, &QCheckBox::clicked, box, [self, box](bool checked) {
    // The box shows the entry's value: a write the core refuses must not leave it ticked.
    {
      const QSignalBlocker block(box);
      box->setChecked(self->currentValue().value());
    }
    self->tryPop(box);
    spawnLogged(self->setOption(checked), QStringLiteral("Menu switch"));
  });
  return {hostItem(row, config)};
}

namespace {
// Both parameters are taken by value, so the coroutine keeps its own copies while the getter is
// awaited and does not depend on the entry. If the getter throws, the last value stays.
QCoro::Task<> readInto(MenuEntrySwitch::Getter getter, std::shared_ptr<cv::Observable<bool>> value) {
  try {
    const bool v = co_await getter();
    value->set(v);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a menu switch: ") + QString::fromUtf8(e.what()));
  }
}
}  // namespace

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(QString text, Getter getter, Setter setter, QMargins padding,
                                                         bool dismissOnClicked,
                                                         std::shared_ptr<cv::Observable<bool>> enabled) {
  std::shared_ptr<MenuEntrySwitch> entry(new MenuEntrySwitch);
  entry->text = std::move(text);
  entry->getter = std::move(getter);
  entry->setter = std::move(setter);
  entry->padding = padding;
  entry->dismissOnClicked = dismissOnClicked;
  entry->enabled = std::move(enabled);
  // The first read is started but not awaited, so the entry is returned at once and its value may
  // arrive later.
  if (entry->getter) readInto(entry->getter, entry->value_);
  return entry;
}

QCoro::Task<> MenuEntrySwitch::setOption(std::optional<bool> value) {
  if (!value) co_return;
  // Keeps the entry alive across the awaits below, as the menu and its rows may be gone before the
  // setter answers.
  auto keep = shared_from_this();
  try {
    if (setter) co_await setter(*value);
  } catch (const std::exception &e) {
    // The shown value is what the getter reports next, not what was clicked.
    cv::log(QStringLiteral("Failed to set a menu switch: ") + QString::fromUtf8(e.what()));
  }
  // Runs after a failed write too. If true was requested but the getter still reports false, the
  // value is false and the box stays unticked.
  if (getter) co_await readInto(getter, value_);
}

QCoro::Task<> MenuEntrySwitchSync::setOption(std::optional<bool> v) {
  if (!v) co_return;
  auto keep = shared_from_this();
  if (setter) co_await setter(*v);
  // Reached only when the setter has finished without throwing; otherwise the error goes to the
  // caller and the value is unchanged.
  if (value) value->set(*v);
}

// ---- Divider ----

std::vector<PopupMenuItem> MenuEntryDivider::build(QWidget *, const MenuConfig &config) {
  return {PopupMenuDivider(config.dividerHeight)};
}

std::vector<PopupMenuItem> buildMenuItems(const std::vector<std::shared_ptr<MenuEntryBase>> &entries,
                                          QWidget *context, const MenuConfig &config) {
  std::vector<PopupMenuItem> items;
  for (const auto &entry : entries) {
    // Null entries are skipped, so a caller may leave gaps in the list for entries that do not
    // apply.
    if (!entry) continue;
    for (auto &item : entry->build(context, config)) items.push_back(std::move(item));
  }
  return items;
}

// ---- MenuButton ----

MenuButton::MenuButton(QIcon icon, QString tooltip, std::function<void()> onPressed, QColor color, QColor hoverColor,
                       QMargins padding, QWidget *parent)
    : QPushButton(parent), color_(color), hoverColor_(hoverColor) {
  setIcon(icon);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setToolTip(tooltip);
  setContentsMargins(padding);
  const QSize iconSz = iconSize();
  // The size is the icon plus its padding: a 16x16 icon with 4 on each side gives a 24x24 button.
  // paintEvent gets the same 16x16 back from contentsRect.
  setFixedSize(iconSz.width() + padding.left() + padding.right(), iconSz.height() + padding.top() + padding.bottom());
  connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
}

void MenuButton::enterEvent(QEnterEvent *e) {
  hovered_ = true;
  update();
  QPushButton::enterEvent(e);
  // The tool tip shows after 300 ms over the button.
  QTimer::singleShot(300, this, [this] {
    // The pointer may have left during the wait, so the hover flag is tested again here. With the
    // button as context, the timer does not fire after it is destroyed.
    if (hovered_ && !toolTip().isEmpty()) QToolTip::showText(QCursor::pos(), toolTip(), this);
  });
}

void MenuButton::leaveEvent(QEvent *e) {
  hovered_ = false;
  update();
  QToolTip::hideText();
  QPushButton::leaveEvent(e);
}

bool MenuButton::event(QEvent *e) {
  if (e->type() == QEvent::ToolTip) return true;  // shown by our own timer
  return QPushButton::event(e);
}

// The base class is not called, so only the rounded background and the icon are drawn.
void MenuButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(path, currentBackground());
  const QRect inner = contentsRect();
  icon().paint(&p, inner, Qt::AlignCenter);
}

QLabel *menuEntryLabel(const QString &text, const MenuTextStyle &style, const QColor &color) {
  auto *label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(style.font(label->font()));
  QPalette pal = label->palette();
  // A valid colour given by the caller wins over the style's, in the disabled style as well; an
  // invalid one means the style decides.
  const QColor shown = color.isValid() ? color : style.color;
  if (shown.isValid()) pal.setColor(QPalette::WindowText, shown);
  label->setPalette(pal);
  drawInWindowText(label);
  return label;
}

std::shared_ptr<MenuEntryButton> textMenuEntry(const QString &text, std::function<void()> action, QMargins padding,
                                               const QColor &color) {
  auto entry = std::make_shared<MenuEntryButton>();
  // The text and colour are captured by value because the builder runs again each time the row is
  // refilled.
  entry->childBuilder = [text, color](const MenuTextStyle &style) -> QWidget * {
    return menuEntryLabel(text, style, color);
  };
  entry->action = std::move(action);
  entry->dismissOnClicked = true;
  entry->padding = padding;
  return entry;
}
