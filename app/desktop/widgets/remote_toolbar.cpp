/*
 * Docks a session's toolbar to an edge of the layer widget it is given and keeps it in step with
 * the values it shows. Changes of state, docking and peer information lead either to rebuild(),
 * which replaces the items and the handle when they differ from what was built, or to place(),
 * which sizes and moves what is there. A rebuild also posts measure() to the event loop, which
 * reports the size hint to the docking object and places the toolbar again. While the grip is
 * dragged, the handle moves the toolbar itself and place() stands aside until the drag ends. The
 * drop preview and the card's shadow are siblings in the same layer, stacked beneath the toolbar.
 */
#include "remote_toolbar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/draggable.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_session_menus.h"
#include "desktop/widgets/toolbar_slots.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_options.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/toolbar_state.h"
#include "multi_window.h"
#include "window_context.h"

namespace {

// The drop preview: a translucent box where a dragged toolbar would dock.
class ToolbarDropPreview : public QWidget {
 public:
  explicit ToolbarDropPreview(QWidget *parent) : QWidget(parent) {
    // The box can lie under the pointer during a drag without taking mouse events from the widgets
    // below it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setObjectName(QStringLiteral("cvToolbarDropPreview"));
    hide();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor primary = window()->palette().color(QPalette::Highlight);
    QColor fill = primary, line = primary;
    fill.setAlphaF(0.1);
    line.setAlphaF(0.55);
    p.setPen(QPen(line, 1.5));
    p.setBrush(fill);
    // Half of the 1.5 pixel pen lies outside the path, so the path is inset by 0.75: in a widget
    // 100 wide it runs from 0.75 to 99.25 and the stroke ends at the borders instead of being
    // clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
};

// The bordered card that holds the items.
class ToolbarCard : public QWidget {
 public:
  explicit ToolbarCard(QWidget *parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("cvToolbarCard"));
    setAttribute(Qt::WA_StyledBackground, false);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ToolbarTheme::borderColor(this), 1));
    p.setBrush(ToolbarTheme::menuBarBackground(this));
    // The half-pixel inset centres the one-pixel border on the outermost row of pixels; at 0 it
    // would straddle the widget's edge and lose half its width.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
};

// The card's shadow (elevation 3): a sibling under the toolbar, so that it can reach past the
// card's edges, drawn in the theme's shadow colour fading outwards.
class ToolbarCardShadow : public QWidget {
 public:
  static constexpr int kSpread = 4;  // how far the shadow reaches past the card
  static constexpr int kDrop = 1;    // and how much further below it

  explicit ToolbarCardShadow(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cvToolbarShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor c = MyTheme::color(this).shadow;
    // The four rings overlap next to the card, so their alphas build up there: 1 - 0.93^4 gives
    // about 25 %, falling to 7 % at the outer ring.
    c.setAlphaF(0.07);
    p.setBrush(c);
    // For a card of 100 by 30, placeShadow() makes this widget 108 by 39. The result then runs
    // from 4 to 104 across and from 4 to 35 down: the card's rectangle with its bottom edge kDrop
    // lower. The widest ring ends exactly at the widget's borders.
    const QRectF card = QRectF(rect()).adjusted(kSpread, kSpread - kDrop, -kSpread, -kSpread - kDrop).translated(0, kDrop);
    // Rings laid over each other: darkest next to the card, fading out over kSpread pixels.
    for (int r = kSpread; r >= 1; --r) p.drawRoundedRect(card.adjusted(-r, -r, r, r), 4 + r, 4 + r);
  }
};

}  // namespace

