/*
 * Runs the peer panel: a header with a movable tab bar, search and tool buttons above a stack that
 * shows one tab's peers. The tab model holds the truth: clicks, keys and drags change it, its
 * signal queues one rebuild, and rebuild copies the state back into the bar, the stack, the
 * buttons and the selection bar. Sort, filter and card style live in the window's shared panel
 * state, which passes changes on to the views made so far. Views and panels are made on first use.
 * The header must exist before the content, and both before the first rebuild.
 */
#include "desktop/widgets/peer_tab_page.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/glyph_canvas.h"
#include "common/colors.h"
#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/widgets/confirm_dialogs.h"
#include "common/widgets/menu_entries.h"
#include "common/widgets/peer_card_delegate.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/refresh_widget.h"
#include "common/widgets/popup_menu.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/accessible_devices_panel.h"
#include "desktop/widgets/address_book_panel.h"
#include "desktop/widgets/tabbar_widget.h"
#include "log.h"
#include "multi_window.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/native_model.h"
#include "models/peer_connect.h"
#include "models/peer_panel_state.h"
#include "models/peer_view_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "window_context.h"

namespace {

// The number of a value becomes part of its icon's cache key.
enum class PanelGlyph {
  clock, star, compass, book, devices, search, cross, refresh, checkbox, grid, tile, list, sort, tag, trash,
  selectAll, addBook
};

// The panel's small line icons, drawn in one colour so that they follow the theme.
QIcon drawPanelGlyphIcon(PanelGlyph glyph, const QColor &color, int size) {
  // Coordinates are fractions of the edge length, so one drawing serves the 18 of the buttons and
  // the 14 of the small cross. The pen stays 1.6 wide at either size.
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  const double s = size;
  QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Ten corners from straight up in steps of 36 degrees, with odd ones drawn in to 0.45 of the
  // outer radius. At size 18 the tips lie 8.28 from the centre and the notches 3.73.
  auto star = [&](QPointF c, double outer) {
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
      const double r = i % 2 ? outer * 0.45 : outer;
      const double a = -M_PI / 2 + i * M_PI / 5;
      poly << c + QPointF(r * std::cos(a), r * std::sin(a));
    }
    return poly;
  };
  switch (glyph) {
    case PanelGlyph::clock:
      p.setBrush(color);
      p.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
      // The hands are cut out, so that they show on a light and a dark bar alike.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      // In clear mode only the pen's opacity counts: black erases the disc along the lines and
      // leaves no black behind.
      p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.25));
      p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.68, s * 0.6));
      break;
    case PanelGlyph::star:
      p.setBrush(color);
      p.drawPolygon(star(QPointF(s / 2, s * 0.54), s * 0.46));
      break;
    case PanelGlyph::compass:
      p.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
      // Set after the ring is drawn, so that the ring stays empty and only the needle is filled.
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(s * 0.66, s * 0.34), QPointF(s * 0.56, s * 0.56), QPointF(s * 0.34, s * 0.66),
                               QPointF(s * 0.44, s * 0.44)}));
      break;
    case PanelGlyph::book:
      p.drawRoundedRect(QRectF(s * 0.2, s * 0.1, s * 0.6, s * 0.8), 2, 2);
      p.drawEllipse(QPointF(s / 2, s * 0.4), s * 0.1, s * 0.1);
      p.drawLine(QPointF(s * 0.35, s * 0.68), QPointF(s * 0.65, s * 0.68));
      break;
    case PanelGlyph::devices:
      p.drawRoundedRect(QRectF(s * 0.1, s * 0.18, s * 0.62, s * 0.46), 1.5, 1.5);
      p.drawLine(QPointF(s * 0.25, s * 0.8), QPointF(s * 0.55, s * 0.8));
      p.drawRoundedRect(QRectF(s * 0.66, s * 0.4, s * 0.24, s * 0.44), 1.5, 1.5);
      break;
    case PanelGlyph::search:
      p.drawEllipse(QPointF(s * 0.43, s * 0.43), s * 0.26, s * 0.26);
      p.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.85, s * 0.85));
      break;
    case PanelGlyph::cross:
      p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
      p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
      break;
    case PanelGlyph::refresh: {
      // Qt counts arcs in sixteenths of a degree: this starts at 30 degrees and runs 300
      // anticlockwise, leaving a gap of 60 at the right. The arrowhead's tip lies where the arc
      // starts, at about 0.78 and 0.34 of the size.
      p.drawArc(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), 30 * 16, 300 * 16);
      p.setBrush(color);
      const QPointF tip(s * 0.78, s * 0.34);
      p.drawPolygon(QPolygonF({tip + QPointF(-0.18 * s, -0.04 * s), tip + QPointF(0.05 * s, -0.2 * s), tip}));
      break;
    }
    case PanelGlyph::checkbox:
      p.drawRoundedRect(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7), 2.5, 2.5);
      p.drawPolyline(QPolygonF({QPointF(s * 0.32, s * 0.5), QPointF(s * 0.45, s * 0.63), QPointF(s * 0.7, s * 0.36)}));
      break;
    case PanelGlyph::grid:
      for (double x : {0.14, 0.54})
        for (double y : {0.14, 0.54}) p.drawRoundedRect(QRectF(s * x, s * y, s * 0.32, s * 0.32), 1.5, 1.5);
      break;
    case PanelGlyph::tile:
      p.drawRoundedRect(QRectF(s * 0.12, s * 0.2, s * 0.76, s * 0.24), 1.5, 1.5);
      p.drawRoundedRect(QRectF(s * 0.12, s * 0.56, s * 0.76, s * 0.24), 1.5, 1.5);
      break;
    case PanelGlyph::list:
      for (double y : {0.25, 0.5, 0.75}) {
        // With a round cap a single point comes out as a dot as wide as the pen, which makes the
        // bullet.
        p.drawPoint(QPointF(s * 0.15, s * y));
        p.drawLine(QPointF(s * 0.32, s * y), QPointF(s * 0.88, s * y));
      }
      break;
    case PanelGlyph::sort:
      p.drawLine(QPointF(s * 0.15, s * 0.28), QPointF(s * 0.85, s * 0.28));
      p.drawLine(QPointF(s * 0.15, s * 0.5), QPointF(s * 0.65, s * 0.5));
      p.drawLine(QPointF(s * 0.15, s * 0.72), QPointF(s * 0.42, s * 0.72));
      break;
    case PanelGlyph::tag: {
      QPainterPath path;
      path.moveTo(s * 0.12, s * 0.12);
      path.lineTo(s * 0.52, s * 0.12);
      path.lineTo(s * 0.9, s * 0.5);
      path.lineTo(s * 0.5, s * 0.9);
      path.lineTo(s * 0.12, s * 0.52);
      path.closeSubpath();
      p.drawPath(path);
      p.drawEllipse(QPointF(s * 0.32, s * 0.32), s * 0.06, s * 0.06);
      break;
    }
    case PanelGlyph::trash:
      p.drawLine(QPointF(s * 0.15, s * 0.25), QPointF(s * 0.85, s * 0.25));
      p.drawLine(QPointF(s * 0.4, s * 0.12), QPointF(s * 0.6, s * 0.12));
      p.drawRoundedRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.62), 1.5, 1.5);
      p.drawLine(QPointF(s * 0.42, s * 0.4), QPointF(s * 0.42, s * 0.74));
      p.drawLine(QPointF(s * 0.58, s * 0.4), QPointF(s * 0.58, s * 0.74));
      break;
    case PanelGlyph::selectAll:
      p.drawRoundedRect(QRectF(s * 0.1, s * 0.1, s * 0.55, s * 0.55), 2, 2);
      p.drawRoundedRect(QRectF(s * 0.35, s * 0.35, s * 0.55, s * 0.55), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(s * 0.48, s * 0.62), QPointF(s * 0.58, s * 0.72), QPointF(s * 0.78, s * 0.5)}));
      break;
    case PanelGlyph::addBook:
      p.drawRoundedRect(QRectF(s * 0.15, s * 0.1, s * 0.55, s * 0.8), 2, 2);
      p.drawLine(QPointF(s * 0.78, s * 0.35), QPointF(s * 0.78, s * 0.65));
      p.drawLine(QPointF(s * 0.63, s * 0.5), QPointF(s * 0.93, s * 0.5));
      break;
  }
  return QIcon(canvas.take());
}

