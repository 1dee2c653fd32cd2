/*
 * Builds the address-book tab as a stack of three pages, sign-in, network error and book, and
 * fills the book page from the shared address-book model. Controls never edit the page directly: a
 * chosen book, a menu switch or a closed banner changes the model, and the model's observables
 * call back into the refresh methods, which read the current state again. The bindings to one book
 * hang on a watcher object that is replaced whenever the current book changes. The peer cards are
 * filtered by a snapshot of the selected tags, so each change of the selection must be followed by
 * a rebuild of the peer model.
 */
#include "desktop/widgets/address_book_panel.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

#include "common/glyph_canvas.h"
#include "common/launch_url.h"
#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/ab_add_dialogs.h"
#include "common/widgets/ab_tags_view.h"
#include "common/widgets/login.h"
#include "common/widgets/menu_entries.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/shared_views.h"
#include "desktop/main_window.h"
#include "models/ab_model.h"
#include "models/native_model.h"
#include "models/peer_panel_state.h"
#include "models/peer_view_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "window_context.h"

namespace {

constexpr int kAbSideColumnWidth = 200;
// Holds a row's book name as the model knows it, since the row's text is the translated name. The
// divider row holds an empty name, and that is how the selector's other methods recognise it.
constexpr int kAbBookNameRole = Qt::UserRole;
const QString kCurrentAbNameOption = QStringLiteral("current-ab-name");

// The side column's small line icons, drawn in the text colour so that they follow the theme.
QPixmap abPanelBadgePixmap(AbPermissionBadge::Icon icon, const QColor &color, int size = 16) {
  // All shapes are given as fractions of the size, so one drawing serves any size: at 16 pixels,
  // 0.5 is the centre at 8.
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  const double s = size;
  p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case AbPermissionBadge::Icon::personal: {
      // A cloud, crossed out: kept on this account only.
      QPainterPath cloud;
      cloud.moveTo(s * 0.28, s * 0.74);
      // A negative sweep runs clockwise, so the three arcs go from the lower left over the top to
      // the lower right, and closing the path draws the flat base.
      cloud.arcTo(QRectF(s * 0.08, s * 0.44, s * 0.3, s * 0.3), 270, -180);
      cloud.arcTo(QRectF(s * 0.26, s * 0.24, s * 0.4, s * 0.4), 160, -150);
      cloud.arcTo(QRectF(s * 0.6, s * 0.42, s * 0.32, s * 0.32), 90, -180);
      cloud.closeSubpath();
      p.drawPath(cloud);
      p.drawLine(QPointF(s * 0.12, s * 0.16), QPointF(s * 0.88, s * 0.9));
      break;
    }
    case AbPermissionBadge::Icon::readOnly: {
      QPainterPath eye;
      eye.moveTo(s * 0.08, s * 0.5);
      eye.quadTo(s * 0.5, s * 0.1, s * 0.92, s * 0.5);
      eye.quadTo(s * 0.5, s * 0.9, s * 0.08, s * 0.5);
      p.drawPath(eye);
      // The brush is set only after the outline has been drawn, so the pupil is filled while the
      // eye around it stays hollow.
      p.setBrush(color);
      p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.12, s * 0.12);
      break;
    }
    case AbPermissionBadge::Icon::readWrite:
      p.drawPolygon(QPolygonF({QPointF(s * 0.18, s * 0.82), QPointF(s * 0.22, s * 0.62), QPointF(s * 0.66, s * 0.18),
                               QPointF(s * 0.82, s * 0.34), QPointF(s * 0.38, s * 0.78)}));
      p.drawLine(QPointF(s * 0.56, s * 0.28), QPointF(s * 0.72, s * 0.44));
      break;
    case AbPermissionBadge::Icon::fullControl: {
      QPainterPath shield;
      shield.moveTo(s * 0.5, s * 0.08);
      shield.lineTo(s * 0.84, s * 0.22);
      // Both sides curve down to the same point at (0.5, 0.92), which gives the shield its tip.
      shield.quadTo(s * 0.84, s * 0.72, s * 0.5, s * 0.92);
      shield.quadTo(s * 0.16, s * 0.72, s * 0.16, s * 0.22);
      shield.closeSubpath();
      p.drawPath(shield);
      break;
    }
    case AbPermissionBadge::Icon::owner:
      p.drawEllipse(QPointF(s * 0.5, s * 0.32), s * 0.17, s * 0.17);
      // drawArc counts in sixteenths of a degree, unlike arcTo above: 180 * 16 is a half circle,
      // here the upper half, which makes the shoulders below the head.
      p.drawArc(QRectF(s * 0.18, s * 0.58, s * 0.64, s * 0.6), 0, 180 * 16);
      break;
  }
  return canvas.take();
}

