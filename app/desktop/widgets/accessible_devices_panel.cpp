/*
 * Shows the devices a signed-in account can reach, with a searchable list of device groups and
 * users on the left that narrows the device view on the right. A stack of four pages switches
 * between sign-in, network error, loading and the lists. The group model holds the search text and
 * the selection: clicks and typing write to the model, its change callbacks queue one deferred
 * refresh, and that refresh picks the page, refills the rows and has the device view filter again.
 * The filter functions take plain values and touch no widgets, so the row list and the device
 * filter can be worked out without the panel.
 */
#include "accessible_devices_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QMap>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "common/colors.h"
#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/dialog_glyphs.h"
#include "common/widgets/login.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/shared_views.h"
#include "desktop/main_window.h"
#include "models/group_model.h"
#include "models/peer_view_model.h"
#include "models/session_ffi.h"
#include "models/user_model.h"
#include "window_context.h"

namespace {

// Rows carry the raw name beside the visible text, because a user's label may be a display name or
// have a suffix while selection and filtering compare raw names.
constexpr int kAccessibleNameRole = Qt::UserRole;
constexpr int kAccessibleIsGroupRole = Qt::UserRole + 1;
// Set on user rows alone; a group row has no value here, which reads as false in the delegate.
constexpr int kAccessibleIsMeRole = Qt::UserRole + 2;
const QColor kDeviceGroupBlue = QColor::fromRgba(0xFF4A7ABD);

// Only the text is lowered here, so the caller must pass a needle that is already lower case, or a
// capital in it can never match.
bool containsFolded(const QString &text, const QString &foldedNeedle) { return text.toLower().contains(foldedNeedle); }

// The colour comes from the name and the letter from the label, so a new display name can change
// the letter but leaves the circle's colour as it was.
QPixmap accessibleAvatar(const QString &name, const QString &label) {
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(str2color(name, 175));
  p.drawEllipse(QRectF(0, 0, 20, 20));
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, avatarLetter(label));
  return pm;
}

QPixmap deviceGroupGlyph() {
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kDeviceGroupBlue, 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(2, 4, 11, 8), 1.5, 1.5);
  p.drawRoundedRect(QRectF(7, 9, 11, 8), 1.5, 1.5);
  return pm;
}

// Draws the row as usual, then the "Me" tag after the signed-in user's label.
class AccessibleItemDelegate : public QStyledItemDelegate {
 public:
  AccessibleItemDelegate(QString meText, QObject *parent) : QStyledItemDelegate(parent), meText_(std::move(meText)) {}
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.data(kAccessibleIsMeRole).toBool()) return;
    const QWidget *view = option.widget;
    const QColor own = view ? MyTheme::color(view->window()).ownUserMarker : QColor(0x4A, 0x7A, 0xBD);
    QFont f = option.font;
    // A font sized in pixels reports a point size of -1; the floor of 7 keeps the result valid in
    // that case too.
    f.setPointSize(qMax(7, f.pointSize() - 2));
    const QFontMetrics fm(f);
    // Works out where the label ends from a 4 px margin, the 20 px icon and an 8 px gap, so these
    // numbers must match how the row is laid out. With the row at x = 0 and a label 60 px wide,
    // the text ends at 92 and the tag starts at 97.
    const int textRight = option.rect.left() + 4 + 20 + 8 + option.fontMetrics.horizontalAdvance(index.data().toString());
    const QRect tag(textRight + 5, option.rect.center().y() - fm.height() / 2 - 1, fm.horizontalAdvance(meText_) + 8,
                    fm.height() + 2);
    QColor fill = own, border = own, text = own;
    fill.setAlpha(20);
    border.setAlpha(100);
    text.setAlpha(200);
    // The view goes on using this painter for other rows, so the pen, brush, font and antialiasing
    // changed below must be put back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(border, 1));
    painter->setBrush(fill);
    // The half-pixel inset centres the 1 px border on whole pixels, which keeps its straight edges
    // sharp and inside the tag.
    painter->drawRoundedRect(QRectF(tag).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->setFont(f);
    painter->setPen(text);
    painter->drawText(tag, Qt::AlignCenter, meText_);
    painter->restore();
  }

 private:
  QString meText_;
};

}  // namespace