// Each icon drawn once per glyph, colour and size: the panel sets its icons anew whenever it is
// rebuilt, and every new icon left a scaled copy of its own in the toolkit's pixmap cache.
QIcon panelGlyphIcon(PanelGlyph glyph, const QColor &color, int size = 18) {
  // The key names all that the drawing depends on; anything left out would hand back another
  // icon's picture. The search glyph in opaque black at 18 gives "panel/5/4278190080/18".
  const QString key = QStringLiteral("panel/%1/%2/%3").arg(int(glyph)).arg(color.rgba()).arg(size);
  return iconMadeOnce(key, [&] { return drawPanelGlyphIcon(glyph, color, size); });
}

// Indexed by tab number, so the order must match that of lists_: recent, favourites, LAN, address
// book, group.
constexpr PanelGlyph kTabGlyphs[PeerTabModel::kTabCount] = {PanelGlyph::clock, PanelGlyph::star, PanelGlyph::compass,
                                                            PanelGlyph::book, PanelGlyph::devices};

QToolButton *panelHoverAction(QWidget *parent, const QString &tooltip, std::function<void()> onClick,
                              const QString &objectName) {
  auto *b = new QToolButton(parent);
  b->setObjectName(objectName);
  b->setAutoRaise(true);
  b->setIconSize(QSize(18, 18));
  b->setFixedSize(28, 28);
  // A click on a header button leaves the keyboard focus where it was, for instance in the search
  // field.
  b->setFocusPolicy(Qt::NoFocus);
  b->setToolTip(tooltip);
  // The button is also the context of the connection, so the handler goes away together with it.
  QObject::connect(b, &QToolButton::clicked, b, [onClick = std::move(onClick)] { onClick(); });
  return b;
}

QColor panelTitleColor(const QWidget *w) { return w->palette().color(QPalette::WindowText); }
QColor panelHintColor(const QWidget *w) {
  // The text colour at 55 percent opacity, so that hints grow paler on a light and on a dark theme
  // alike.
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(0.55f);
  return c;
}

// The menu entry that runs an action and closes the menu.
std::shared_ptr<MenuEntryButton> panelMenuButton(const QString &text, std::function<void()> action) {
  return textMenuEntry(text, std::move(action), QMargins(12, 0, 3, 0));
}

}  // namespace

// ---- Hooks' defaults ----

QCoro::Task<std::vector<std::shared_ptr<MenuEntryBase>>> PeerMenuProvider::entries(cv::WindowContext &ctx, Peer peer,
                                                                                   PeerTabIndex tab) {
  QPointer<cv::WindowContext> alive(&ctx);
  // The fallback when the page is given no menu provider: a single row that connects. It copies
  // the peer, as the menu outlives this call.
  co_return std::vector<std::shared_ptr<MenuEntryBase>>{
      panelMenuButton(translate(ctx, QStringLiteral("Connect")), [alive, peer, tab] {
        if (alive) spawnLogged(connectInPeerTab(*alive, peer, tab), QStringLiteral("connect from the peer card menu"));
      })};
}

void PeerActionDialogs::addPeersToAb(cv::WindowContext &ctx, QList<Peer>) {
  // The fallback ignores the peers and only tells the user; a page with real dialogs overrides it.
  showToast(ctx, translate(ctx, QStringLiteral("Not available")));
}

void PeerActionDialogs::editAbTag(cv::WindowContext &ctx, std::function<QCoro::Task<>(QStringList)>) {
  showToast(ctx, translate(ctx, QStringLiteral("Not available")));
}

// ---- The page ----

PeerTabPage::PeerTabPage(cv::WindowContext &ctx, PeerTabPageHooks hooks, QWidget *parent)
    : QWidget(parent), ctx_(ctx), hooks_(std::move(hooks)), state_(PeerPanelState::of(ctx)) {
  setObjectName(QStringLiteral("cvPeerTabPage"));
  // Missing hooks are replaced at once, so the rest of the page can call them without testing for
  // null.
  if (!hooks_.menus) hooks_.menus = std::make_shared<PeerMenuProvider>();
  if (!hooks_.dialogs) hooks_.dialogs = std::make_shared<PeerActionDialogs>();
  const auto global = ctx.registry().find<FFI>();
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Without the session object the page stays an empty column: header, content and tab model
  // remain null, which the methods that can still be called test for.
  if (!global) {
    cv::log(QStringLiteral("peer panel: no global session object"));
    return;
  }
  tabs_ = global->peerTabModel();
  ab_ = global->abModel();
  group_ = global->groupModel();
  user_ = global->userModel();
  // Read once. A fixed option greys out the switches of the visibility menu.
  visibilityFixed_ = isOptionFixed(ctx, QStringLiteral("peer-tab-visible"));
  // Must come before the header and the views are built, since they take their first search text,
  // sort and card style from this state.
  state_.loadLocalOptions();
  // A stored sort that is none of the four becomes "Remote ID" as soon as the panel shows.
  if (!PeerPanelState::sortTypes().contains(state_.sort.value())) {
    // Corrected before anything is bound to the value, so the views start with a valid sort. The
    // stored option is put right as well, or the next start would meet it again.
    state_.sort.set(PeerPanelState::sortTypes().first());
    forgetLogged(PlatformFFI::of(ctx).bind().setLocalUiOption(QStringLiteral("peer-sorting"), state_.sort.value()),
                 QStringLiteral("store peer-sorting"));
  }

  headerStack_ = new QStackedWidget(this);
  // One height for the header and the selection bar, so that the cards below do not jump when the
  // two are swapped.
  headerStack_->setFixedHeight(32);
  header_ = buildHeader(headerStack_);
  headerStack_->addWidget(header_);
  column->addWidget(headerStack_);
  // Comes after the header because a new view is put behind the tab bar in the focus order, which
  // needs the bar to exist.
  buildContent();
  column->addSpacing(12);
  column->addWidget(content_, 1);
  column->addSpacing(12);

  connect(tabs_, &PeerTabModel::changed, this, [this] {
    // Coalesced: a burst of notifications (a click selects and reports) rebuilds once.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      // Cleared before the rebuild, not after it: the rebuild may change the tab model itself, and
      // that change must be able to queue another pass.
      rebuildQueued_ = false;
      rebuild();
    });
  });
  state_.cardUiType.bind(this, [this](const PeerUiType &type) {
    for (PeersView *v : views_)
      if (v) v->setUiType(type);
    refreshIcons();
  });
  // Only the models made so far are told. One made later takes the text in force from makeView,
  // and the sort likewise.
  state_.searchText.bind(this, [this](const QString &text) {
    for (PeerViewModel *m : viewModels_)
      if (m) m->setSearchText(text);
  });
  state_.sort.bind(this, [this](const QString &sort) {
    for (PeerViewModel *m : viewModels_)
      if (m) m->setSort(sort);
  });
  state_.hideAbTagsPanel.bind(this, [this](const bool &) { refreshIcons(); });
  // Another book can change which buttons show, so the page is brought up to date at once, without
  // the queue.
  if (ab_) connect(ab_, &AbModel::booksChanged, this, [this] { rebuild(); });
  // Fills the tab bar and makes the view of the current tab, the first one to exist.
  rebuild();
}

PeerTabPage::~PeerTabPage() {
  // A view whose panel was never made has no parent to take it along.
  for (size_t i = 0; i < views_.size(); ++i)
    if (views_[i] && !pages_[i]) delete views_[i];
}

QWidget *PeerTabPage::pageAt(size_t index) {
  if (index >= pages_.size()) return nullptr;
  // Gives the page made earlier, or null when there is no content to put one into.
  if (pages_[index] || !content_) return pages_[index];
  // For the recent, favourite and LAN tabs this call already registers the view as the page. The
  // other two views come back without a page and are wrapped in their panel below. A tab without a
  // list yields null.
  PeersView *view = this->view(PeerTabIndex(index));
  if (!view || pages_[index]) return pages_[index];  // a plain view is its own page
  if (index == size_t(PeerTabIndex::ab)) pages_[index] = abPanel_ = new AddressBookPanel(ctx_, view, content_);
  else if (index == size_t(PeerTabIndex::group))
    pages_[index] = devicesPanel_ = new AccessibleDevicesPanel(ctx_, view, content_);
  // Only panels get this far; plain views were added to the stack by makeView.
  if (pages_[index]) content_->addWidget(pages_[index]);
  return pages_[index];
}