// The round "more" button of the tag header: three dots on a filled circle.
QIcon abPanelMoreIcon(const QColor &fill, const QColor &dots, int size = 20) {
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(QRectF(0, 0, size, size));
  p.setBrush(dots);
  // At the default size of 20 the dots sit at x = 6, 10 and 14, each with a radius of 1.4.
  for (double x : {0.3, 0.5, 0.7}) p.drawEllipse(QPointF(size * x, size * 0.5), size * 0.07, size * 0.07);
  return QIcon(canvas.take());
}

// A menu entry that runs an action and closes the menu, its text in the style the menu hands it.
std::shared_ptr<MenuEntryButton> abPanelEntry(const QString &text, std::function<void()> action) {
  return textMenuEntry(text, std::move(action), QMargins(12, 0, 12, 0));
}

// "Y" when switched on; off stores "N" in a custom-client build, else the empty text.
QString abPanelSwitchValue(cv::WindowContext &ctx, bool on) {
  if (on) return QStringLiteral("Y");
  // Both off values read back as off, because the switch's getter compares with "Y" only.
  return isCustomClient(ctx) ? QStringLiteral("N") : QString();
}

// A switch of the menu over a local option: read when the menu is built and after each change,
// greyed when the option is fixed, closing the menu when toggled.
std::shared_ptr<MenuEntrySwitch> abPanelSwitch(cv::WindowContext &ctx, const QString &text, const QString &key,
                                               MenuEntrySwitch::Setter onChange) {
  // The getter can run later than this call, so it holds a guarded pointer and reports off once
  // the context is gone.
  QPointer<cv::WindowContext> alive(&ctx);
  auto getter = [alive, key]() -> QCoro::Task<bool> {
    if (!alive) co_return false;
    co_return PlatformFFI::of(*alive).bind().mainGetLocalOption(key) == QLatin1String("Y");
  };
  auto enabled = std::make_shared<cv::Observable<bool>>(!isOptionFixed(ctx, key));
  return MenuEntrySwitch::create(text, std::move(getter), std::move(onChange), QMargins(12, 0, 12, 0), true, enabled);
}

// The guarded pointer is taken by value so that it lives in the coroutine across the wait. Nothing
// after the co_await uses the context, so one check before it is enough; code added after the wait
// would have to check again.
QCoro::Task<> abPanelOpenWebConsole(QPointer<cv::WindowContext> ctx) {
  if (!ctx) co_return;
  const QString api = (co_await PlatformFFI::of(*ctx).bind().mainGetApiServer()).trimmed();
  // Only a web address is handed to the browser; anything else is refused and nothing happens.
  if (!launchUrl(api)) cv::log(QStringLiteral("address book: the web console address cannot be opened"));
}

}  // namespace

// Lists the badges under the tags for the current book. Legacy mode gives none, a personal book
// gives exactly one, and a shared book gives one for its rule plus one for its owner if that is
// known. For example, rule 2 with owner "team-admin" gives the read/write badge and one with the
// tooltip "Owner: team-admin"; a rule outside 1 to 3 adds no rule badge.
QList<AbPermissionBadge> abPermissionBadges(const AbModel &model,
                                            const std::function<QString(const QString &)> &translate) {
  QList<AbPermissionBadge> out;
  if (model.legacyMode.value()) return out;
  const auto cur = model.current();
  if (cur->isPersonal()) {
    out.push_back({AbPermissionBadge::Icon::personal, translate(QStringLiteral("Personal"))});
    return out;
  }
  const auto *shared = dynamic_cast<const Ab *>(cur.get());
  if (!shared) return out;  // the placeholder has no profile
  const AbProfile &profile = shared->sharedProfile;
  switch (profile.rule) {
    case 1: out.push_back({AbPermissionBadge::Icon::readOnly, translate(QStringLiteral("Read-only"))}); break;
    case 2: out.push_back({AbPermissionBadge::Icon::readWrite, translate(QStringLiteral("Read/Write"))}); break;
    case 3: out.push_back({AbPermissionBadge::Icon::fullControl, translate(QStringLiteral("Full Control"))}); break;
    default: break;
  }
  if (!profile.owner.isEmpty())
    out.push_back({AbPermissionBadge::Icon::owner, translate(QStringLiteral("Owner")) + QStringLiteral(": ") + profile.owner});
  return out;
}

