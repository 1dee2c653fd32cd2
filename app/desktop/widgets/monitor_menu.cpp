/*
 * Builds the toolbar controls that pick which remote display is shown, and paints the small
 * display pictures on them. MonitorMenu and MonitorSwitchButton hold the session weakly, subscribe
 * once through watchMonitorDisplays, and on a change throw their children away and build new ones
 * from the current PeerInfo and MonitorCycle. A press goes out through chooseMonitor or
 * nextMonitor; the buttons do not alter their own look, which follows from the rebuild once the
 * shared display state changes. The layout has to exist before the first rebuild, since clearing
 * and filling both go through layout().
 */
#include "desktop/widgets/monitor_menu.h"

#include <QCheckBox>
#include <QCoroFuture>
#include <QGraphicsProxyWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/option_helpers.h"
#include "common/translate.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/close_toolbar_menu.h"
#include "log.h"
#include "models/display_menu_entries.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// Joins the rectangle around the displays, the display list and the current index into one
// drawable map. It dereferences the peer info directly, so callers lock the session first.
MiniMonitorMap monitorMapOf(const FFI &ffi, const QString &peerId) {
  const PeerInfo &pi = *ffi.ffiModel()->peerInfo();
  return miniMonitorMap(ffi.ffiModel()->globalDisplaysRect(), pi.displays, MonitorCycle::of(ffi, peerId).current);
}

// Rebuilds `owner` when the peer's displays or its shown display change.
void watchMonitorDisplays(QWidget *owner, const std::shared_ptr<FFI> &ffi, const QString &peerId, std::function<void()> rebuild) {
  // `owner` is the context of the connections and bindings below, so they end with the widget and
  // `rebuild` may capture its `this`.
  if (!ffi) return;
  QObject::connect(ffi->ffiModel()->peerInfo(), &PeerInfo::displaysChanged, owner, rebuild);
  // The displaysChanged connection above belongs to one PeerInfo object. When the model swaps that
  // object, the new one must be connected too, or later display changes would go unnoticed. The
  // session is captured weakly so that the connection does not keep it alive.
  QObject::connect(ffi->ffiModel(), &FfiModel::peerInfoReplaced, owner, [owner, weak = std::weak_ptr<FFI>(ffi), rebuild] {
    if (auto f = weak.lock()) QObject::connect(f->ffiModel()->peerInfo(), &PeerInfo::displaysChanged, owner, rebuild);
    rebuild();
  });
  // The shown display and the privacy mode live in per-peer states outside the model, and either
  // state may be absent. Privacy matters here because it decides whether the minimized switcher
  // shows.
  if (auto shown = CurrentDisplayState::find(ffi->context(), peerId)) shown->bind(owner, [rebuild](const int &) { rebuild(); });
  if (auto privacy = PrivacyModeState::find(ffi->context(), peerId))
    privacy->bind(owner, [rebuild](const QString &) { rebuild(); });
}

// Empties the layout but keeps the layout itself for the next build. Deleting a layout item does
// not delete its widget, hence the separate deleteLater(). The deletion is deferred because a
// rebuild can be set off by a press on one of these children, whose signal handler is then still
// running.
void clearMonitorLayout(QWidget *w) {
  if (!w->layout()) return;
  while (QLayoutItem *item = w->layout()->takeAt(0)) {
    if (QWidget *child = item->widget()) child->deleteLater();
    delete item;
  }
}