AddressBookPanel *PeerTabPage::addressBookPanel() {
  // Makes the panel if its tab has not been shown yet. The result is still null when there is no
  // address book model.
  pageAt(size_t(PeerTabIndex::ab));
  return abPanel_;
}

AccessibleDevicesPanel *PeerTabPage::accessibleDevicesPanel() {
  pageAt(size_t(PeerTabIndex::group));
  return devicesPanel_;
}

QString PeerTabPage::tr_(const QString &text) const { return translate(ctx_, text); }

QWidget *PeerTabPage::buildHeader(QWidget *parent) {
  auto *row = new QWidget(parent);
  row->setObjectName(QStringLiteral("cvPeerPanelHeader"));
  auto *layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tabBar_ = new QTabBar(row);
  tabBar_->setObjectName(QStringLiteral("cvPeerTabBar"));
  tabBar_->setMovable(true);
  tabBar_->setDrawBase(false);
  tabBar_->setExpanding(false);
  tabBar_->setUsesScrollButtons(false);
  tabBar_->setIconSize(QSize(18, 18));
  // Tab reaches the bar (a click leaves the focus where it was); Left and Right then select the
  // tab beside the current one as a click does (eventFilter), Home and End the first and last.
  tabBar_->setFocusPolicy(Qt::TabFocus);
  // The filter sees the bar's keys and mouse buttons before the bar does, which lets the page
  // decide what selects a tab.
  tabBar_->installEventFilter(this);
  // A tab is selected by a click: its release where it was pressed, with no drag in between (the
  // bar itself reacts at the press, which also starts a drag).
  connect(tabBar_, &QTabBar::tabMoved, this, [this](int from, int to) {
    // A move while a button is held means a drag, so the release that follows is not taken for a
    // click.
    if (pressedTab_ >= 0) tabDragged_ = true;
    // Changes made by syncTabBar come from the model and must not go back into it. For a real drag
    // from position 1 to 3 the call below passes 1 and 4, as the tab still counts; from 3 to 1 it
    // passes 3 and 1.
    if (syncingTabs_ || !tabs_) return;
    // The model takes the new position as a reorderable list reports it: counted before the
    // moved tab is taken out.
    tabs_->reorder(from, to > from ? to + 1 : to);
  });
  layout->addWidget(tabBar_);
  layout->addStretch(1);

  // Search: a magnifier that opens a field; closing clears the filter, collapsing keeps it.
  searchCollapsed_ = new QWidget(row);
  auto *collapsedRow = new QHBoxLayout(searchCollapsed_);
  collapsedRow->setContentsMargins(0, 0, 2, 0);
  searchButton_ = panelHoverAction(searchCollapsed_, tr_(QStringLiteral("Search")), [this] { setSearchExpanded(true); },
                                   QStringLiteral("cvPeerSearchButton"));
  collapsedRow->addWidget(searchButton_);
  layout->addWidget(searchCollapsed_);
  searchExpanded_ = new QFrame(row);
  searchExpanded_->setObjectName(QStringLiteral("cvPeerSearchBar"));
  searchExpanded_->setFixedWidth(140);
  auto *expandedRow = new QHBoxLayout(searchExpanded_);
  expandedRow->setContentsMargins(4, 0, 0, 0);
  expandedRow->setSpacing(2);
  searchField_ = new QLineEdit(searchExpanded_);
  searchField_->setObjectName(QStringLiteral("cvPeerSearchField"));
  searchField_->setFrame(false);
  searchField_->setPlaceholderText(tr_(QStringLiteral("Search ID")));
  // Filled before textChanged is connected, so showing the filter in force does not write it back.
  searchField_->setText(state_.searchText.value());
  searchField_->installEventFilter(this);
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString &text) { state_.searchText.set(text); });
  expandedRow->addWidget(searchField_, 1);
  searchClose_ = panelHoverAction(searchExpanded_, tr_(QStringLiteral("Close")), [this] {
    // Clearing reports the change only if the field held text. The explicit set covers a filter
    // that the field was not showing.
    searchField_->clear();
    state_.searchText.set(QString());
    setSearchExpanded(false);
  }, QStringLiteral("cvPeerSearchClose"));
  expandedRow->addWidget(searchClose_);
  layout->addWidget(searchExpanded_);
  layout->addSpacing(13);
  // Starts collapsed even when a filter is in force.
  searchExpanded_->hide();

  auto refresh = [this](PeerTabIndex tab) {
    return [this, tab] {
      // The buttons are shown and hidden by a queued rebuild, so a press may still come in just
      // after the tab changed; it is then ignored.
      if (!tabs_ || tabs_->currentTab() != int(tab)) return;
      // The button forces the pull of both the list of books and the current one, while a click on
      // the tab leaves the choice to the model.
      if (tab == PeerTabIndex::ab && ab_) spawnLogged(ab_->pullAb(ForcePullAb::listAndCurrent), QStringLiteral("pull ab"));
      if (tab == PeerTabIndex::group && group_) spawnLogged(group_->pull(true), QStringLiteral("pull group"));
    };
  };
  auto refreshButton = [this, row](std::function<void()> onPressed, const QString &name) {
    auto *b = new RefreshWidget(std::move(onPressed), row);
    b->setObjectName(name);
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(28, 28);
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(tr_(QStringLiteral("Refresh")));
    return b;
  };
  refreshAb_ = refreshButton(refresh(PeerTabIndex::ab), QStringLiteral("cvPeerRefreshAb"));
  refreshGroup_ = refreshButton(refresh(PeerTabIndex::group), QStringLiteral("cvPeerRefreshGroup"));
  // Each turns while its pull runs.
  if (group_) {
    group_->groupLoading->bind(refreshGroup_, [this](const bool &on) { refreshGroup_->setSpinning(on); });
    // Set once by hand as well, since a pull may already be running when the button is made.
    refreshGroup_->setSpinning(group_->groupLoading->value());
  }
  if (ab_) {
    // The loading flag belongs to a book, not to the model, so the arrow has to be tied to the new
    // book whenever the books or the current name change.
    connect(ab_, &AbModel::booksChanged, refreshAb_, [this] { watchAbLoading(); });
    ab_->currentName.bind(refreshAb_, [this](const QString &) { watchAbLoading(); });
  }
  watchAbLoading();
  selectButton_ = panelHoverAction(row, tr_(QStringLiteral("Select")), [this] {
    if (tabs_) tabs_->setMultiSelectionMode(true);
  }, QStringLiteral("cvPeerSelectButton"));
  viewButton_ = panelHoverAction(row, tr_(QStringLiteral("Change view")), [this] {
    openViewMenu(viewButton_->mapToGlobal(QPoint(0, viewButton_->height())));
  }, QStringLiteral("cvPeerViewButton"));
  sortButton_ = panelHoverAction(row, tr_(QStringLiteral("Sort by")), [this] {
    openSortMenu(sortButton_->mapToGlobal(QPoint(0, sortButton_->height())));
  }, QStringLiteral("cvPeerSortButton"));
  tagToggle_ = panelHoverAction(row, tr_(QStringLiteral("Toggle Tags")), [this] {
    spawnLogged(toggleTags(), QStringLiteral("toggle tags"));
  }, QStringLiteral("cvPeerTagToggle"));
  // The casts give the list one element type, as the refresh buttons are of a derived class. The
  // order is that of the buttons from left to right.
  for (QToolButton *b : {static_cast<QToolButton *>(refreshAb_), static_cast<QToolButton *>(refreshGroup_),
                         selectButton_, viewButton_, sortButton_, tagToggle_})
    layout->addWidget(b);
  refreshIcons();
  return row;
}