// ---- Book selector ----

AbBookSelector::AbBookSelector(cv::WindowContext &ctx, AbModel &model, QWidget *parent)
    : QWidget(parent), ctx_(ctx), model_(&model) {
  // The object names set here are also used in code: refresh() finds the name label by its name,
  // and eventFilter() tells the label's resize apart by it, so they must be changed together.
  setObjectName(QStringLiteral("cvAbBookSelector"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("cvAbBookSelectorButton"));
  button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button_->setFixedHeight(30);
  button_->setAutoRaise(true);
  // The current book's name centred, the arrow at the right; both drawn by child labels so the
  // name can be cut with an ellipsis.
  auto *inside = new QHBoxLayout(button_);
  inside->setContentsMargins(22, 0, 6, 0);
  auto *name = new QLabel(button_);
  name->setObjectName(QStringLiteral("cvAbBookSelectorName"));
  name->setTextFormat(Qt::PlainText);
  name->setAlignment(Qt::AlignCenter);
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The label's own text does not count towards its width, so a long book name cannot widen the
  // column. It also means that setting the shortened text does not resize the label and start
  // another refresh through the event filter.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  name->installEventFilter(this);  // cut again to each new width
  inside->addWidget(name, 1);
  auto *arrow = new QLabel(QStringLiteral("\u25BE"), button_);
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  inside->addWidget(arrow);
  connect(button_, &QToolButton::clicked, this, [this] { openList(); });
  row->addWidget(button_);
  // The name is refreshed for a change of the book list as well as of the current name, as both
  // can alter what is shown or whether it can be chosen.
  connect(&model, &AbModel::booksChanged, this, [this] { refresh(); });
  model.currentName.bind(this, [this](const QString &) { refresh(); });
  refresh();
}

// Shows the current book's translated name, cut to the label's width, with the full name as the
// tooltip. It can be called at any time, since it derives everything from the model and the
// current sizes.
void AbBookSelector::refresh() {
  if (!model_) return;
  const QString shown = model_->translatedName(model_->currentName.value());
  auto *name = button_->findChild<QLabel *>(QStringLiteral("cvAbBookSelectorName"));
  // While the label has no width yet, the room is estimated from the button: 198 pixels give 158.
  // The floor of 20 keeps the width handed to the ellipsis positive.
  const int room = qMax(20, name->width() > 0 ? name->width() : button_->width() - 40);
  name->setText(name->fontMetrics().elidedText(shown, Qt::ElideRight, room));
  button_->setToolTip(shown);
  // A fixed choice shows the book but cannot be changed here.
  button_->setEnabled(!isOptionFixed(ctx_, kCurrentAbNameOption));
}

void AbBookSelector::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The cut was measured with the old font, so the name has to be measured again.
  if (event->type() == QEvent::FontChange) refresh();
}

// Returns the stored names of the rows that the search has left visible, in list order. An
// unfiltered list can include the divider's empty name, so callers have to skip it.
QStringList AbBookSelector::listedNames() const {
  QStringList out;
  if (!list_) return out;
  for (int i = 0; i < list_->count(); ++i)
    if (!list_->item(i)->isHidden()) out << list_->item(i)->data(kAbBookNameRole).toString();
  return out;
}