// The layer is the parent widget and its coordinates are the ones used for placing; without a
// layer, place() does nothing. The bindings are made before the cached docking is applied and
// before the first rebuild(), and the asynchronous start-up is posted last.
RemoteToolbar::RemoteToolbar(cv::WindowContext &ctx, QString id, std::shared_ptr<FFI> ffi, ToolbarState &state,
                             Hooks hooks, QWidget *layer)
    : QWidget(layer), ctx_(ctx), id_(std::move(id)), ffi_(std::move(ffi)), state_(state), hooks_(std::move(hooks)),
      layer_(layer), debouncerHide_(std::chrono::seconds(5), [this](const int &) { debouncerHideProc(); }, 0) {
  setObjectName(QStringLiteral("cvRemoteToolbar"));
  preview_ = new ToolbarDropPreview(layer);
  shadow_ = new ToolbarCardShadow(layer);
  // eventFilter() needs the layer's resizes, to place the toolbar again, and its new children, to
  // keep the floating panels on top.
  if (layer) layer->installEventFilter(this);

  ToolbarDocking::Env env;
  // The docking object is a child, deleted by the QWidget destructor after the toolbar's own
  // members, ffi_ among them, are gone. Its callbacks therefore hold weak references and answer
  // false or an empty size once their target no longer exists.
  std::weak_ptr<FFI> weak = ffi_;
  env.peerInfoSet = [weak] {
    auto f = weak.lock();
    return f && f->ffiModel() && f->ffiModel()->peerInfo() && f->ffiModel()->peerInfo()->isSet();
  };
  QPointer<QWidget> l(layer);
  env.windowSize = [l] { return l ? QSizeF(l->size()) : QSizeF(); };
  docking_ = new ToolbarDocking(ctx, ffi_ ? ffi_->sessionId : QUuid(), std::move(env), this);
  docking_->loadDragBounds();

  // The edge, the collapse and the visibility decide which widgets there are and which way they
  // run, so they need a rebuild. The fraction just slides the toolbar along its edge, for which
  // placing is enough.
  const auto relayout = [this](auto &&) { rebuild(); };
  const auto replace = [this](auto &&) { place(); };
  state_.initialized.bind(this, relayout);
  state_.hide.bind(this, relayout);
  state_.collapse.bind(this, relayout);
  docking_->dockingReady.bind(this, relayout);
  docking_->dockEdge.bind(this, relayout);
  docking_->dockFraction.bind(this, replace);
  // place() returns at once while dragging is true, so a new edge or fraction that arrives during
  // the drag moves nothing. The end of the drag has to bring the toolbar to its docked position.
  docking_->dragging.bind(this, [this](const bool &) {
    placePreview();
    if (!docking_->dragging()) place();
  });
  docking_->previewEdge.bind(this, [this](auto &&) { placePreview(); });
  docking_->previewFraction.bind(this, [this](auto &&) { placePreview(); });

  // Items that follow the peer: the display count, the privacy mode and the peer information.
  if (auto privacy = findPeerState<PrivacyModeState>(ctx_, id_))
    privacy->bind(this, [this](const QString &) { rebuildItemsIfChanged(); });
  if (ffi_ && ffi_->ffiModel()) {
    FfiModel *model = ffi_->ffiModel();
    // Binds to the current peer information and remembers it, so that a second call for the same
    // object adds no further bindings. The bare model pointer is good here: the lambda runs from
    // this constructor and from the model's own signal.
    const auto watchInfo = [this, model] {
      PeerInfo *info = model->peerInfo();
      if (!info || info == watchedPeerInfo_.data()) return;
      watchedPeerInfo_ = info;
      info->displaysCount.bind(this, [this](const int &) { rebuildItemsIfChanged(); });
      info->isSet.bind(this, [this](const bool &set) {
        rebuildItemsIfChanged();
        // The first synchronisation may have waited for the peer.
        if (set) spawnLogged(docking_->syncDockingOptions(false), QStringLiteral("Toolbar docking synchronisation"));
      });
    };
    watchInfo();
    // A replaced object carries none of the bindings made on the old one, and its values may
    // already call for other items.
    connect(model, &FfiModel::peerInfoReplaced, this, [this, watchInfo] {
      watchInfo();
      rebuildItemsIfChanged();
    });
  }

  // The cached docking comes before the first rebuild(), which needs dockingReady and the edge.
  // The result is handed on to startUp() as the force argument of the synchronisation.
  const bool force = docking_->applyCachedDocking();
  if (hooks_.registerImageHoverListener) {
    QPointer<RemoteToolbar> self(this);
    // Entering the image sets off the collapse delay; leaving it just clears the flag.
    // debouncerHideProc() reads that flag when the delay ends, so a pointer that has left by then
    // keeps the toolbar open.
    hooks_.registerImageHoverListener(this, [self](bool inside) {
      if (!self) return;
      if (inside) self->triggerAutoHide();
      self->pointerOverImage_ = inside;
    });
  }
  rebuild();
  QPointer<RemoteToolbar> self(this);
  QTimer::singleShot(0, this, [self, force] {
    if (self) spawnLogged(self->startUp(force), QStringLiteral("Toolbar start-up"));
  });
}