void PeerTabPage::watchAbLoading() {
  if (!ab_ || !refreshAb_) return;
  // The watch object owns the binding, so deleting it cuts the tie to the previous book, whose
  // pull could otherwise still turn the arrow. On the first call it is null, which delete accepts.
  delete abLoadingWatch_;
  abLoadingWatch_ = new QObject(refreshAb_);
  const auto book = ab_->current();
  book->abLoading.bind(abLoadingWatch_, [this](const bool &on) { refreshAb_->setSpinning(on); });
  // The new book may be in the middle of a pull, so its present state is applied too.
  refreshAb_->setSpinning(book->abLoading.value());
}

PeersView *PeerTabPage::view(PeerTabIndex tab) {
  const auto i = int(tab);
  // Also turns away numbers that do not name a tab, before they are used as an index.
  if (i < 0 || i >= PeerTabModel::kTabCount) return nullptr;
  // The view is made on the first request. Without a list, as for a missing book or group model,
  // it stays null and callers must cope with that.
  if (!views_[size_t(i)] && lists_[size_t(i)] && content_) makeView(i);
  return views_[size_t(i)];
}

PeersView *PeerTabPage::makeView(int i) {
  QPointer<cv::WindowContext> alive(&ctx_);
  const auto tab = PeerTabIndex(i);
  auto *model = new PeerViewModel(lists_[size_t(i)], tab, this);
  // The state's callbacks reach only models that existed when a value changed, so a new model is
  // given the current sort and filter here.
  model->setSort(state_.sort.value());
  model->setSearchText(state_.searchText.value());
  model->onShown = [this, i](const QList<Peer> &shown) {
    // Only a view on screen: with every tab hidden the current tab's list still changes unseen.
    if (tabs_ && tabs_->currentTab() == i && currentView() == views_[size_t(i)]) tabs_->setCurrentTabCachedPeers(shown);
  };
  model->onBadSort = [alive] {
    // Only the stored option is put right here. The callback holds the guarded context instead of
    // the page, as it needs nothing else.
    if (alive)
      forgetLogged(PlatformFFI::of(*alive).bind().setLocalUiOption(QStringLiteral("peer-sorting"),
                                                                   PeerPanelState::sortTypes().first()),
                   QStringLiteral("store peer-sorting"));
  };
  viewModels_[size_t(i)] = model;
  PeerCardLook look;
  look.tab = tab;
  // The delegate gets functions, not values, so that each painting sees the present card style,
  // selection and book without being told of changes.
  look.uiType = [this] { return state_.cardUiType.value(); };
  look.hideUsername = [this] { return state_.hideUsernameOnCard(); };
  look.multiSelection = [this] { return tabs_ && tabs_->multiSelectionMode(); };
  look.isSelected = [this](const QString &id) { return tabs_ && tabs_->isPeerSelected(id); };
  // An empty id means that there is no range to show: Shift is not held.
  look.shiftAnchor = [this] { return tabs_ && tabs_->isShiftPressed() ? tabs_->lastSelectedId() : QString(); };
  // The key marks a peer with a stored password, and only in a shared book while the address book
  // tab is the current one.
  look.showKeyMark = [this, tab](const Peer &peer) {
    return tab == PeerTabIndex::ab && tabs_ && tabs_->currentTab() == int(PeerTabIndex::ab) && ab_ &&
           !ab_->current()->isPersonal() && !peer.password.isEmpty();
  };
  // The book keeps a tag's colour as a plain number; it passes through 32 unsigned bits so that
  // the alpha survives. Without a book the colour is worked out from the tag's text.
  look.tagColor = [this](const QString &tag) {
    return ab_ ? QColor::fromRgba(QRgb(quint32(ab_->getCurrentAbTagColor(tag)))) : str2color(tag);
  };
  look.translate = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  auto *delegate = new PeerCardDelegate(std::move(look), this);
  delegates_[size_t(i)] = delegate;
  PeersView::Hooks viewHooks;
  // Holds the guarded context and not the page, because opening the session does not depend on the
  // panel.
  viewHooks.connect = [alive, tab](const Peer &peer) {
    if (alive) spawnLogged(connectInPeerTab(*alive, peer, tab), QStringLiteral("connect from a peer card"));
  };
  viewHooks.select = [this](const Peer &peer) {
    if (tabs_) tabs_->select(peer);
  };
  viewHooks.openMenu = [this, tab](const Peer &peer, QPoint at) { openCardMenu(peer, tab, at); };
  viewHooks.multiSelection = [this] { return tabs_ && tabs_->multiSelectionMode(); };
  viewHooks.queryOnlines = [alive](const QStringList &ids) {
    if (alive) forgetLogged(PlatformFFI::of(*alive).bind().queryOnlines(ids), QStringLiteral("query onlines"));
  };
  // The key is picked once, while the view is made, and translated anew at each call.
  viewHooks.emptyTip = [alive, key = PeersView::emptyTipKey(lists_[size_t(i)]->loadEvent())] {
    return alive ? translate(*alive, key) : key;
  };
  // The address book's and the devices' views live in panels, made when their tab first shows
  // (most starts never show them): until then such a view has no parent.
  const bool inPanel = tab == PeerTabIndex::ab || tab == PeerTabIndex::group;
  auto *view = new PeersView(model, delegate, std::move(viewHooks), inPanel ? nullptr : content_);
  // A change in the list repaints the cards. The viewport is the context, so the connection ends
  // with it.
  connect(lists_[size_t(i)], &Peers::changed, view->viewport(), [view] { view->viewport()->update(); });
  view->setObjectName(QStringLiteral("cvPeersView%1").arg(i));
  views_[size_t(i)] = view;
  // What the views made earlier were told: the server's period, an inactive window (the card style
  // the view reads from its delegate).
  view->poller().setUsingPublicServer(usingPublicServer_);
  if (windowBlurred_) view->poller().onWindowBlur();
  // A view meant for a panel is left without a page entry; pageAt sees that and builds the panel
  // around it.
  if (inPanel) return view;
  pages_[size_t(i)] = view;
  content_->addWidget(view);
  // Tab goes from the bar to the cards below it, also for a view made after the window's others.
  QWidget::setTabOrder(tabBar_, view);
  return view;
}

void PeerTabPage::buildContent() {
  content_ = new QStackedWidget(this);
  content_->setObjectName(QStringLiteral("cvPeerPanelContent"));
  blank_ = new QWidget(content_);
  blank_->setObjectName(QStringLiteral("cvPeerPanelBlank"));
  // This page shows when every tab is hidden. Its right click opens the visibility menu, which is
  // then the way to bring a tab back.
  blank_->installEventFilter(this);
  content_->addWidget(blank_);
  const auto global = ctx_.registry().find<FFI>();
  // In the order of the tab numbers, as views, models and pages are indexed alike. Null entries
  // mark tabs whose model does not exist.
  lists_ = {global->recentPeersModel(), global->favoritePeersModel(), global->lanPeersModel(),
            ab_ ? ab_->peersModel() : nullptr, group_ ? group_->peersModel() : nullptr};
  // Each tab's view is made when the tab first shows (or when asked for): most starts show one.
  // Off the public server the visible cards are asked for every 6 seconds instead of 20.
  auto askServer = [](QPointer<PeerTabPage> self, QPointer<cv::WindowContext> c) -> QCoro::Task<> {
    // The lambda captures nothing and gets guarded pointers as arguments. Captures would live in
    // the lambda object, which is gone before the core answers.
    if (!c) co_return;
    const bool publicServer = co_await PlatformFFI::of(*c).bind().mainIsUsingPublicServer();
    if (!self) co_return;
    // Kept for the views that are made after the answer has come.
    self->usingPublicServer_ = publicServer;
    for (PeersView *v : self->views_)
      if (v) v->poller().setUsingPublicServer(publicServer);
  };
  spawnLogged(askServer(this, QPointer<cv::WindowContext>(&ctx_)), QStringLiteral("is using public server"));
  if (auto facility = cv::MultiWindow::of(ctx_)) {
    QPointer<PeerTabPage> self(this);
    const int listener = facility->addEventListener(ctx_.windowId(), [self](cv::WindowEvent e) {
      if (!self) return;
      // The flag is remembered for views made while the window is inactive; makeView passes it on
      // to their poller.
      if (e == cv::WindowEvent::Focus || e == cv::WindowEvent::Restore) self->windowBlurred_ = false;
      if (e == cv::WindowEvent::Blur) self->windowBlurred_ = true;
      for (PeersView *v : self->views_) {
        if (!v) continue;
        if (e == cv::WindowEvent::Focus) v->poller().onWindowFocus();
        if (e == cv::WindowEvent::Restore) v->poller().onWindowRestore();
        if (e == cv::WindowEvent::Blur) v->poller().onWindowBlur();
      }
    });
    // The listener must be removed when the page goes, but the page should not keep the window
    // facility alive for that, hence the weak pointer.
    std::weak_ptr<cv::MultiWindow> weak = facility;
    connect(this, &QObject::destroyed, [weak, listener] {
      if (auto f = weak.lock()) f->removeEventListener(listener);
    });
  }
}