// Builds the popup anew at each opening, so it shows the book names as they are now. It does
// nothing while the button is disabled, which is how a fixed choice is kept.
void AbBookSelector::openList() {
  if (!model_ || !button_->isEnabled()) return;
  if (popup_) popup_->close();
  auto *popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("cvAbBookSelectorList"));
  // Closing the popup destroys it together with the search field and the list, so the other
  // methods check those members before using them.
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  popup_ = popup;
  auto *col = new QVBoxLayout(popup);
  col->setContentsMargins(4, 4, 4, 4);
  col->setSpacing(4);
  search_ = new QLineEdit(popup);
  search_->setObjectName(QStringLiteral("cvAbBookSelectorSearch"));
  search_->setPlaceholderText(translate(ctx_, QStringLiteral("Search")));
  search_->setClearButtonEnabled(true);
  col->addWidget(search_);
  list_ = new QListWidget(popup);
  list_->setObjectName(QStringLiteral("cvAbBookSelectorRows"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setWordWrap(false);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setUniformItemSizes(false);
  const QStringList entries = abSelectorEntries(model_->addressBookNames());
  const QString current = model_->currentName.value();
  for (const QString &entry : entries) {
    auto *item = new QListWidgetItem(list_);
    item->setData(kAbBookNameRole, entry);
    if (entry.isEmpty()) {
      // The divider after "My address book": not a book, never chosen.
      item->setFlags(Qt::NoItemFlags);
      item->setSizeHint(QSize(10, 9));
      // Made without a parent because setItemWidget hands the line to the list, which then owns
      // it.
      auto *line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Plain);
      line->setObjectName(QStringLiteral("cvAbBookSelectorDivider"));
      list_->setItemWidget(item, line);
      continue;
    }
    const QString shown = model_->translatedName(entry);
    item->setText(shown);
    item->setToolTip(shown);
    item->setSizeHint(QSize(10, 28));
    // Marks the current book's row, so the list opens with it highlighted.
    if (entry == current) list_->setCurrentItem(item);
  }
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
    const QString name = item->data(kAbBookNameRole).toString();
    if (!name.isEmpty()) choose(name);
  });
  // Activation serves the keyboard, for example Enter on a row reached with Down from the search
  // field. The name is copied out of the item before choose() closes the list that owns the item.
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
    const QString name = item->data(kAbBookNameRole).toString();
    if (!name.isEmpty()) choose(name);
  });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString &text) { applySearch(text); });
  // Enter in the search takes the first book still listed; Down moves into the list.
  connect(search_, &QLineEdit::returnPressed, this, [this] {
    // The divider is skipped, and if no book matches the search nothing is chosen and the list
    // stays open.
    for (const QString &name : listedNames())
      if (!name.isEmpty()) return choose(name);
  });
  search_->installEventFilter(this);
  col->addWidget(list_);
  const int rows = int(entries.size());
  // The popup is at least 180 pixels wide and grows with the rows up to 360 high: 5 entries give
  // 48 + 145 = 193, while 11 would give 367 and are held at 360, where the list scrolls.
  popup->resize(qMax(button_->width(), 180), qMin(360, 48 + rows * 29));
  popup->move(button_->mapToGlobal(QPoint(0, button_->height())));
  popup->show();
  // Focus goes to the search so that typing filters at once; the arrow keys reach the rows through
  // eventFilter().
  search_->setFocus();
}

bool AbBookSelector::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Resize && watched->objectName() == QLatin1String("cvAbBookSelectorName")) refresh();
  // The event type first: the search field also passes through here while it is being destroyed
  // (the list closing), when it is no longer a QLineEdit that search_ may be read as.
  if (event->type() == QEvent::KeyPress && search_ && list_ && watched == search_ && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down) {
    // Goes to the first row that is both visible and enabled, which passes over the divider. The
    // key is consumed only if such a row exists; otherwise the search field receives it as usual.
    for (int i = 0; i < list_->count(); ++i)
      if (!list_->item(i)->isHidden() && (list_->item(i)->flags() & Qt::ItemIsEnabled)) {
        list_->setCurrentRow(i);
        list_->setFocus();
        return true;
      }
  }
  return QWidget::eventFilter(watched, event);
}

// Hides the rows whose stored name does not contain the text, ignoring case: "wo" keeps "Work" and
// hides "Home" and the divider. An empty text shows every row again, as each name contains it.
void AbBookSelector::applySearch(const QString &text) {
  if (!list_) return;
  const QString needle = text.toLower();
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem *item = list_->item(i);
    const QString name = item->data(kAbBookNameRole).toString();
    // The divider belongs to the unfiltered list only.
    item->setHidden(name.isEmpty() ? !needle.isEmpty() : !name.toLower().contains(needle));
  }
}

// The single way by which a row click, an activated row or Enter in the search changes the book.
// The fixed option is checked again here, because the button's disabled state only guards the
// opening of the list.
void AbBookSelector::choose(const QString &name) {
  if (popup_) popup_->close();
  if (!model_ || isOptionFixed(ctx_, kCurrentAbNameOption)) return;
  // Neither call is waited for: the model switches the book while the name is stored as the
  // option, and the panel follows through the model's currentName.
  spawnLogged(model_->setCurrentName(name), QStringLiteral("set current address book"));
  forgetLogged(PlatformFFI::of(ctx_).bind().setLocalUiOption(kCurrentAbNameOption, name),
               QStringLiteral("store current-ab-name"));
}

// ---- The panel ----