// The display-switcher icon: a filled screen on a stand with the cycle's label on the screen,
// slightly above its centre. `box` is the button's fill (rounded, `background` or `hover` under the
// pointer), `margins` the room around it, `iconSide` the icon's square.
class MonitorSwitchIconButton : public QAbstractButton {
 public:
  struct Look {
    QSize box;
    QMargins margins;
    int iconSide;
    int fontSize;
    double radius;
    QColor screen, text, background, hover;
  };
  MonitorSwitchIconButton(QString label, Look look, QWidget *parent)
      : QAbstractButton(parent), label_(std::move(label)), look_(look) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves; paintEvent() reads
    // underMouse() and needs that repaint to change the fill.
    setAttribute(Qt::WA_Hover, true);
    setAccessibleName(label_);
  }
  // The fill plus its margins: a 32 x 32 box with margins 2, 6, 2, 6 asks for 36 x 44. The minimum
  // is the same, so a tight layout does not squeeze the icon.
  QSize sizeHint() const override { return look_.box.grownBy(look_.margins); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect()).marginsRemoved(QMarginsF(look_.margins));
    const QColor bg = underMouse() ? look_.hover : look_.background;
    // A fully transparent colour skips the fill, which is the resting state of the minimized
    // switcher.
    if (bg.alpha()) {
      QPainterPath path;
      path.addRoundedRect(box, look_.radius, look_.radius);
      p.fillPath(path, bg);
    }
    // The picture is laid out in fractions of the icon's side, so one drawing serves both sizes.
    // With a side of 20 centred at (10, 10), the screen spans x 1 to 19 and y 2.8 to 14.4, the
    // stand reaches down to 16.4 and the foot to 18.4.
    const double s = look_.iconSide;
    const QPointF c = box.center();
    const QRectF screen(c.x() - s * 0.45, c.y() - s * 0.36, s * 0.9, s * 0.58);
    p.setPen(Qt::NoPen);
    p.setBrush(look_.screen);
    p.drawRoundedRect(screen, s * 0.08, s * 0.08);
    const double foot = screen.bottom() + s * 0.1;
    p.drawRect(QRectF(c.x() - s * 0.05, screen.bottom(), s * 0.1, s * 0.1));
    p.drawRoundedRect(QRectF(c.x() - s * 0.22, foot, s * 0.44, s * 0.1), s * 0.04, s * 0.04);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(look_.fontSize);
    p.setFont(f);
    p.setPen(look_.text);
    p.drawText(screen.adjusted(0, -1, 0, -1), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
  Look look_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

MiniMonitorMapWidget::MiniMonitorMapWidget(MiniMonitorMap map, QColor active, QColor inactive, QWidget *parent)
    : QWidget(parent), map_(std::move(map)), active_(active), inactive_(inactive) {
  // The map lies on top of a button, so mouse events have to pass through it for that button to
  // get its clicks and hover.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

QSize MiniMonitorMapWidget::sizeHint() const {
  // Rounded up so that a fractional map width is not cut off: 50.2 gives 51. An empty map takes no
  // width but keeps the height.
  return map_.empty() ? QSize(0, 32) : QSize(static_cast<int>(std::ceil(map_.size.width())), 32);
}

void MiniMonitorMapWidget::paintEvent(QPaintEvent *) {
  if (map_.empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Centred over a box 32 high.
  p.translate((width() - map_.size.width()) / 2, (height() - 32) / 2.0);
  for (const auto &box : map_.boxes) {
    p.setPen(QPen(Qt::gray, 1));
    p.setBrush(box.shown ? active_ : QColor(Qt::white));
    p.drawRect(box.rect);
    QFont f = font();
    f.setBold(true);
    // 12 pixels become 9 points, the ratio at 96 dots per inch. The lower bound keeps the size
    // positive, as QFont requires, when a tiny box yields a font size near zero.
    f.setPointSizeF(std::max(1.0, box.fontSize * 0.75));  // the size is given in pixels
    p.setFont(f);
    p.setPen(box.shown ? QColor(Qt::white) : inactive_);
    p.drawText(box.rect, Qt::AlignCenter, QString::number(box.index + 1));
  }
}

// ---------------------------------------------------------------------------------------------

MonitorButton::MonitorButton(int index, bool shown, MiniMonitorMap map, MonitorColors colors, QWidget *parent)
    : QAbstractButton(parent), index_(index), shown_(shown), map_(std::move(map)), colors_(colors) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(index < 0 ? QStringLiteral("All monitors") : QString::number(index + 1));
  // A negative index stands for all displays. That button hosts a map widget as its face, and
  // paintEvent() then draws just the background.
  if (index < 0) {
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    // Reads the member map_, because the parameter `map` was already moved from in the initialiser
    // list.
    lay->addWidget(new MiniMonitorMapWidget(map_, colors_.active, colors_.inactive, this));
  }
}

QSize MonitorButton::sizeHint() const {
  // Leaves 4 pixels on both sides of the map: a width of 50.2 becomes 51 + 8 = 59.
  if (index_ < 0) return {map_.empty() ? 32 : static_cast<int>(std::ceil(map_.size.width())) + 8, 40};
  return {40, 40};
}

void MonitorButton::enterEvent(QEnterEvent *e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void MonitorButton::leaveEvent(QEvent *e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void MonitorButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Being shown outranks hovering, so the current display's button keeps its colour under the
  // pointer.
  const QColor bg = shown_ ? colors_.active : (hovered_ ? colors_.hoverInactive : colors_.inactive);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
  p.fillPath(path, bg);
  if (index_ < 0) return;  // the map draws itself
  // Centred in the button: at 40 x 40 the screen runs from (8, 10) to (32, 30).
  const QRectF screen(width() / 2.0 - 12, height() / 2.0 - 10, 24, 20);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(screen, 3, 3);
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(shown_ ? colors_.active : colors_.inactive);
  p.drawText(screen, Qt::AlignCenter, QString::number(index_ + 1));
}

// ---------------------------------------------------------------------------------------------

MonitorMenu::MonitorMenu(QString peerId, std::shared_ptr<FFI> ffi, ToolbarEdgeSide edge, MonitorColors colors,
                         QWidget *parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(ffi), edge_(edge), colors_(colors) {
  auto *lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  // Subscribes once for the widget's lifetime; doing it in rebuild() would add another set of
  // connections on each change.
  watchMonitorDisplays(this, ffi, peerId_, [this] { rebuild(); });
  rebuild();
}

QList<MonitorButton *> MonitorMenu::buttons() const {
  QList<MonitorButton *> out;
  // In the select form body_ stays null until the menu has built its row, and the QPointer clears
  // itself when that row is destroyed.
  if (!body_) return out;
  for (auto *b : body_->findChildren<MonitorButton *>()) out << b;
  return out;
}

// Builds the display buttons for both forms. `inlinePress` is true for the row on the toolbar,
// which may run vertically and has no tooltips, and false for the row inside the menu, which stays
// horizontal and must close its menu on a press.
QWidget *MonitorMenu::buttonRow(bool inlinePress, QWidget *parent) {
  auto ffi = ffi_.lock();
  auto *row = new QWidget(parent);
  // Along a toolbar docked on the left or right edge, the row runs top to bottom.
  const bool vertical = inlinePress && (edge_ == ToolbarEdgeSide::left || edge_ == ToolbarEdgeSide::right);
  QBoxLayout *lay = vertical ? static_cast<QBoxLayout *>(new QVBoxLayout(row)) : new QHBoxLayout(row);
  // On the right edge the order is reversed, so display 1 sits at the bottom.
  if (edge_ == ToolbarEdgeSide::right && vertical) lay->setDirection(QBoxLayout::BottomToTop);
  lay->setContentsMargins(4, 2, 4, 2);
  lay->setSpacing(2);
  if (!ffi) return row;
  const PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  const MonitorCycle cycle = MonitorCycle::of(*ffi, peerId_);
  const MiniMonitorMap map = monitorMapOf(*ffi, peerId_);
  QList<int> indices;
  for (int i = 0; i < pi.displays.size(); ++i) indices << i;
  // The entry for all displays comes last and needs both multi-UI support and more than one
  // display. Two displays then give 0, 1, -1, drawn as "1", "2" and the map.
  if (pi.isSupportMultiUiSession && pi.displays.size() > 1) indices << -1;
  for (int i : indices) {
    auto *b = new MonitorButton(i, i == cycle.current, map, colors_, row);
    if (!inlinePress) {
      const QString tip = i < 0 ? QStringLiteral("All monitors")
                                : QStringLiteral("#{") + QString::number(i + 1) + QStringLiteral("} monitor");
      b->setToolTip(translate(ffi->context(), tip));
    }
    // The index is captured by value, so the press refers to the display list as it was when the
    // row was built; a changed list brings a new row.
    connect(b, &QAbstractButton::clicked, this, [this, i, inlinePress, b] {
      if (!inlinePress) {
        // The submenu closes first, and the peer's pointer goes back to where the local one is.
        closeToolbarMenuOf(b);
        menuDismissCallback(ffi_);
      }
      press(i, inlinePress);
    });
    lay->addWidget(b);
  }
  return row;
}

void MonitorMenu::press(int index, bool inlinePress) {
  // Displays as individual windows: the main window opens it; otherwise this tab switches.
  chooseMonitor(ffi_.lock(), peerId_, index, !inlinePress);
}

// Chooses between the inline row and the select button. The user default is read here and is not
// among the things watchMonitorDisplays observes, so a changed setting takes effect at the next
// rebuild.
void MonitorMenu::rebuild() {
  clearMonitorLayout(this);
  auto ffi = ffi_.lock();
  // Without a session the section stays empty.
  if (!ffi) return;
  cv::WindowContext &ctx = ffi->context();
  inline_ = PlatformFFI::of(ctx).bind().mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) ==
            QLatin1String("Y");
  if (inline_) {
    body_ = buttonRow(true, this);
    layout()->addWidget(body_);
    // The old select button lives on until its deferred deletion, so the pointer is reset here to
    // keep selectButton() from returning it.
    select_ = nullptr;
    return;
  }
  // The select button shows the map in black at 38 % as its active colour; its menu holds the
  // buttons and, with multi-UI support, the individual-windows choice.
  QPointer<MonitorMenu> self(this);
  auto *select = new IconSubmenuButton(
      ffi_, [self](IconSubmenuButton &) { return self ? self->selectEntries() : std::vector<ToolbarMenuEntry>{}; },
      translate(ctx, QStringLiteral("Select Monitor")), QStringLiteral("assets/display.svg"), this);
  select->setObjectName(QStringLiteral("cvToolbar_selectMonitor"));
  const MiniMonitorMap map = monitorMapOf(*ffi, peerId_);
  if (!map.empty()) {
    // The map takes the button's whole face instead of the icon. One blank icon for every such
    // button: each new icon painted left a scaled copy of its own in the toolkit's pixmap cache,
    // one more with every session until the cache was full.
    select->setIconView(iconMadeOnce(QStringLiteral("toolbar/blank"), [] {
      QPixmap blank(1, 1);
      blank.fill(Qt::transparent);
      return QIcon(blank);
    }));
    auto *picture = new MiniMonitorMapWidget(map, QColor(0, 0, 0, 97), colors_.inactive, select);
    // The button widens with the map but stays at least 32 wide: a map 50 wide gives 50, one 20
    // wide gives 32.
    select->buttonWidth = std::max(32, picture->sizeHint().width());
    auto *face = new QHBoxLayout(select);
    face->setContentsMargins(select->hMargin, select->vMargin, select->hMargin, select->vMargin);
    face->addWidget(picture);
  }
  layout()->addWidget(select);
  // The inline row may still await deletion; the pointer is dropped now and selectEntries() sets
  // it again when the menu builds its row.
  body_ = nullptr;
  select_ = select;
}

// Produces the menu's content from the session's current state. The callbacks hold the widget or
// the session weakly, because they can run after either is gone.
std::vector<ToolbarMenuEntry> MonitorMenu::selectEntries() {
  std::vector<ToolbarMenuEntry> out;
  auto ffi = ffi_.lock();
  if (!ffi) return out;
  QPointer<MonitorMenu> self(this);
  out.push_back(MenuWidgetRow([self]() -> QWidget * {
    if (!self) return nullptr;
    QWidget *row = self->buttonRow(false, nullptr);
    // Lets buttons() find the buttons inside the menu, since this row is created without a parent
    // and is not a child of the section.
    self->body_ = row;
    return row;
  }));
  if (!ffi->ffiModel()->peerInfo()->isSupportMultiUiSession) return out;
  out.push_back(MenuDivider());
  const bool on = PlatformFFI::of(ffi->context()).bind().sessionGetDisplaysAsIndividualWindows(ffi->sessionId) ==
                  QStringLiteral("Y");
  std::weak_ptr<FFI> weak = ffi;
  out.push_back(CkbMenuButton(translate(ffi->context(), QStringLiteral("Show displays as individual windows")), on,
                              [weak](bool value) {
                                auto s = weak.lock();
                                if (!s) return;
                                // Stores the same "Y" or "N" that is compared above. The result is
                                // not waited for.
                                forgetLogged(PlatformFFI::of(s->context()).bind().sessionSetDisplaysAsIndividualWindows(
                                                 s->sessionId, value ? QStringLiteral("Y") : QStringLiteral("N")),
                                             QStringLiteral("session_set_displays_as_individual_windows"));
                              }));
  return out;
}

void MonitorMenu::openSelectMenu() {
  // Does nothing in the inline form, where select_ is null.
  if (auto *button = qobject_cast<IconSubmenuButton *>(select_.data())) button->openMenu();
}

// ---------------------------------------------------------------------------------------------

bool minimizedMonitorSwitchVisible(const std::shared_ptr<FFI> &ffi, const QString &peerId) {
  if (!ffi) return false;
  cv::WindowContext &ctx = ffi->context();
  if (!mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-monitor-switch-main-toolbar")) ||
      !mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-monitor-switch-min-toolbar")))
    return false;
  // A single display leaves nothing to switch to.
  if (MonitorCycle::of(*ffi, peerId).total <= 1) return false;
  // A missing privacy state counts the same as an empty key, meaning that privacy mode is off.
  // With a key set, the answer depends on the peer and on that particular mode.
  auto privacy = PrivacyModeState::find(ctx, peerId);
  const QString key = privacy ? privacy->value() : QString();
  return key.isEmpty() || allowDisplaySwitchInPrivacyMode(ctx, *ffi->ffiModel()->peerInfo(), key);
}

MonitorSwitchButton::MonitorSwitchButton(QString peerId, std::shared_ptr<FFI> ffi, MonitorColors colors, bool minimized,
                                         QWidget *parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(ffi), colors_(colors), minimized_(minimized) {
  auto *lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  watchMonitorDisplays(this, ffi, peerId_, [this] { rebuild(); });
  rebuild();
}

void MonitorSwitchButton::rebuild() {
  clearMonitorLayout(this);
  button_ = nullptr;
  auto ffi = ffi_.lock();
  // Both branches return on a null session, the minimized one because
  // minimizedMonitorSwitchVisible() answers false for it. The dereferences below rely on that.
  if (minimized_ ? !minimizedMonitorSwitchVisible(ffi, peerId_) : !ffi) return;
  const MonitorCycle cycle = MonitorCycle::of(*ffi, peerId_);
  if (cycle.total < 2) return;
  MonitorSwitchIconButton *b;
  if (minimized_) {
    QColor hover = colors_.active;
    hover.setAlphaF(0.15);
    // Within the 20-pixel handle: the screen filled with the accent so that the white label reads
    // on the handle of either theme.
    b = new MonitorSwitchIconButton(
        cycle.label(), {QSize(20, 20), QMargins(), 20, 9, 0, colors_.active, Qt::white, Qt::transparent, hover}, this);
  } else {
    // The size of its neighbours on the toolbar: a 32 x 32 fill with the icon buttons' margins.
    b = new MonitorSwitchIconButton(
        cycle.label(), {QSize(32, 32), QMargins(2, 6, 2, 6), 24, 11, 8, Qt::white, Qt::black, colors_.active, colors_.active},
        this);
  }
  b->setToolTip(cycle.tooltip(translate(ffi->context(), QStringLiteral("Switch display"))));
  std::weak_ptr<FFI> weak = ffi_;
  // Captures the session weakly and the peer id by copy, not the cycle computed above, so
  // nextMonitor() works from the state at the time of the press.
  connect(b, &QAbstractButton::clicked, this, [weak, id = peerId_] { nextMonitor(weak.lock(), id); });
  layout()->addWidget(b);
  button_ = b;
}