PeersView *PeerTabPage::currentView() const {
  if (!content_) return nullptr;
  // Finds the view behind the page on screen. For the address book and the group that page is a
  // panel, so the index leads from it to the view inside. On the blank page the result is null.
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i] && pages_[i] == content_->currentWidget()) return views_[i];
  return nullptr;
}

void PeerTabPage::refreshIcons() {
  if (!header_) return;
  // The toggle keeps its highlighted look while the tag panel is shown.
  tagToggle_->setCheckable(true);
  // Checked means shown, while the state says hidden, hence the negation.
  tagToggle_->setChecked(!state_.hideAbTagsPanel.value());
  // Drawn in the colours the page is shown in: a page built before it joins its window (in the
  // desktop's palette) draws them when first shown, not once more for every palette on the way.
  iconsStale_ = !isVisible();
  if (iconsStale_) return;
  const QColor title = panelTitleColor(this), hint = panelHintColor(this);
  searchButton_->setIcon(panelGlyphIcon(PanelGlyph::search, hint));
  searchClose_->setIcon(panelGlyphIcon(PanelGlyph::cross, hint, 14));
  refreshAb_->setArrow(panelGlyphIcon(PanelGlyph::refresh, title));
  refreshGroup_->setArrow(panelGlyphIcon(PanelGlyph::refresh, title));
  selectButton_->setIcon(panelGlyphIcon(PanelGlyph::checkbox, title));
  // Shows the present card style; any value that is neither grid nor tile counts as a list.
  const PanelGlyph view = state_.cardUiType.value() == PeerUiType::grid   ? PanelGlyph::grid
                          : state_.cardUiType.value() == PeerUiType::tile ? PanelGlyph::tile
                                                                          : PanelGlyph::list;
  viewButton_->setIcon(panelGlyphIcon(view, title));
  sortButton_->setIcon(panelGlyphIcon(PanelGlyph::sort, title));
  tagToggle_->setIcon(panelGlyphIcon(PanelGlyph::tag, title));
  if (tabBar_) {
    const TabbarTheme &theme = MyTheme::tabbar(this);
    // The current tab's underline in the colour of its icon. Named in the sheet: a palette role
    // there would be read from the palette the bar had when the sheet was set.
    const QColor underline = theme.selectedTextColor.isValid() ? theme.selectedTextColor : title;
    const QString sheet = QStringLiteral("QTabBar::tab { padding: 4px 8px; margin: 0 4px; border: none; "
                                         "background: transparent; }"
                                         "QTabBar::tab:selected { border-bottom: 2px solid %1; }")
                              .arg(cssRgba(underline));
    // Setting a sheet makes Qt style the bar again, so an unchanged one is not set a second time.
    if (tabBar_->styleSheet() != sheet) tabBar_->setStyleSheet(sheet);
    // The bar's position is not the tab number, since tabs can be moved and hidden; the number is
    // kept as the tab's data and picks the glyph.
    for (int i = 0; i < tabBar_->count(); ++i) {
      const bool current = tabs_ && tabBar_->tabData(i).toInt() == tabs_->currentTab();
      const QColor c = current ? theme.selectedTextColor : theme.unselectedTextColor;
      tabBar_->setTabIcon(i, panelGlyphIcon(kTabGlyphs[tabBar_->tabData(i).toInt()], c.isValid() ? c : title));
    }
  }
}

void PeerTabPage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Draws what refreshIcons put off while the page was hidden, now in the colours it is shown in.
  if (iconsStale_) refreshIcons();
}

void PeerTabPage::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The icons are pictures in fixed colours and do not follow a theme by themselves. On a hidden
  // page this only marks them as stale.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshIcons();
}

void PeerTabPage::syncTabBar() {
  const QList<int> visible = tabs_->visibleEnabledOrderedIndexs();
  QList<int> shown;
  // Reads back the tab numbers in the order the bar shows them, to compare with the order the
  // model wants.
  for (int i = 0; i < tabBar_->count(); ++i) shown << tabBar_->tabData(i).toInt();
  // Tells the tabMoved handler that the bar is being set from the model, so that nothing is
  // reported back as a drag by the user.
  syncingTabs_ = true;
  // The tabs are made again only when the set or the order differs, so a mere change of the
  // current tab leaves them in place.
  if (shown != visible) {
    while (tabBar_->count()) tabBar_->removeTab(0);
    for (int index : visible) {
      const int at = tabBar_->addTab(QString());
      tabBar_->setTabData(at, index);
      tabBar_->setTabToolTip(at, tr_(PeerTabModel::tabTextKey(index)));
    }
  }
  // Turns the tab number into a position: with the visible tabs 3, 0, 1 and the current tab 0 it
  // is 1. A hidden current tab gives -1, and the bar is left as it is until rebuild has chosen
  // another.
  const int position = int(visible.indexOf(tabs_->currentTab()));
  if (position >= 0) tabBar_->setCurrentIndex(position);
  syncingTabs_ = false;
  refreshIcons();
}

void PeerTabPage::rebuild() {
  // Nothing to do on a page that was built without the session object.
  if (!tabs_ || !header_) return;
  syncTabBar();
  const QList<int> visible = tabs_->visibleEnabledOrderedIndexs();
  const int current = tabs_->currentTab();
  // Remains the choice when no tab is visible.
  QWidget *shownContent = blank_;
  if (!visible.isEmpty()) {
    if (!visible.contains(current)) {
      cv::log(QStringLiteral("should not happen! currentTab not in visibleIndexs"));
      QPointer<PeerTabModel> tabs = tabs_;
      const int first = visible.first();
      // The model is corrected after this pass, since the change sets off a rebuild of its own.
      // Until then the first page stands in.
      QTimer::singleShot(0, this, [tabs, first] {
        if (tabs) tabs->setCurrentTab(first);
      });
      shownContent = pageAt(0);
    } else {
      shownContent = pageAt(size_t(current));
    }
  }
  // With every tab hidden no peer is shown, so none can be selected.
  if (shownContent == blank_ && !tabs_->currentTabCachedPeers().isEmpty()) tabs_->setCurrentTabCachedPeers({});
  // A tab without a page leaves the stack as it was. The block runs only when another page comes
  // up, so rebuilds caused by a selection do not ask the core again.
  if (shownContent && content_->currentWidget() != shownContent) {
    content_->setCurrentWidget(shownContent);
    // The newly shown view's peers are the ones a selection works on; the core's own lists are
    // asked for again each time their tab comes up.
    if (PeersView *view = currentView()) {
      const auto tab = view->peerModel()->tab();
      if (tabs_->currentTab() == int(tab)) tabs_->setCurrentTabCachedPeers(view->peerModel()->shown());
      auto &bridge = PlatformFFI::of(ctx_).bind();
      if (tab == PeerTabIndex::recent) forgetLogged(bridge.mainLoadRecentPeers(), QStringLiteral("load recent peers"));
      if (tab == PeerTabIndex::fav) forgetLogged(bridge.mainLoadFavPeers(), QStringLiteral("load favourite peers"));
      // The list the core already holds is asked for, and a new search of the network is started
      // with it.
      if (tab == PeerTabIndex::lan) {
        forgetLogged(bridge.mainLoadLanPeers(), QStringLiteral("load lan peers"));
        forgetLogged(bridge.mainDiscover(), QStringLiteral("discover"));
      }
    }
  }
  // Selection marks are read while painting, so a changed selection shows only after the views are
  // repainted.
  for (PeersView *v : views_)
    if (v) v->viewport()->update();

  refreshAb_->setVisible(current == int(PeerTabIndex::ab));
  refreshGroup_->setVisible(current == int(PeerTabIndex::group));
  // Without peers there is nothing to select, so the button that starts a multi-selection is left
  // out.
  selectButton_->setVisible(!tabs_->currentTabCachedPeers().isEmpty());
  // The recent tab offers no choice of sort.
  sortButton_->setVisible(current != int(PeerTabIndex::recent));
  tagToggle_->setVisible(current == int(PeerTabIndex::ab));
  if (tabs_->multiSelectionMode()) {
    // Made anew on each pass, because its buttons and its count depend on the tab and on the peers
    // selected at the moment.
    rebuildBar();
    headerStack_->setCurrentWidget(bar_);
  } else {
    if (headerStack_->currentWidget() != header_) {
      headerStack_->setCurrentWidget(header_);
      setSearchExpanded(false);  // the bar comes back collapsed; the filter stays in force
    }
    if (bar_) {
      headerStack_->removeWidget(bar_);
      // Out of the stack at once, but deleted only from the event loop, so that a handler still
      // running on one of its buttons can finish.
      bar_->deleteLater();
      bar_ = nullptr;
    }
  }
}