AddressBookPanel::AddressBookPanel(cv::WindowContext &ctx, PeersView *peers, QWidget *parent)
    : QWidget(parent), ctx_(ctx), panelState_(PeerPanelState::of(ctx)), peers_(peers) {
  setObjectName(QStringLiteral("cvAddressBookPanel"));
  stack_ = new QStackedLayout(this);
  const auto global = ctx.registry().find<FFI>();
  // Without the global models the panel stays an empty stack, and the refresh methods return early
  // on the members left unset.
  if (!global) return;
  ab_ = global->abModel();
  user_ = global->userModel();

  loginPage_ = new QWidget(this);
  auto *loginRow = new QHBoxLayout(loginPage_);
  auto *login = new QPushButton(translate(ctx, QStringLiteral("Login")), loginPage_);
  login->setObjectName(QStringLiteral("cvAbLogin"));
  connect(login, &QPushButton::clicked, this, [this] { loginDialog(ctx_); });
  loginRow->addWidget(login, 0, Qt::AlignCenter);
  stack_->addWidget(loginPage_);

  errorPage_ = netWorkErrorWidget(ctx, accountNetworkErrorSource(ctx), this);
  stack_->addWidget(errorPage_);

  bookPage_ = new QWidget(this);
  bookPage_->setObjectName(QStringLiteral("cvAbBookPage"));
  auto *col = new QVBoxLayout(bookPage_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  progress_ = new QProgressBar(bookPage_);
  progress_->setObjectName(QStringLiteral("cvAbProgress"));
  // An equal minimum and maximum turn the bar into a busy indicator, as the amount of work is not
  // known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  progress_->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 0; }"));
  col->addWidget(progress_);
  // The callbacks below and the peer filter hold this guarded copy, so each can tell when the
  // model is gone.
  QPointer<AbModel> ab = ab_;
  pullBanner_ = buildErrorBanner(
      ctx, [ab] { if (ab) ab->clearPullErrors(); }, pullError_, loading_, bookPage_);
  pullBanner_->setObjectName(QStringLiteral("cvAbPullError"));
  col->addWidget(pullBanner_);
  // The current book is looked up when the callback runs, not when the banner is built, so after a
  // switch it clears the error of the book being shown.
  pushBanner_ = buildErrorBanner(
      ctx, [ab] { if (ab) ab->current()->pushError.set(QString()); }, pushError_, loading_, bookPage_);
  pushBanner_->setObjectName(QStringLiteral("cvAbPushError"));
  col->addWidget(pushBanner_);

  auto *row = new QHBoxLayout;
  row->setSpacing(12);
  col->addLayout(row, 1);

  side_ = new QFrame(bookPage_);
  side_->setObjectName(QStringLiteral("cvAbSideColumn"));
  side_->setFixedWidth(kAbSideColumnWidth);
  auto *sideCol = new QVBoxLayout(side_);
  sideCol->setContentsMargins(1, 1, 1, 4);
  sideCol->setSpacing(0);
  selector_ = new AbBookSelector(ctx, *ab_, side_);
  sideCol->addWidget(selector_);

  tagHeader_ = new QWidget(side_);
  tagHeader_->setObjectName(QStringLiteral("cvAbTagHeader"));
  auto *headerRow = new QHBoxLayout(tagHeader_);
  headerRow->setContentsMargins(8, 2, 4, 2);
  auto *tagsTitle = new QLabel(translate(ctx, QStringLiteral("Tags")), tagHeader_);
  tagsTitle->setTextFormat(Qt::PlainText);
  headerRow->addWidget(tagsTitle);
  headerRow->addStretch(1);
  menuButton_ = new QToolButton(tagHeader_);
  menuButton_->setObjectName(QStringLiteral("cvAbMenuButton"));
  menuButton_->setAutoRaise(true);
  menuButton_->setFixedSize(24, 24);
  menuButton_->setIconSize(QSize(20, 20));
  menuButton_->setToolTip(translate(ctx, QStringLiteral("More")));
  // The button's clicked signal carries no pointer position, so the menu is opened from the raw
  // mouse events in eventFilter().
  menuButton_->installEventFilter(this);
  headerRow->addWidget(menuButton_);
  sideCol->addWidget(tagHeader_);

  tags_ = new AbTagsView(ctx, *ab_, side_);
  sideCol->addWidget(tags_, 1);

  badgeRow_ = new QWidget(side_);
  badgeRow_->setObjectName(QStringLiteral("cvAbBadges"));
  badgeLayout_ = new QHBoxLayout(badgeRow_);
  badgeLayout_->setContentsMargins(6, 2, 6, 2);
  badgeLayout_->setSpacing(4);
  badgeLayout_->addStretch(1);
  sideCol->addWidget(badgeRow_);
  row->addWidget(side_);

  if (peers_) {
    // The view becomes a child of the book page, so it is hidden with that page while the sign-in
    // or the error is shown, and Qt destroys it along with the page.
    peers_->setParent(bookPage_);
    row->addWidget(peers_, 1);
    // Only the peers that match the current book's selected tags.
    // The selection is read once per rebuild, so that the filter can run beside the window.
    peers_->peerModel()->setFilterMaker([ab]() -> PeerViewModel::Filter {
      // With the model gone the maker returns an empty filter instead of reading a selection.
      if (!ab) return {};
      // The selected tags and the match mode are copied into the filter, so testing a peer does
      // not touch the model. A filter already made therefore does not notice later changes; the
      // bindings to both values call rebuild() to have a new one made.
      return [selected = ab->current()->selectedTags.value(), intersection = ab->filterByIntersection.value()](const Peer &peer) {
        return abHitTag(selected, peer.tags, intersection);
      };
    });
  } else {
    // Takes the place of the cards, so that the side column keeps to the left.
    row->addStretch(1);
  }
  stack_->addWidget(bookPage_);

  user_->userName->bind(this, [this](const QString &) { refreshState(); });
  user_->networkError->bind(this, [this](const QString &) { refreshState(); });
  panelState_.hideAbTagsPanel.bind(this, [this](const bool &) { refreshBook(); });
  // Both a changed book list and a changed name can put another book object behind current(), so
  // either one moves the bindings.
  connect(ab_, &AbModel::booksChanged, this, [this] { watchCurrentBook(); });
  ab_->currentName.bind(this, [this](const QString &) { watchCurrentBook(); });
  ab_->listPullError.bind(this, [this](const QString &) { refreshBook(); });
  ab_->legacyMode.bind(this, [this](const bool &) { refreshBook(); });
  ab_->filterByIntersection.bind(this, [this](const bool &) {
    if (peers_) peers_->peerModel()->rebuild();
  });
  // The first fill comes last, when all pages and widgets exist: refreshBook(), reached through
  // watchCurrentBook(), touches nearly every one of them.
  applyLook();
  refreshState();
  watchCurrentBook();
}

AddressBookPanel::~AddressBookPanel() = default;

// Names the visible page. Loading is not a state of its own here: it is reported as "book", with
// the progress bar on that page.
QString AddressBookPanel::shownState() const {
  QWidget *w = stack_->currentWidget();
  if (w == loginPage_) return QStringLiteral("login");
  if (w == errorPage_) return QStringLiteral("network-error");
  return QStringLiteral("book");
}

// Picks the page by priority: without a user name the sign-in is shown even if a network error is
// set, then the error, and the book page only when neither applies.
void AddressBookPanel::refreshState() {
  if (!user_ || !ab_) return;
  QWidget *page = bookPage_;
  if (user_->userName->value().isEmpty())
    page = loginPage_;
  else if (!user_->networkError->value().isEmpty())
    page = errorPage_;
  stack_->setCurrentWidget(page);
}

// Moves the per-book bindings to the current book and then brings the page up to date. It must run
// whenever current() may return another book, or the panel would go on following the previous one.
void AddressBookPanel::watchCurrentBook() {
  if (!ab_) return;
  // The bindings below are tied to this object, so deleting it drops those to the previous book.
  // Binding them to the panel instead would add another set at every switch.
  delete bookWatch_;
  bookWatch_ = new QObject(this);
  const auto book = ab_->current();
  book->peers.bind(bookWatch_, [this](const QList<Peer> &) { refreshBook(); });
  book->tags.bind(bookWatch_, [this](const QStringList &) { refreshBook(); });
  book->abLoading.bind(bookWatch_, [this](const bool &) { refreshBook(); });
  book->pullError.bind(bookWatch_, [this](const QString &) { refreshBook(); });
  book->pushError.bind(bookWatch_, [this](const QString &) { refreshBook(); });
  // A changed selection only affects which cards pass the filter, so the peer model is rebuilt
  // without refreshing the rest of the page.
  book->selectedTags.bind(bookWatch_, [this](const QStringList &) {
    if (peers_) peers_->peerModel()->rebuild();
  });
  // Another book: its own selection filters the cards.
  if (peers_) peers_->peerModel()->rebuild();
  refreshBook();
}

// Sets every part of the book page from the current state, whichever observable changed. That
// makes it safe to repeat and independent of the order in which notifications arrive.
void AddressBookPanel::refreshBook() {
  if (!ab_) return;
  const auto cur = ab_->current();
  const bool legacy = ab_->legacyMode.value();
  side_->setVisible(!panelState_.hideAbTagsPanel.value());
  // The selector is also hidden while the current name is not among the listed books, for it would
  // then show a book that cannot be found in its own list.
  selector_->setVisible(!legacy && ab_->addressBookNames().contains(ab_->currentName.value()));
  // Without the selector above it, the header keeps a small margin of its own.
  tagHeader_->setContentsMargins(legacy ? QMargins(4, 6, 4, 0) : QMargins());
  const bool loading = cur->abLoading.value();
  // The bar is meant for a load with nothing to show yet: reloading a book that already has 12
  // peers leaves it hidden. The banners still learn of each load through loading_.
  progress_->setVisible(loading && cur->peers.value().isEmpty() && cur->tags.value().isEmpty());
  loading_->set(loading);
  pullError_->set(ab_->abPullError());
  pushError_->set(cur->pushError.value());
  refreshBadges();
}

// Replaces all badge labels instead of updating them, because their number varies with the book
// and the icon colour is painted into the pixmaps.
void AddressBookPanel::refreshBadges() {
  QPointer<cv::WindowContext> alive(&ctx_);
  const QList<AbPermissionBadge> badges =
      abPermissionBadges(*ab_, [alive](const QString &text) { return alive ? translate(*alive, text) : text; });
  const QColor color = palette().color(QPalette::WindowText);
  shownBadges_ = badges;
  // Index 0 is the stretch that pushes the badges to the right, so removal stops at a count of 1:
  // with two badges the count goes 3, 2, 1.
  while (badgeLayout_->count() > 1) {
    QLayoutItem *item = badgeLayout_->takeAt(1);
    if (QWidget *w = item->widget()) {
      // Deletion waits for the event loop, since a label may still be handling an event; hiding it
      // first keeps the old badge from showing beside the new ones.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const AbPermissionBadge &badge : badges) {
    auto *icon = new QLabel(badgeRow_);
    icon->setObjectName(QStringLiteral("cvAbBadge"));
    icon->setPixmap(abPanelBadgePixmap(badge.icon, color));
    icon->setToolTip(badge.tooltip);
    icon->setProperty("cvBadgeIcon", int(badge.icon));
    icon->installEventFilter(this);
    badgeLayout_->addWidget(icon);
  }
  badgeRow_->setVisible(!badges.isEmpty());
}

// The border, the menu icon and the badges have their colours fixed when they are made, so a new
// palette or style requires making them again.
void AddressBookPanel::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange) return;
  applyLook();
  if (ab_) refreshBadges();
}