// The hover listener was registered with this pointer as its key and is withdrawn with the same
// one. If the layer has already deleted the preview or the shadow, their guarded pointers are null
// and the deletes do nothing.
RemoteToolbar::~RemoteToolbar() {
  if (hooks_.unregisterImageHoverListener) hooks_.unregisterImageHoverListener(this);
  if (layer_) layer_->removeEventFilter(this);
  delete preview_.data();  // a sibling: it goes with the toolbar
  delete shadow_.data();
}

// The toolbar can be destroyed while the coroutine is suspended, so self, kept in the coroutine's
// frame, is tested before a member is touched again. A failed synchronisation is logged and the
// state is still initialised, since shown() stays false until state_.initialized is set.
QCoro::Task<> RemoteToolbar::startUp(bool force) {
  QPointer<RemoteToolbar> self(this);
  try {
    co_await docking_->syncDockingOptions(force);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Toolbar docking synchronisation failed: ") + QString::fromUtf8(e.what()));
  }
  if (!self || !self->ffi_) co_return;
  spawnLogged(self->state_.init(self->ffi_->sessionId), QStringLiteral("Toolbar state init"));
}

QUuid RemoteToolbar::sessionId() const { return ffi_ ? ffi_->sessionId : QUuid(); }

// With an unchanged edge, collapse and item list, rebuild() would keep the old handle. Clearing
// builtEdge_ makes that comparison fail. Nothing is done during a drag, because the press point
// and grab offset live in the handle that would be replaced.
void RemoteToolbar::refreshHandle() {
  if (docking_->dragging()) return;
  builtEdge_.reset();
  rebuild();
}

// Collapsing is not hiding: a collapsed toolbar still counts as shown, with its handle alone. Both
// rebuild() and place() depend on this test.
bool RemoteToolbar::shown() const {
  return !withheld_ && state_.initialized() && docking_->dockingReady() && !state_.hide();
}

// The hold is kept apart from state_.hide, so lifting it brings the toolbar back only if the other
// conditions of shown() are met.
void RemoteToolbar::setWithheld(bool on) {
  if (withheld_ == on) return;
  withheld_ = on;
  rebuild();
}

// The value is a mere counter, raised so that the debouncer gets a different value; the callback
// ignores it.
void RemoteToolbar::triggerAutoHide() { debouncerHide_.setValue(debouncerHide_.value() + 1); }

// The conditions are read when the delay ends, not when it started. If one of them prevents the
// collapse, nothing is scheduled here: the next attempt needs another triggerAutoHide(), from the
// pointer entering the image or from a rebuild of the expanded toolbar.
void RemoteToolbar::debouncerHideProc() {
  if (state_.pin()) return;
  if (!state_.collapse() && pointerOverImage_ && !docking_->dragging()) state_.collapse.set(true);
}

void RemoteToolbar::setFullscreen(bool on) { StateGlobal::instance(ctx_).setFullscreen(on); }

void RemoteToolbar::minimize() {
  if (auto f = cv::MultiWindow::of(ctx_)) {
    // A negative id in the window state counts as unset and falls back to the context's id, while
    // 0 is a valid id and is kept.
    const int windowId = StateGlobal::instance(ctx_).windowId >= 0 ? StateGlobal::instance(ctx_).windowId : ctx_.windowId();
    try {
      f->minimize(windowId);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to minimize the window: ") + QString::fromUtf8(e.what()));
    }
  }
}

// Collects what toolbarItems() needs to choose the items. It serves both the build and the test
// for a change, so the two cannot disagree about the inputs. Whatever is absent, such as the peer
// information before it arrives, stays at its default.
ToolbarItemsInput RemoteToolbar::itemsInput() const {
  ToolbarItemsInput in;
  if (ffi_) in.connType = ffi_->connType;
  if (ffi_ && ffi_->ffiModel() && ffi_->ffiModel()->peerInfo()) {
    const PeerInfo *info = ffi_->ffiModel()->peerInfo();
    in.platform = info->platform;
    in.version = info->version;
    in.displaysCount = info->displaysCount();
  }
  if (auto privacy = findPeerState<PrivacyModeState>(ctx_, id_)) in.privacyImpl = privacy->value();
  // An option that cannot be read leaves the default in place, so the rest of the toolbar can
  // still be built.
  try {
    in.allowMainToolbarSwitch = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("allow-monitor-switch-main-toolbar"));
  } catch (const std::exception &) {
  }
  return in;
}

// Null has two meanings: the item is not placed, or it is placed but its builder gave no widget.
QWidget *RemoteToolbar::itemView(ToolbarItem item) const {
  for (const auto &[kind, view] : itemViews_)
    if (kind == item) return view.data();
  return nullptr;
}