void PeerTabPage::setSearchExpanded(bool expanded) {
  // A field that hides with the focus would hand it on down the chain, to the ID field, which
  // then opens its suggestions: the magnifier the search closes into takes it instead.
  const bool hadFocus = !expanded && searchExpanded_->isAncestorOf(QApplication::focusWidget());
  // The order matters: the magnifier is shown, then takes the focus, and only then is the field
  // hidden. A hidden button could not take the focus, and a field hidden first would have passed
  // it on already.
  searchCollapsed_->setVisible(!expanded);
  if (hadFocus) searchButton_->setFocus(Qt::OtherFocusReason);
  searchExpanded_->setVisible(expanded);
  if (expanded) {
    // The filter may have changed or stayed in force while the field was closed, so the text is
    // taken from the state again. Selecting it lets typing replace it.
    searchField_->setText(state_.searchText.value());
    searchField_->setFocus();
    searchField_->selectAll();
  }
}

QCoro::Task<> PeerTabPage::handleTabSelection(int index, bool hint) {
  if (!tabs_ || index < 0 || index >= PeerTabModel::kTabCount) co_return;
  // Emptied before the switch, so that no selection can work on the peers of the tab being left. A
  // click on the current tab keeps them.
  if (index != tabs_->currentTab()) tabs_->setCurrentTabCachedPeers({});
  tabs_->setCurrentTab(index);
  // A hint comes from a click and passes no force, which leaves the decision to the model; without
  // a hint both the list and the current book are pulled.
  if (index == int(PeerTabIndex::ab) && ab_)
    spawnLogged(ab_->pullAb(hint ? std::optional<ForcePullAb>() : std::optional<ForcePullAb>(ForcePullAb::listAndCurrent)),
                QStringLiteral("pull ab"));
  // The same rule with a bool: the pull is forced only when this was not a hint.
  if (index == int(PeerTabIndex::group) && group_) spawnLogged(group_->pull(!hint), QStringLiteral("pull group"));
  co_return;
}

QCoro::Task<> PeerTabPage::onTabClicked(int index) {
  QPointer<PeerTabPage> self(this);
  // With a fixed option neither the tab nor the stored index changes. The bar has already marked
  // the pressed tab, so it is set back from the model.
  if (isOptionFixed(ctx_, QStringLiteral("peer-tab-index"))) {
    // The tab cannot be changed from the panel: undo the bar's own move.
    QTimer::singleShot(0, this, [self] {
      if (self) self->syncTabBar();
    });
    co_return;
  }
  co_await handleTabSelection(index, true);
  if (!self) co_return;
  // Stored only after the selection has gone through, so that the next start opens on this tab.
  co_await PlatformFFI::of(ctx_).bind().setLocalUiOption(QStringLiteral("peer-tab-index"), QString::number(index));
}

bool PeerTabPage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == tabBar_ && event->type() == QEvent::KeyPress) {
    // The bar's own keys would move its current tab without the panel's selection: the panel
    // selects, and the bar follows the model as after a click.
    const auto *key = static_cast<QKeyEvent *>(event);
    const int count = tabBar_->count();
    int target = -1;
    // A key held together with a modifier leaves the target at -1 and goes on to the bar.
    if (key->modifiers() == Qt::NoModifier && count > 0 && tabs_) {
      int at = 0;  // the panel's current tab, which the bar shows once the selection has gone through
      for (int i = 0; i < count; ++i)
        if (tabBar_->tabData(i).toInt() == tabs_->currentTab()) at = i;
      // Left and Right stop at the ends and do not wrap: with three tabs and the last one current,
      // Right gives min(2, 3) = 2.
      if (key->key() == Qt::Key_Left)
        target = std::max(0, at - 1);
      else if (key->key() == Qt::Key_Right)
        target = std::min(count - 1, at + 1);
      else if (key->key() == Qt::Key_Home)
        target = 0;
      else if (key->key() == Qt::Key_End)
        target = count - 1;
    }
    // Lets the bar handle the keys that are not used here.
    if (target < 0) return false;
    // At either end the target is the current tab; nothing is selected then, but the key is still
    // swallowed so that the bar does not act on it.
    if (tabBar_->tabData(target).toInt() != tabs_->currentTab())
      spawnLogged(onTabClicked(tabBar_->tabData(target).toInt()), QStringLiteral("peer tab key"));
    return true;
  }
  if ((watched == tabBar_ || watched == blank_) && event->type() == QEvent::MouseButtonPress) {
    auto *e = static_cast<QMouseEvent *>(event);
    if (e->button() == Qt::RightButton) {
      // Works on the bar and on the blank page, so the menu can be reached with all tabs hidden.
      openVisibilityMenu(e->globalPosition().toPoint());
      return true;
    }
    if (watched == tabBar_ && e->button() == Qt::LeftButton) {
      const int position = tabBar_->tabAt(e->position().toPoint());
      // Remembers the tab's number instead of its position, as a drag may move it before the
      // release. A press beside the tabs gives -1, and its release is ignored.
      pressedTab_ = position >= 0 ? tabBar_->tabData(position).toInt() : -1;
      tabDragged_ = false;
    }
  }
  if (watched == tabBar_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && pressedTab_ >= 0) {
    // Copied for the timer below, because the next press may overwrite the members before it runs.
    const int tab = pressedTab_;
    const bool dragged = tabDragged_;
    pressedTab_ = -1;
    tabDragged_ = false;
    QPointer<PeerTabPage> self(this);
    // After the bar has finished its own handling of the release (a drag's end included).
    QTimer::singleShot(0, this, [self, tab, dragged] {
      if (!self) return;
      if (dragged || self->syncingTabs_)
        self->syncTabBar();  // the bar marked the dragged tab current at its press: undo that
      else
        spawnLogged(self->onTabClicked(tab), QStringLiteral("peer tab click"));
    });
  }
  if (watched == searchField_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // Giving or taking the focus selects the whole text; the hint shows only without the focus.
    QTimer::singleShot(0, searchField_, [field = searchField_] { field->selectAll(); });
    searchField_->setPlaceholderText(event->type() == QEvent::FocusIn ? QString() : tr_(QStringLiteral("Search ID")));
  }
  return QWidget::eventFilter(watched, event);
}