void AddressBookPanel::applyLook() {
  if (!side_) return;
  const ColorThemeExtension &theme = MyTheme::color(this);
  // The rule names the column's object, so the widgets inside it get no border of their own. The
  // colour is written with its alpha, which a plain RGB name would lose.
  side_->setStyleSheet(QStringLiteral("#cvAbSideColumn { border: 1px solid %1; border-radius: 8px; }")
                           .arg(theme.border.name(QColor::HexArgb)));
  QColor fill = palette().color(QPalette::WindowText);
  // An alpha of 40 out of 255 makes the circle a faint tint of the text colour, on which the dots
  // in the full colour stand out.
  fill.setAlpha(40);
  menuButton_->setIcon(abPanelMoreIcon(fill, palette().color(QPalette::WindowText)));
}

// Serves two kinds of watched widget, the menu button and the badge labels. Events are passed on
// to the base afterwards, so the button still shows its pressed look.
bool AddressBookPanel::eventFilter(QObject *watched, QEvent *event) {
  if (watched == menuButton_) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto *e = static_cast<QMouseEvent *>(event);
      // The menu opens where the pointer went down, in window coordinates.
      const QPoint at = menuButton_->mapTo(window(), e->position().toPoint());
      menuAnchor_ = QRect(at, QSize(0, 0));
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto *e = static_cast<QMouseEvent *>(event);
      // The menu opens on release, and only for the left button with the pointer still inside, so
      // dragging off the button cancels it. The anchor remains where the press was.
      if (e->button() == Qt::LeftButton && menuButton_->rect().contains(e->position().toPoint())) showAbMenu();
    }
  } else if (event->type() == QEvent::Enter) {
    // The badges' tooltips show at once.
    if (auto *badge = qobject_cast<QLabel *>(watched); badge && badge->objectName() == QLatin1String("cvAbBadge"))
      QToolTip::showText(badge->mapToGlobal(QPoint(0, badge->height())), badge->toolTip(), badge);
  }
  return QWidget::eventFilter(watched, event);
}