QWidget *RemoteToolbar::buildItem(ToolbarItem item) {
  ToolbarSlotContext slot{ctx_, id_, ffi_, docking_->dockEdge(), [this](bool on) { setFullscreen(on); }, &state_};
  switch (item) {
    case ToolbarItem::pin: return ToolbarMenus::pinMenu(ctx_, state_);
    case ToolbarItem::mainMonitorSwitch: return ToolbarSlots::mainMonitorSwitchButton(slot);
    case ToolbarItem::mobileActions: return ToolbarMenus::mobileActionMenu(ctx_, ffi_);
    case ToolbarItem::monitor: return ToolbarSlots::monitorMenu(slot);
    case ToolbarItem::control: return ToolbarSlots::controlMenu(slot);
    case ToolbarItem::display: return ToolbarSlots::displayMenu(slot);
    case ToolbarItem::keyboard: return ToolbarSlots::keyboardMenu(slot);
    case ToolbarItem::chat: return ToolbarMenus::chatMenu(ctx_, id_, ffi_);
    case ToolbarItem::voiceCall: return ToolbarMenus::voiceCallMenu(ctx_, ffi_);
    case ToolbarItem::record: return ToolbarMenus::recordMenu(ctx_, ffi_);
    case ToolbarItem::close: return ToolbarMenus::closeMenu(ctx_, id_, ffi_, hooks_.closeCancelled);
  }
  // Reached for a value outside the enumerators. rebuild() accepts null and leaves such an item
  // out of the layout.
  return nullptr;
}

// placed_ is the list the last build used. Notifications that do not alter the list leave the
// existing widgets, and a menu opened from them, alone.
void RemoteToolbar::rebuildItemsIfChanged() {
  if (toolbarItems(itemsInput()) != placed_) rebuild();
}