void PeerTabPage::openVisibilityMenu(QPoint globalPos) {
  if (!tabs_) return;
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  QPointer<PeerTabModel> tabs = tabs_;
  // All the switches share this one flag; a fixed option turns it false and greys them out
  // together.
  auto enabled = std::make_shared<cv::Observable<bool>>(!visibilityFixed_);
  for (int index : tabs_->tabOrder()) {
    // A disabled tab is left out of the menu, whereas a hidden one stays in it so that it can be
    // shown again.
    if (!tabs_->tabEnabled()[size_t(index)]) continue;
    auto entry = std::make_shared<MenuEntrySwitchSync>();
    entry->text = tr_(PeerTabModel::tabTextKey(index));
    // Each switch holds its own copy of the visibility at the time the menu opens; the setter
    // carries a change to the model.
    entry->value = std::make_shared<cv::Observable<bool>>(tabs_->tabVisible()[size_t(index)]);
    entry->setter = [tabs, index](bool on) -> QCoro::Task<> {
      if (tabs) tabs->setTabVisible(index, on);
      // Nothing is awaited here; co_return makes the lambda the task that a setter has to return.
      co_return;
    };
    entry->enabled = enabled;
    // The menu stays open, so several tabs can be shown or hidden in one go.
    entry->dismissOnClicked = false;
    entry->padding = QMargins(12, 0, 12, 0);
    entries.push_back(entry);
  }
  MenuConfig config;
  config.height = 20;
  config.dividerHeight = 12;
  QPointer<PeerTabPage> self(this);
  showRightMenu(this, buildMenuItems(entries, this, config), globalPos);
}

namespace {
// The title row of the view and sort menus, whose choices are radio rows 36 high.
PopupMenuItem radioMenuHeading(const QString &text) {
  PopupMenuItem heading;
  heading.text = text;
  // Disabled so that the heading cannot be chosen like the rows below it.
  heading.enabled = false;
  heading.height = 36;
  return heading;
}
}  // namespace

void PeerTabPage::openViewMenu(QPoint globalPos) {
  std::vector<PopupMenuItem> items{radioMenuHeading(tr_(QStringLiteral("Change view")))};
  // A fixed card style leaves the menu readable but its rows disabled.
  const bool fixed = isOptionFixed(ctx_, QStringLiteral("peer-card-ui-type"));
  const std::pair<PeerUiType, const char *> kinds[] = {
      {PeerUiType::grid, "Big tiles"}, {PeerUiType::tile, "Small tiles"}, {PeerUiType::list, "List"}};
  QPointer<PeerTabPage> self(this);
  for (const auto &[type, label] : kinds) {
    PopupMenuItem item;
    const bool chosen = state_.cardUiType.value() == type;
    // The filled circle marks the style in force. The text is settled when the menu opens, which
    // is enough as a choice closes it.
    item.text = (chosen ? QStringLiteral("● ") : QStringLiteral("○ ")) + tr_(QString::fromUtf8(label));
    item.height = 36;
    item.enabled = !fixed;
    item.dismissOnClicked = true;  // choosing a layout closes the menu
    item.onTap = [self, t = type] {
      if (!self) return;
      // The views change at once through the state's callback, while the option is stored in the
      // background as the number of the style.
      self->state_.cardUiType.set(t);
      forgetLogged(PlatformFFI::of(self->ctx_).bind().setLocalUiOption(QStringLiteral("peer-card-ui-type"),
                                                                       QString::number(int(t))),
                   QStringLiteral("store peer-card-ui-type"));
    };
    items.push_back(item);
  }
  // The menu is placed against a rectangle in the window's coordinates, so the global point is
  // converted and given the size of 1 by 1.
  showMenu(this, std::move(items), QRect(window()->mapFromGlobal(globalPos), QSize(1, 1)), 8);
}

void PeerTabPage::openSortMenu(QPoint globalPos) {
  // Radio rows 36 high as in the view-type menu; choosing one leaves the menu open, showing the new
  // choice.
  std::vector<PopupMenuItem> items{radioMenuHeading(tr_(QStringLiteral("Sort by")))};
  QPointer<PeerTabPage> self(this);
  for (const QString &type : PeerPanelState::sortTypes()) {
    // Builds a row's text for a given sort, so the same code writes it now and again after each
    // choice.
    auto rowText = [type, text = tr_(type)](const QString &sort) -> QString {
      return (sort == type ? QStringLiteral("● ") : QStringLiteral("○ ")) + text;
    };
    auto *label = new QLabel(rowText(state_.sort.value()));
    label->setTextFormat(Qt::PlainText);
    // All rows listen to the sort: on a choice the old row loses its mark and the new one gains it
    // while the menu is open. Each binding is tied to its label and ends with it.
    state_.sort.bind(label, [label, rowText](const QString &sort) { label->setText(rowText(sort)); });
    PopupMenuItem item;
    item.child = label;
    item.height = 36;
    item.dismissOnClicked = false;
    item.onTap = [self, type] {
      if (!self) return;
      // Sets the state first, which re-sorts the views and updates the marks, and then stores the
      // option without waiting.
      self->state_.sort.set(type);
      forgetLogged(PlatformFFI::of(self->ctx_).bind().setLocalUiOption(QStringLiteral("peer-sorting"), type),
                   QStringLiteral("store peer-sorting"));
    };
    items.push_back(item);
  }
  showMenu(this, std::move(items), QRect(window()->mapFromGlobal(globalPos), QSize(1, 1)), 8);
}

void PeerTabPage::openCardMenu(const Peer &peer, PeerTabIndex tab, QPoint globalPos) {
  auto open = [](QPointer<PeerTabPage> self, std::shared_ptr<PeerMenuProvider> menus, Peer peer, PeerTabIndex tab,
                 QPoint globalPos) -> QCoro::Task<> {
    // The page exists up to this wait, and is tested right after it, as the provider may have to
    // ask the core first. The shared pointer keeps the provider itself alive in the meantime.
    auto entries = co_await menus->entries(self->ctx_, std::move(peer), tab);
    if (!self) co_return;
    MenuConfig config;
    config.height = 20;
    config.dividerHeight = 3;
    showMenu(self, buildMenuItems(entries, self, config), QRect(self->window()->mapFromGlobal(globalPos), QSize(1, 1)), 8);
  };
  spawnLogged(open(this, hooks_.menus, peer, tab, globalPos), QStringLiteral("peer card menu"));
}

QCoro::Task<> PeerTabPage::toggleTags() {
  QPointer<PeerTabPage> self(this);
  const bool hiddenNow = state_.hideAbTagsPanel.value();
  // The text for the state being switched to: "Y" when the tags are about to be hidden; when they
  // are about to be shown, "N" in a custom client and an empty text otherwise.
  const QString value = hiddenNow ? (isCustomClient(ctx_) ? QStringLiteral("N") : QString()) : QStringLiteral("Y");
  co_await PlatformFFI::of(ctx_).bind().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), value);
  if (!self) co_return;
  // The panel changes only after the option is stored, and to the opposite of what was read before
  // the wait.
  state_.hideAbTagsPanel.set(!hiddenNow);
}

// ---- Multi-selection bar ----