// An empty search keeps every group and user. The labels are built in the order of the kept users,
// so userLabels[i] belongs to users[i], and code that fills the rows relies on that.
AccessibleListing accessibleListing(const QList<DeviceGroupPayload> &groups, const QList<UserPayload> &users,
                                    const QString &search) {
  AccessibleListing out;
  const QString s = search.toLower();
  for (const auto &g : groups)
    if (s.isEmpty() || containsFolded(g.name, s)) out.groups << g;
  for (const auto &u : users)
    if (s.isEmpty() || containsFolded(u.name, s) || containsFolded(u.displayNameOrName(), s)) out.users << u;
  // Duplicates are counted among the users that passed the search. If ann1 and ann2 are both shown
  // as "Ann", they become "Ann (@ann1)" and "Ann (@ann2)"; searching for "ann1" leaves one of
  // them, labelled just "Ann".
  QMap<QString, int> seen;
  for (const auto &u : out.users) ++seen[u.displayNameOrName()];
  for (const auto &u : out.users) {
    // A user with a blank display name gets no suffix even when the label occurs twice, since the
    // label is then already the account name.
    const bool twice = seen.value(u.displayNameOrName()) > 1;
    out.userLabels << (twice && !u.displayName.trimmed().isEmpty()
                           ? u.displayName + QStringLiteral(" (@") + u.name + QStringLiteral(")")
                           : u.displayNameOrName());
  }
  return out;
}

// A device must pass two separate tests: the search has to hit its user or its group, and the
// selection, if there is one, has to match exactly. The search looks at the listed users and
// groups, not at the device's own fields such as an id.
bool accessibleDeviceShown(const Peer &device, const QList<DeviceGroupPayload> &groups, const QList<UserPayload> &users,
                           const QString &search, const QString &selectedName, bool selectedIsGroup) {
  if (!search.isEmpty()) {
    const QString s = search.toLower();
    bool hit = false;
    for (const auto &u : users)
      if (u.name == device.loginName && (containsFolded(u.name, s) || containsFolded(u.displayNameOrName(), s))) {
        hit = true;
        break;
      }
    // A matching group name counts only if that group is in the given list, so a device whose
    // group is not listed cannot be found through it.
    if (!hit && containsFolded(device.deviceGroupName, s))
      for (const auto &g : groups)
        if (g.name == device.deviceGroupName) {
          hit = true;
          break;
        }
    if (!hit) return false;
  }
  // An empty name means nothing is selected, and the kind flag is then ignored.
  if (selectedName.isEmpty()) return true;
  return selectedName == (selectedIsGroup ? device.deviceGroupName : device.loginName);
}

// Reads the model's values anew on each call, so a filter built on it follows the current search
// and selection once the device view is rebuilt.
bool accessibleDeviceShown(const GroupModel &model, const Peer &device) {
  return accessibleDeviceShown(device, model.deviceGroups->value(), model.users->value(),
                               model.searchAccessibleItemNameText->value(), model.selectedAccessibleItemName->value(),
                               model.isSelectedDeviceGroup->value());
}

QString avatarLetter(const QString &label) {
  if (label.isEmpty()) return {};
  // Cuts at a grapheme boundary rather than after one code unit, so an "e" followed by a combining
  // accent keeps its accent and a surrogate pair is not split.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
  const qsizetype end = graphemes.toNextBoundary();
  return label.left(end > 0 ? end : 1).toUpper();
}