// Brings the widgets in line with the current state. When the toolbar is not to be shown it is
// hidden but its views are kept, so showing it again with the same edge, collapse and items reuses
// them.
void RemoteToolbar::rebuild() {
  if (!shown()) {
    hide();
    if (preview_) preview_->hide();
    return;
  }
  const ToolbarEdge edge = docking_->dockEdge();
  const bool collapsed = state_.collapse();
  const std::vector<ToolbarItem> items = toolbarItems(itemsInput());
  // layout() is null before the first build. An empty builtEdge_, as refreshHandle() leaves it,
  // equals no edge and so forces a build.
  const bool same = builtEdge_ == edge && builtCollapse_ == collapsed && items == placed_ && layout();
  if (!same) {
    // Drop the old views (a drag in progress keeps the handle, which holds the pointer grab).
    if (QLayout *old = layout()) {
      // This can run from a click on one of these very widgets: the collapse button leads here
      // through state_.collapse. They are therefore deleted later, from the event loop, and not
      // under their own signal handler.
      while (QLayoutItem *it = old->takeAt(0)) {
        if (QWidget *w = it->widget()) w->deleteLater();
        delete it;
      }
      // A widget can have just one layout, so the old one must be gone before the new one is
      // constructed on the toolbar.
      delete old;
    }
    // The old widgets live on until the event loop deletes them, so these members are cleared by
    // hand. fitItems(), placeShadow() and eventFilter() take a null member to mean that there is
    // no card, which is also how a collapsed toolbar stays.
    itemViews_.clear();
    card_ = nullptr;
    itemsLayout_ = nullptr;
    scroll_ = nullptr;
    row_ = nullptr;
    const bool horizontal = isHorizontalEdge(edge);
    // The outer layout runs across the edge and the items along it: docked at the top, the card
    // and the handle are stacked vertically while the items go from left to right.
    auto *outer = new QBoxLayout(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (!collapsed) {
      card_ = new ToolbarCard;
      card_->installEventFilter(this);
      // The items scroll along the edge when the window is too small for them.
      auto *cardLay = new QVBoxLayout(card_);
      cardLay->setContentsMargins(1, 1, 1, 1);
      scroll_ = new QScrollArea;
      scroll_->setObjectName(QStringLiteral("cvToolbarScroll"));
      scroll_->setFrameShape(QFrame::NoFrame);
      scroll_->setFocusPolicy(Qt::NoFocus);
      // Without bars no room is set aside for them, so fitItems() can give the area exactly the
      // size of its row.
      scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setWidgetResizable(true);
      // The card paints the background; the page under the toolbar paints black.
      QPalette clear = scroll_->palette();
      for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) clear.setColor(role, Qt::transparent);
      scroll_->setPalette(clear);
      scroll_->viewport()->setAutoFillBackground(false);
      scroll_->setAutoFillBackground(false);
      row_ = new QWidget;
      row_->setAutoFillBackground(false);
      // fitItems() holds the scroll area at a fixed size, which does not follow an item that grows
      // or shrinks. The row's layout requests are watched instead and lead to a new measurement.
      row_->installEventFilter(this);
      itemsLayout_ = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, row_);
      itemsLayout_->setContentsMargins(horizontal ? 4 : 1, horizontal ? 1 : 4, horizontal ? 4 : 1, horizontal ? 1 : 4);
      itemsLayout_->setSpacing(0);
      for (ToolbarItem item : items) {
        QWidget *view = buildItem(item);
        // Recorded even when null, so itemViews_ matches the item list entry for entry.
        itemViews_.emplace_back(item, view);
        if (!view) continue;
        // Buttons open their menus towards the window's inside.
        if (auto *sub = qobject_cast<IconSubmenuButton *>(view))
          sub->side = edge == ToolbarEdge::top      ? IconSubmenuButton::Side::below
                      : edge == ToolbarEdge::bottom ? IconSubmenuButton::Side::above
                      : edge == ToolbarEdge::left   ? IconSubmenuButton::Side::right
                                                    : IconSubmenuButton::Side::left;
        itemsLayout_->addWidget(view, 0, Qt::AlignCenter);
      }
      scroll_->setWidget(row_);
      cardLay->addWidget(scroll_);
    }
    handle_ = new ToolbarHandle(*this, edge, collapsed);
    // The handle sits on the side facing the window's inside. At the top the vertical layout takes
    // the card and then the handle below it; at the bottom the handle comes first, above the card.
    const bool handleFirst = edge == ToolbarEdge::bottom || edge == ToolbarEdge::right;
    if (handleFirst) outer->addWidget(handle_, 0, Qt::AlignCenter);
    if (card_) outer->addWidget(card_, 0, Qt::AlignCenter);
    if (!handleFirst) outer->addWidget(handle_, 0, Qt::AlignCenter);
    // Views added to a shown toolbar show only when told; the size below must count them now.
    if (card_) card_->show();
    handle_->show();
    placed_ = items;
    builtEdge_ = edge;
    builtCollapse_ = collapsed;
  }
  // Needed even when nothing was rebuilt: place() ignores resizes of the layer while the toolbar
  // is not shown, so its position may be out of date when it returns.
  show();
  raiseUnderPanels();
  place();
  // The handle built while expanded and not dragged restarts the automatic collapse.
  if (!collapsed && !docking_->dragging()) triggerAutoHide();
  // The size hint may still change once the new views have been laid out, so it is read again in
  // the next turn of the event loop.
  QPointer<RemoteToolbar> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->measure();
  });
}

void RemoteToolbar::raiseUnderPanels() {
  raise();
  // The floating panels (the chat window, the mobile actions) are opened from the toolbar and
  // dragged by their title bars: they stay above it, or it would hide their bars.
  if (!layer_) return;
  for (QObject *child : layer_->children())
    if (auto *panel = qobject_cast<Draggable *>(child); panel && panel->isVisible()) panel->raise();
}

// Reports the size hint as it is, before place() limits it to the layer. An empty hint is not
// passed on, and a drag is not disturbed.
void RemoteToolbar::measure() {
  if (!shown() || docking_->dragging()) return;
  const QSize s = sizeHint();
  if (!s.isEmpty()) docking_->setMeasuredSize(QSizeF(s));
  place();
}

void RemoteToolbar::fitItems() {
  if (!scroll_ || !row_ || !layer_) return;
  const QSize rowHint = row_->sizeHint();
  const bool horizontal = isHorizontalEdge(docking_->dockEdge());
  // The 2 pixels are the card's margins of 1 on either side. In a layer 800 wide, a row that wants
  // 1000 gets 798 and scrolls; in one 30 wide the minimum of 40 applies, and place() then cuts the
  // whole toolbar down to the layer.
  const int room = std::max(40, (horizontal ? layer_->width() : layer_->height()) - 2);
  const QSize fitted = horizontal ? QSize(std::min(rowHint.width(), room), rowHint.height())
                                  : QSize(rowHint.width(), std::min(rowHint.height(), room));
  // Setting a fixed size brings a layout request, which comes back here through measure() and
  // place(). The comparison ends that round as soon as the size fits.
  if (scroll_->size() != fitted || scroll_->minimumSize() != fitted) scroll_->setFixedSize(fitted);
}