void PeerTabPage::rebuildBar() {
  if (bar_) {
    // The former bar makes room first, since rebuild calls this on every pass of a
    // multi-selection.
    headerStack_->removeWidget(bar_);
    bar_->deleteLater();
  }
  bar_ = new QWidget;
  bar_->setObjectName(QStringLiteral("cvPeerSelectionBar"));
  auto *row = new QHBoxLayout(bar_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const auto tab = PeerTabIndex(tabs_->currentTab());
  // The buttons below copy this list, so they act on the peers that were selected when the bar was
  // built; a changed selection builds a new bar.
  const QList<Peer> selected = tabs_->selectedPeers();
  const QColor title = panelTitleColor(this);
  const bool signedIn = user_ && user_->isLogin();
  QPointer<PeerTabPage> self(this);
  if (!selected.isEmpty()) {
    // Group peers cannot be deleted from here, in line with deleteSelection, which does nothing
    // for that tab.
    if (tab != PeerTabIndex::group) {
      auto *b = panelHoverAction(bar_, tr_(QStringLiteral("Delete")), [self, tab, selected] {
        if (!self) return;
        // Nothing is deleted at the click; the task starts when the dialog is confirmed, and it
        // tests the page again then.
        deleteConfirmDialog(
            self->ctx_, [self, tab, selected]() -> QCoro::Task<> {
              if (self) co_await self->deleteSelection(tab, selected);
            },
            translate(self->ctx_, QStringLiteral("Delete")));
      }, QStringLiteral("cvPeerBarDelete"));
      b->setIcon(panelGlyphIcon(PanelGlyph::trash, QColor(0xF4, 0x43, 0x36)));
      row->addWidget(b);
    }
    // Offered on the recent tab alone.
    if (tab == PeerTabIndex::recent) {
      auto *b = panelHoverAction(bar_, tr_(QStringLiteral("Add to Favorites")), [self, selected] {
        if (self) spawnLogged(self->addSelectionToFav(selected), QStringLiteral("add to favourites"));
      }, QStringLiteral("cvPeerBarFav"));
      b->setIcon(panelGlyphIcon(PanelGlyph::star, title));
      row->addWidget(b);
    }
    // The books the selection could be copied into. On the address book tab the current one does
    // not count, so a user with a single writable book sees no button there.
    QStringList writable = ab_ ? ab_->addressBooksCanWrite() : QStringList();
    if (tab == PeerTabIndex::ab && ab_) writable.removeAll(ab_->currentName.value());
    if (signedIn && !writable.isEmpty()) {
      auto *b = panelHoverAction(bar_, tr_(QStringLiteral("Add to address book")), [self, selected] {
        if (!self) return;
        self->hooks_.dialogs->addPeersToAb(self->ctx_, selected);
        // The selection mode ends as soon as the dialog is asked for, whatever is chosen in it;
        // the dialog has its own copy of the peers.
        if (self->tabs_) self->tabs_->setMultiSelectionMode(false);
      }, QStringLiteral("cvPeerBarAddToAb"));
      b->setIcon(panelGlyphIcon(PanelGlyph::addBook, title));
      row->addWidget(b);
    }
    // Needs a signed-in user and a current book that has tags to choose from.
    if (signedIn && tab == PeerTabIndex::ab && ab_ && !ab_->currentAbTags().isEmpty()) {
      auto *b = panelHoverAction(bar_, tr_(QStringLiteral("Edit Tag")), [self, selected] {
        if (self) spawnLogged(self->editSelectionTags(selected), QStringLiteral("edit tags"));
      }, QStringLiteral("cvPeerBarEditTag"));
      b->setIcon(panelGlyphIcon(PanelGlyph::tag, title));
      row->addWidget(b);
    }
  }
  row->addStretch(1);
  auto *count = new QLabel(QString::number(selected.size()) + QLatin1Char(' ') + tr_(QStringLiteral("Selected")), bar_);
  count->setObjectName(QStringLiteral("cvPeerBarCount"));
  count->setTextFormat(Qt::PlainText);
  row->addWidget(count);
  row->addSpacing(6);
  // Shown while something is left to add: with 2 of 5 peers selected it appears, with 5 of 5 it
  // does not.
  if (selected.size() < tabs_->currentTabCachedPeers().size()) {
    auto *b = panelHoverAction(bar_, tr_(QStringLiteral("Select All")), [self] {
      if (self && self->tabs_) self->tabs_->selectAll();
    }, QStringLiteral("cvPeerBarSelectAll"));
    b->setIcon(panelGlyphIcon(PanelGlyph::selectAll, title));
    row->addWidget(b);
  }
  auto *close = panelHoverAction(bar_, tr_(QStringLiteral("Close")), [self] {
    if (self && self->tabs_) self->tabs_->setMultiSelectionMode(false);
  }, QStringLiteral("cvPeerBarClose"));
  close->setIcon(panelGlyphIcon(PanelGlyph::cross, title));
  row->addWidget(close);
  // The bar was made without a parent; the stack takes it over here.
  headerStack_->addWidget(bar_);
}

QCoro::Task<> PeerTabPage::deleteSelection(PeerTabIndex tab, QList<Peer> peers) {
  QPointer<PeerTabPage> self(this);
  // Two guards, because the page may close while the core still works: the window is enough to
  // finish the job, and only the address book branch needs the page.
  QPointer<cv::WindowContext> alive(&ctx_);
  // A failure ends it here, before the later steps: the confirmation stays open and says what failed.
  auto &bridge = PlatformFFI::of(ctx_).bind();
  switch (tab) {
    case PeerTabIndex::recent:
      // One call for each peer, in turn. If the window goes away the rest is left, and if a call
      // throws, the peers before it are already removed.
      for (const Peer &p : peers) {
        co_await bridge.mainRemovePeer(p.id);
        if (!alive) co_return;
      }
      forgetLogged(PlatformFFI::of(*alive).bind().mainLoadRecentPeers(), QStringLiteral("load recent peers"));
      break;
    case PeerTabIndex::fav: {
      QStringList favs = co_await bridge.mainGetFav();
      if (!alive) co_return;
      // The ids are taken out of one copy of the list, which is then stored once for the whole
      // selection.
      for (const Peer &p : peers) favs.removeAll(p.id);
      co_await PlatformFFI::of(*alive).bind().mainStoreFav(favs);
      if (!alive) co_return;
      forgetLogged(PlatformFFI::of(*alive).bind().mainLoadFavPeers(), QStringLiteral("load favourite peers"));
      break;
    }
    case PeerTabIndex::lan:
      for (const Peer &p : peers) {
        co_await bridge.mainRemoveDiscovered(p.id);
        if (!alive) co_return;
      }
      forgetLogged(PlatformFFI::of(*alive).bind().mainLoadLanPeers(), QStringLiteral("load lan peers"));
      break;
    case PeerTabIndex::ab: {
      QStringList ids;
      for (const Peer &p : peers) ids << p.id;
      if (self && self->ab_) co_await self->ab_->deletePeers(ids);
      break;
    }
    case PeerTabIndex::group: co_return;
  }
  if (!alive) co_return;
  // Reached through the window's session object and not through the page, which may be gone by
  // now.
  if (const auto global = alive->registry().find<FFI>()) global->peerTabModel()->setMultiSelectionMode(false);
  // The address book branch shows no success toast here.
  if (tab != PeerTabIndex::ab) showToast(*alive, translate(*alive, QStringLiteral("Successful")));
}

QCoro::Task<> PeerTabPage::addSelectionToFav(QList<Peer> peers) {
  QPointer<cv::WindowContext> alive(&ctx_);
  // This task is started by a click with no dialog around it to show an error, so a failure is
  // caught here and shown as a red toast.
  try {
    QStringList favs = co_await PlatformFFI::of(ctx_).bind().mainGetFav();
    if (!alive) co_return;
    // Skips peers that are favourites already, so none is listed twice; the others are appended in
    // the order of the selection.
    for (const Peer &p : peers)
      if (!favs.contains(p.id)) favs << p.id;
    co_await PlatformFFI::of(*alive).bind().mainStoreFav(favs);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("add to favourites failed: ") + errorText(e));
    if (alive) showRedToast(*alive, translate(*alive, QStringLiteral("Failed")) + QStringLiteral(": ") + userErrorText(e));
    // Leaves the selection standing, so the user can try again.
    co_return;
  }
  if (!alive) co_return;
  if (const auto global = alive->registry().find<FFI>()) global->peerTabModel()->setMultiSelectionMode(false);
  showToast(*alive, translate(*alive, QStringLiteral("Successful")));
}

QCoro::Task<> PeerTabPage::editSelectionTags(QList<Peer> peers) {
  QPointer<PeerTabPage> self(this);
  QStringList ids;
  // The dialog's callback outlives this coroutine, so it gets its own list of ids.
  for (const Peer &p : peers) ids << p.id;
  // The dialog stays up while the book takes the change; "Successful" only when it did (the book
  // reports its own failure).
  hooks_.dialogs->editAbTag(ctx_, [self, ids](QStringList tags) -> QCoro::Task<> {
    if (!self || !self->ab_) co_return;
    const bool changed = co_await self->ab_->changeTagForPeers(ids, tags);
    if (!self) co_return;
    // The selection mode ends whether or not the book took the change; only the toast depends on
    // the result.
    if (self->tabs_) self->tabs_->setMultiSelectionMode(false);
    if (changed) showToast(self->ctx_, self->tr_(QStringLiteral("Successful")));
  });
  // Returns at once, without waiting for the dialog: the work happens in the callback above.
  co_return;
}