AccessibleDevicesPanel::AccessibleDevicesPanel(cv::WindowContext &ctx, PeersView *devices, QWidget *parent)
    : QWidget(parent), ctx_(ctx), devices_(devices) {
  setObjectName(QStringLiteral("cvAccessibleDevicesPanel"));
  stack_ = new QStackedLayout(this);
  const auto global = ctx.registry().find<FFI>();
  // Without the session object there are no models to bind to, so the stack stays without pages
  // and no callbacks are connected.
  if (!global) return;
  user_ = global->userModel();
  group_ = global->groupModel();

  loginPage_ = new QWidget(this);
  auto *loginRow = new QHBoxLayout(loginPage_);
  auto *login = new QPushButton(translate(ctx, QStringLiteral("Login")), loginPage_);
  login->setObjectName(QStringLiteral("cvAccessibleLogin"));
  connect(login, &QPushButton::clicked, this, [this] { loginDialog(ctx_); });
  loginRow->addWidget(login, 0, Qt::AlignCenter);
  stack_->addWidget(loginPage_);

  errorPage_ = netWorkErrorWidget(ctx, accountNetworkErrorSource(ctx), this);
  stack_->addWidget(errorPage_);

  loadingPage_ = new QWidget(this);
  auto *loadingRow = new QHBoxLayout(loadingPage_);
  auto *spinner = new QProgressBar(loadingPage_);
  spinner->setObjectName(QStringLiteral("cvAccessibleSpinner"));
  // A range of 0 to 0 turns the bar into a busy indicator with no percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(120);
  loadingRow->addWidget(spinner, 0, Qt::AlignCenter);
  stack_->addWidget(loadingPage_);

  listsPage_ = new QWidget(this);
  auto *col = new QVBoxLayout(listsPage_);
  col->setContentsMargins(0, 0, 0, 0);
  QPointer<GroupModel> group = group_;
  col->addWidget(buildErrorBanner(
      ctx, [group] { if (group) group->groupLoadError->set(QString()); }, group_->groupLoadError, group_->groupLoading,
      listsPage_));
  auto *body = new QHBoxLayout;
  body->setSpacing(12);
  col->addLayout(body, 1);
  auto *left = new QFrame(listsPage_);
  left->setObjectName(QStringLiteral("cvAccessibleLeft"));
  left->setFixedWidth(150);
  left->setFrameShape(QFrame::StyledPanel);
  auto *leftCol = new QVBoxLayout(left);
  leftCol->setContentsMargins(0, 4, 0, 4);
  search_ = new QLineEdit(group_->searchAccessibleItemNameText->value(), left);
  search_->setObjectName(QStringLiteral("cvAccessibleSearch"));
  search_->setFrame(false);
  search_->setPlaceholderText(translate(ctx, QStringLiteral("Search")));
  searchIcon_ = search_->addAction(searchGlyph(search_->palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
  searchIcon_->setObjectName(QStringLiteral("cvAccessibleSearchIcon"));
  // textEdited fires for the user's typing but not for setText, so copying the model's text into
  // the box further down does not come back here and clear the selection.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString &text) {
    if (!group_) return;
    group_->searchAccessibleItemNameText->set(text);
    // A new search drops the selection; otherwise a selected row that the search hides would go on
    // narrowing the devices.
    group_->selectedAccessibleItemName->set(QString());
  });
  leftCol->addWidget(search_);
  items_ = new QListWidget(left);
  items_->setObjectName(QStringLiteral("cvAccessibleItems"));
  items_->setFrameShape(QFrame::NoFrame);
  // The list's own selection is off because the highlight is painted from the model's selection
  // when the rows are rebuilt.
  items_->setSelectionMode(QAbstractItemView::NoSelection);
  items_->setIconSize(QSize(20, 20));
  items_->setItemDelegate(new AccessibleItemDelegate(translate(ctx, QStringLiteral("Me")), items_));
  connect(items_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { itemClicked(items_->row(item)); });
  leftCol->addWidget(items_, 1);
  body->addWidget(left);
  if (devices_) {
    devices_->setParent(listsPage_);
    body->addWidget(devices_, 1);
    QPointer<GroupModel> model = group_;
    // The filter holds a guarded pointer to the model and not the panel, and lets every device
    // through once the model is gone.
    devices_->peerModel()->setFilter([model](const Peer &p) { return !model || accessibleDeviceShown(*model, p); });
  } else {
    body->addStretch(1);
  }
  stack_->addWidget(listsPage_);

  // The user name and the network error decide the page, so they switch it at once instead of
  // waiting for the deferred refresh.
  for (auto *o : {user_->userName.get(), user_->networkError.get()}) o->bind(this, [this](const QString &) { refreshState(); });
  group_->groupLoading->bind(this, [this](bool) { refreshState(); });
  group_->deviceGroups->bind(this, [this](const QList<DeviceGroupPayload> &) { scheduleLists(); });
  group_->users->bind(this, [this](const QList<UserPayload> &) { scheduleLists(); });
  group_->peers->bind(this, [this](const QList<Peer> &) { scheduleLists(); });
  group_->searchAccessibleItemNameText->bind(this, [this](const QString &text) {
    // When the change came from typing, the texts are already equal; setting the text again would
    // throw the cursor to the end of the box.
    if (search_->text() != text) search_->setText(text);
    scheduleLists();
  });
  group_->selectedAccessibleItemName->bind(this, [this](const QString &) { scheduleLists(); });
  group_->isSelectedDeviceGroup->bind(this, [this](bool) { scheduleLists(); });
  // The first fill runs directly, so the panel shows the model's present state as soon as it is
  // constructed.
  refreshState();
  rebuildItems();
  refreshDevices();
}