void RemoteToolbar::place() {
  if (!layer_ || !shown() || docking_->dragging()) return;
  fitItems();
  // The offset below is worked out from this limited size, so a toolbar whose hint exceeds the
  // layer is still placed by the size it really has.
  const QSize s = sizeHint().boundedTo(layer_->size());
  resize(s);
  const QPointF at = toolbarOffsetForEdge(docking_->dockEdge(), QSizeF(layer_->size()), QSizeF(s), docking_->dockFraction());
  move(at.toPoint());
}

void RemoteToolbar::placePreview() {
  if (!layer_ || !preview_) return;
  const auto edge = docking_->previewEdge();
  const auto fraction = docking_->previewFraction();
  // The edge and the fraction are both optional, and the box appears only when both are set during
  // a drag.
  if (!docking_->dragging() || !edge || !fraction) {
    preview_->hide();
    return;
  }
  // The size is taken for the previewed edge, which need not be the edge the toolbar is docked to
  // now.
  const QSizeF size = toolbarSizeForEdge(*edge, docking_->toolbarSize());
  const QPointF at = toolbarOffsetForEdge(*edge, QSizeF(layer_->size()), size, *fraction);
  preview_->setGeometry(QRectF(at, size).toRect());
  preview_->show();
  preview_->stackUnder(this);
}

// The card's position in the layer depends on the toolbar's place and on the card's place within
// it, so this is called for moves of either. A collapsed toolbar has no card and hence no shadow.
void RemoteToolbar::placeShadow() {
  if (!shadow_) return;
  if (!layer_ || !card_ || !isVisible() || !card_->isVisible()) {
    shadow_->hide();
    return;
  }
  const int spread = ToolbarCardShadow::kSpread;
  const QRect card(card_->mapTo(layer_, QPoint(0, 0)), card_->size());
  shadow_->setGeometry(card.adjusted(-spread, -spread, spread, spread + ToolbarCardShadow::kDrop));
  shadow_->show();
  // The resulting ZOrderChange goes to the shadow, not to the toolbar, so event() does not call
  // this again.
  shadow_->stackUnder(this);
}

bool RemoteToolbar::event(QEvent *e) {
  // The base class goes first, so the work below sees the toolbar after its own handling of the
  // event.
  const bool handled = QWidget::event(e);
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange: placeShadow(); break;
    default: break;
  }
  // An item that shows or hides itself changes the toolbar's size: placed and measured again.
  if (e->type() == QEvent::LayoutRequest) measure();
  return handled;
}

bool RemoteToolbar::eventFilter(QObject *watched, QEvent *event) {
  if (watched == card_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeShadow();
  // A filter runs before the watched widget has handled the event. Posting the measurement lets
  // the row's layout take in the change first.
  if (watched == row_ && event->type() == QEvent::LayoutRequest) {
    QPointer<RemoteToolbar> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->measure();
    });
  }
  // A resize is acted on at once, as the layer already has its new size. ChildAdded can arrive
  // while the child is still being constructed, when a cast to Draggable would fail, so the
  // raising waits for the next turn.
  if (watched == layer_ && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
    if (event->type() == QEvent::Resize) place();
    else if (isVisible()) QTimer::singleShot(0, this, [self = QPointer<RemoteToolbar>(this)] {
      if (self && self->isVisible()) self->raiseUnderPanels();
    });
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Handle ----

namespace {
// A flat handle button: transparent, the accent at 15 % under the pointer.
class HandleButton : public QAbstractButton {
 public:
  // Despite its name, onPressed is tied to clicked(), so it runs when the button is released over
  // the widget, not on the press.
  HandleButton(const QString &svg, const QString &tooltip, std::function<void()> onPressed, QWidget *parent = nullptr)
      : QAbstractButton(parent), svg_(svg) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // Makes Qt repaint the button when the pointer enters or leaves, which paintEvent() relies on
    // for its underMouse() test.
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, std::move(onPressed));
  }
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QColor hover = ToolbarTheme::accent;
      hover.setAlphaF(0.15);
      p.fillRect(rect(), hover);
    }
    toolbarIcon(svg_, ToolbarTheme::foreground(this), 32).paint(&p, rect().adjusted(2, 2, -2, -2));
  }

 private:
  QString svg_;
};