// Builds the menu from the state of the current book at each opening. A writable legacy book gets
// the two add entries, unselect, sort, sync and intersection; a read-only book outside legacy mode
// gets only unselect and intersection.
void AddressBookPanel::showAbMenu() {
  if (!ab_) return;
  const auto cur = ab_->current();
  const bool writable = ab_->isWritable(*cur);
  const bool legacy = ab_->legacyMode.value();
  QPointer<cv::WindowContext> alive(&ctx_);
  QPointer<AbModel> ab = ab_;
  // Captures the panel itself, which is fine because it is used only before this method returns.
  // The actions of the entries run later and therefore hold the guarded pointers instead.
  auto tr = [this](const char *text) { return translate(ctx_, QString::fromUtf8(text)); };
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  if (writable) {
    entries.push_back(abPanelEntry(tr("Add ID"), [alive] {
      if (alive) addIdToCurrentAb(*alive);
    }));
    entries.push_back(abPanelEntry(tr("Add Tag"), [alive] {
      if (alive) abAddTag(*alive);
    }));
  }
  entries.push_back(abPanelEntry(tr("Unselect all tags"), [ab] {
    if (ab) ab->unsetSelectedTags();
  }));
  if (legacy)
    entries.push_back(abPanelSwitch(ctx_, tr("Sort tags"), QStringLiteral("sync-ab-tags"),
                                    [alive, ab](bool on) -> QCoro::Task<> {
                                      if (!alive) co_return;
                                      // The option is stored before the model's value changes, so
                                      // whatever reacts to the model finds the new setting in
                                      // place. The model is checked after the wait, as it may go
                                      // away in the meantime.
                                      co_await PlatformFFI::of(*alive).bind().mainSetLocalOption(
                                          QStringLiteral("sync-ab-tags"), abPanelSwitchValue(*alive, on));
                                      if (ab) ab->sortTags.set(on);
                                    }));
  if (writable)
    entries.push_back(abPanelSwitch(ctx_, tr("Sync with recent sessions"), QStringLiteral("sync-ab-with-recent-sessions"),
                                    [ab](bool on) -> QCoro::Task<> {
                                      if (ab) co_await ab->setShouldAsync(on);
                                    }));
  entries.push_back(abPanelSwitch(ctx_, tr("Filter by intersection"), QStringLiteral("filter-ab-by-intersection"),
                                  [alive, ab](bool on) -> QCoro::Task<> {
                                    if (!alive) co_return;
                                    co_await PlatformFFI::of(*alive).bind().mainSetLocalOption(
                                        QStringLiteral("filter-ab-by-intersection"), abPanelSwitchValue(*alive, on));
                                    // Setting this value triggers the binding made in the
                                    // constructor, which rebuilds the cards with the new match
                                    // mode.
                                    if (ab) ab->filterByIntersection.set(on);
                                  }));
  // The console entry needs both a writable book and a server outside legacy mode; its divider is
  // added with it, so the menu never ends in a bare line.
  if (!legacy && writable) {
    entries.push_back(std::make_shared<MenuEntryDivider>());
    entries.push_back(abPanelEntry(tr("ab_web_console_tip"), [alive] {
      spawnLogged(abPanelOpenWebConsole(alive), QStringLiteral("open the web console"));
    }));
  }
  // One width for all rows, so that the switches line up at the right with room before them.
  const QFontMetrics metrics(MenuTextStyle{}.font(font()));
  // All seven labels are measured, even those left out of this menu, so the width is the same for
  // every book in a given language and font.
  int widest = 0;
  for (const char *text : {"Add ID", "Add Tag", "Unselect all tags", "Sort tags", "Sync with recent sessions",
                           "Filter by intersection", "ab_web_console_tip"})
    widest = qMax(widest, metrics.horizontalAdvance(tr(text)));
  MenuConfig config;
  // The 24 matches the 12 pixel margins at both sides of a row, and the 40 leaves space for the
  // switch: a widest label of 150 gives a box of 214.
  config.boxWidth = widest + 24 + 40;
  ::showMenu(this, buildMenuItems(entries, this, config), menuAnchor_);
}