// Row highlights and the search icon take their colours when they are made, so a theme change
// needs a refresh. The check on the list covers events that arrive before it exists.
void AccessibleDevicesPanel::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (items_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)) scheduleLists();
}

void AccessibleDevicesPanel::scheduleLists() {
  // Once per turn of the event loop, and never inside a click on a row that the rebuild removes.
  if (listsScheduled_) return;
  listsScheduled_ = true;
  // The panel is the timer's context, so a pending refresh is dropped if the panel is destroyed
  // first.
  QTimer::singleShot(0, this, [this] {
    // Cleared before the work starts, so a change raised during the refresh can queue another one
    // instead of being lost.
    listsScheduled_ = false;
    // The magnifier in the hint colour of the theme in force.
    if (searchIcon_) searchIcon_->setIcon(searchGlyph(search_->palette().color(QPalette::PlaceholderText)));
    // The page is checked again here because the loading page depends on whether the lists are
    // empty.
    refreshState();
    rebuildItems();
    refreshDevices();
  });
}

QString AccessibleDevicesPanel::shownState() const {
  QWidget *w = stack_->currentWidget();
  if (w == loginPage_) return QStringLiteral("login");
  if (w == errorPage_) return QStringLiteral("network-error");
  if (w == loadingPage_) return QStringLiteral("loading");
  return QStringLiteral("lists");
}

void AccessibleDevicesPanel::refreshState() {
  if (!user_ || !group_) return;
  // The tests run in order of priority: no user name beats a network error, and an error beats
  // loading. Loading takes the page only while groups, users and devices are all empty, so a
  // reload leaves the lists already on screen in view.
  QWidget *page = listsPage_;
  if (user_->userName->value().isEmpty())
    page = loginPage_;
  else if (!user_->networkError->value().isEmpty())
    page = errorPage_;
  else if (group_->groupLoading->value() && group_->deviceGroups->value().isEmpty() && group_->users->value().isEmpty() &&
           group_->peers->value().isEmpty())
    page = loadingPage_;
  stack_->setCurrentWidget(page);
}

void AccessibleDevicesPanel::rebuildItems() {
  if (!group_) return;
  listing_ = accessibleListing(group_->deviceGroups->value(), group_->users->value(),
                               group_->searchAccessibleItemNameText->value());
  const QString selected = group_->selectedAccessibleItemName->value();
  const bool selectedGroup = group_->isSelectedDeviceGroup->value();
  const QString me = user_ ? user_->userName->value() : QString();
  const QColor highlight = MyTheme::color(window()).highlightBackground;
  items_->clear();
  for (const auto &g : listing_.groups) {
    auto *item = new QListWidgetItem(QIcon(deviceGroupGlyph()), g.name, items_);
    item->setData(kAccessibleNameRole, g.name);
    item->setData(kAccessibleIsGroupRole, true);
    // The kind is compared as well as the name, so when a group and a user are both called "lab"
    // only the selected one is highlighted.
    if (selectedGroup && selected == g.name) item->setBackground(highlight);
  }
  for (qsizetype i = 0; i < listing_.users.size(); ++i) {
    const UserPayload &u = listing_.users[i];
    const QString &label = listing_.userLabels[i];
    auto *item = new QListWidgetItem(QIcon(accessibleAvatar(u.name, label)), label, items_);
    item->setData(kAccessibleNameRole, u.name);
    item->setData(kAccessibleIsGroupRole, false);
    // The empty check keeps a user with an empty name from being tagged while nobody is signed in.
    item->setData(kAccessibleIsMeRole, !me.isEmpty() && u.name == me);
    if (!selectedGroup && selected == u.name) item->setBackground(highlight);
  }
}

void AccessibleDevicesPanel::refreshDevices() {
  // The view's list is the group model's devices as last loaded; the filter is applied again.
  if (group_ && devices_) devices_->peerModel()->rebuild();
}

void AccessibleDevicesPanel::itemClicked(int row) {
  QListWidgetItem *item = items_->item(row);
  if (!item || !group_) return;
  const QString name = item->data(kAccessibleNameRole).toString();
  // The kind first, then the name: a tap on an item named like the selection of the other kind
  // removes the selection.
  group_->isSelectedDeviceGroup->set(item->data(kAccessibleIsGroupRole).toBool());
  // Clicking the selected row again clears the name, which shows the devices of every user and
  // group. Both writes here may trigger a refresh, but they fall in the same turn and end in a
  // single rebuild.
  group_->selectedAccessibleItemName->set(group_->selectedAccessibleItemName->value() == name ? QString() : name);
}