// The arrow shows where the toolbar will go. At the top it points up, out of the window, while
// expanded, and down into it while collapsed. The left edge leaves the switch and is served by the
// last return.
QString arrowFor(ToolbarEdge edge, bool collapsed) {
  switch (edge) {
    case ToolbarEdge::top: return collapsed ? QStringLiteral("assets/arrow_down.svg") : QStringLiteral("assets/arrow_up.svg");
    case ToolbarEdge::right: return collapsed ? QStringLiteral("assets/arrow_left.svg") : QStringLiteral("assets/arrow_right.svg");
    case ToolbarEdge::bottom: return collapsed ? QStringLiteral("assets/arrow_up.svg") : QStringLiteral("assets/arrow_down.svg");
    case ToolbarEdge::left: break;
  }
  return collapsed ? QStringLiteral("assets/arrow_right.svg") : QStringLiteral("assets/arrow_left.svg");
}
}  // namespace

// A handle is built for one edge, one collapse state and one full-screen state and does not adapt
// afterwards; a change of any of them is met with a new handle.
ToolbarHandle::ToolbarHandle(RemoteToolbar &toolbar, ToolbarEdge edge, bool collapsed, QWidget *parent)
    : QWidget(parent), toolbar_(toolbar), edge_(edge) {
  setObjectName(QStringLiteral("cvToolbarHandle"));
  cv::WindowContext &ctx = toolbar.context();
  const bool horizontal = isHorizontalEdge(edge);
  auto *lay = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  lay->setContentsMargins(horizontal ? 4 : 0, horizontal ? 0 : 4, horizontal ? 4 : 0, horizontal ? 0 : 4);
  lay->setSpacing(2);
  // Only the thickness is fixed; the length follows from the buttons in the layout.
  if (horizontal) setFixedHeight(20);
  else setFixedWidth(20);

  auto *grip = new QWidget;
  grip->setObjectName(QStringLiteral("cvToolbarGrip"));
  grip->setFixedSize(20, 20);
  grip->setCursor(Qt::OpenHandCursor);
  // The grip is a plain widget without behaviour of its own: its mouse events are turned into a
  // drag by this handle's eventFilter().
  grip->installEventFilter(this);
  grip_ = grip;
  lay->addWidget(grip);

  if (collapsed) {
    ToolbarSlotContext slot{ctx, toolbar.peerId(), nullptr, edge, [&toolbar](bool on) { toolbar.setFullscreen(on); },
                            &toolbar.state()};
    // The switcher may be null, in which case the collapsed handle has just the grip and its
    // buttons.
    if (QWidget *switcher = ToolbarSlots::collapsedMonitorSwitcher(slot)) lay->addWidget(switcher);
  }
  const bool full = StateGlobal::instance(ctx).fullscreen();
  QPointer<RemoteToolbar> tb(&toolbar);
  fullscreen_ = new HandleButton(full ? QStringLiteral("assets/fullscreen_exit.svg") : QStringLiteral("assets/fullscreen.svg"),
                                 translate(ctx, full ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")),
                                 [tb, ctxp = &ctx] {
                                   // The state is read at the click and not taken from full, which
                                   // dates from the construction.
                                   if (tb) tb->setFullscreen(!StateGlobal::instance(*ctxp).fullscreen());
                                 });
  fullscreen_->setObjectName(QStringLiteral("cvToolbarFullscreen"));
  lay->addWidget(fullscreen_);
  if (full) {
    minimize_ = new HandleButton(QStringLiteral("assets/minimize.svg"), translate(ctx, QStringLiteral("Minimize")), [tb] {
      if (tb) tb->minimize();
    });
    minimize_->setObjectName(QStringLiteral("cvToolbarMinimize"));
    lay->addWidget(minimize_);
  }
  collapse_ = new HandleButton(arrowFor(edge, collapsed),
                               translate(ctx, collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")),
                               [tb] {
                                 if (tb) tb->state().switchCollapse(tb->sessionId());
                               });
  collapse_->setObjectName(QStringLiteral("cvToolbarCollapse"));
  lay->addWidget(collapse_);

  // Full screen changes the buttons: the toolbar builds a new handle.
  StateGlobal::instance(ctx).fullscreen.bind(this, [tb](const bool &) {
    // Posted because the refresh discards this handle, the object the running callback is bound
    // to; the notification finishes first.
    if (tb) QTimer::singleShot(0, tb, [tb] {
      if (tb) tb->refreshHandle();
    });
  });
}

// The docking object and the toolbar's position both use the layer's coordinates. Without a parent
// the toolbar would be a window, whose position is global already.
QPointF ToolbarHandle::layerPos(QPointF globalPos) const {
  QWidget *layer = toolbar_.parentWidget();
  return layer ? QPointF(layer->mapFromGlobal(globalPos)) : globalPos;
}

// Turns press, move and release on the grip into a drag. pressGlobal_ is set from the left press
// to the release, and dragStarted_ once the pointer has gone far enough. Events outside such a
// sequence go to the base class.
bool ToolbarHandle::eventFilter(QObject *watched, QEvent *event) {
  if (watched != grip_) return QWidget::eventFilter(watched, event);
  ToolbarDocking &docking = toolbar_.docking();
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto *e = static_cast<QMouseEvent *>(event);
      if (e->button() != Qt::LeftButton) break;
      pressGlobal_ = e->globalPosition();
      grabInToolbar_ = toolbar_.mapFromGlobal(e->globalPosition());
      dragStarted_ = false;
      docking.pointerDown(layerPos(e->globalPosition()));
      return true;
    }
    case QEvent::MouseMove: {
      auto *e = static_cast<QMouseEvent *>(event);
      if (!pressGlobal_) break;
      if (!dragStarted_) {
        // Until the threshold is reached the movement is swallowed. With a drag distance of 10, an
        // offset of (4, 5) adds up to 9 and does nothing, while (6, 4) adds up to 10 and starts
        // the drag.
        if ((e->globalPosition() - *pressGlobal_).manhattanLength() < QApplication::startDragDistance()) return true;
        dragStarted_ = true;
        grip_->setCursor(Qt::ClosedHandCursor);
        docking.dragStart(docking.appliedMultiEdge());
      }
      // With the grab at (60, 10) in the toolbar and the pointer at (300, 50) in the layer, the
      // toolbar moves to (240, 40). Without multi-edge docking its y stays as it was.
      const QPointF pos = layerPos(e->globalPosition());
      docking.dragUpdate(pos);
      // The toolbar follows the pointer where it was grabbed (only sideways without multi-edge docking).
      QPointF topLeft = pos - grabInToolbar_;
      if (!docking.appliedMultiEdge()) topLeft.setY(toolbar_.y());
      toolbar_.move(topLeft.toPoint());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!pressGlobal_) break;
      pressGlobal_.reset();
      grip_->setCursor(Qt::OpenHandCursor);
      // A press released before the threshold did not call dragStart(), so no dragEnd() is due.
      if (dragStarted_) {
        dragStarted_ = false;
        docking.dragEnd();
      }
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void ToolbarHandle::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Rounded on the two corners that face the window's inside.
  const double k = 5;
  const bool tl = edge_ == ToolbarEdge::bottom || edge_ == ToolbarEdge::right;
  const bool tr = edge_ == ToolbarEdge::bottom || edge_ == ToolbarEdge::left;
  const bool bl = edge_ == ToolbarEdge::top || edge_ == ToolbarEdge::right;
  const bool br = edge_ == ToolbarEdge::top || edge_ == ToolbarEdge::left;
  // The outline runs clockwise from the top left. A rounded side stops k short of the corner and
  // bends with the corner itself as control point: with r.left() at 0.5 and tl set, the path
  // starts at 5.5.
  path.moveTo(r.left() + (tl ? k : 0), r.top());
  path.lineTo(r.right() - (tr ? k : 0), r.top());
  if (tr) path.quadTo(r.topRight(), QPointF(r.right(), r.top() + k));
  path.lineTo(r.right(), r.bottom() - (br ? k : 0));
  if (br) path.quadTo(r.bottomRight(), QPointF(r.right() - k, r.bottom()));
  path.lineTo(r.left() + (bl ? k : 0), r.bottom());
  if (bl) path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - k));
  path.lineTo(r.left(), r.top() + (tl ? k : 0));
  if (tl) path.quadTo(r.topLeft(), QPointF(r.left() + k, r.top()));
  p.setPen(QPen(ToolbarTheme::borderColor(this), 1));
  p.setBrush(ToolbarTheme::menuBarBackground(this));
  p.drawPath(path);
  const QIcon grip = toolbarIcon(isHorizontalEdge(edge_) ? QStringLiteral("assets/drag_h.svg") : QStringLiteral("assets/drag_v.svg"),
                                 MyTheme::color(this).dragIndicator, 32);
  // The grip child paints nothing itself, so the icon drawn here, on the handle, shows through at
  // its place.
  grip.paint(&p, grip_->geometry());
}
