/*
 * Lays out the settings page: a tab list on the left and a stack of lazily built tab pages on the
 * right. The offered tabs are worked out once per registry, and their order in keys_ is also the
 * index of list rows, page holders and stack entries, so these must stay in step. A click, an
 * arrow key or switch2page() ends in jumpTo(), which shows the page first and then sets the
 * observable selection that repaints the list. Input is blocked by a guard around both panes,
 * driven by a polled permission and the count of video connections.
 */
#include "desktop_setting_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <cmath>
#include <QStyle>
#include <QVBoxLayout>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/remote_block.h"
#include "desktop/pages/settings/about_tab.h"
#include "desktop/pages/settings/account_tab.h"
#include "desktop/pages/settings/display_tab.h"
#include "desktop/pages/settings/general_tab.h"
#include "desktop/pages/settings/network_tab.h"
#include "desktop/pages/settings/printer_tab.h"
#include "desktop/pages/settings/safety_tab.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// Each entry is stored in the registry under its type and one of these tags, and is found again
// only by the same pair.
const QString kSettingPageControllerTag = QStringLiteral("settingPageController");
const QString kSettingPageTabKeyTag = QStringLiteral("settingPageTabKey");
const QString kSettingTabKeysTag = QStringLiteral("settingTabKeys");

using SelectedTab = cv::Observable<SettingsTabKey>;
using PageEntry = QPointer<DesktopSettingPage>;

QList<SettingsTabKey> computeTabKeys(cv::WindowContext &ctx) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  // Only the exact value "Y" hides a tab; an empty or other value leaves it shown.
  auto hidden = [&core](const char *key) {
    return core.mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
  };
  QList<SettingsTabKey> keys;
  // Each tab asks its switches in order and stops at the first that hides it.
  if (!hidden("hide-general-settings")) keys << SettingsTabKey::general;
  if (!core.isOutgoingOnly() && !core.isDisableSettings() && !hidden("hide-security-settings"))
    keys << SettingsTabKey::safety;
  if (!core.isCustomClient() && !core.isDisableSettings() && !hidden("hide-network-settings"))
    keys << SettingsTabKey::network;
  // Display and Account do not ask isDisableSettings(). With that switch alone set, the list is
  // General, Display, Account and About.
  if (!core.isIncomingOnly()) keys << SettingsTabKey::display;
  if (!core.isDisableAccount()) keys << SettingsTabKey::account;
  if (!core.isDisableSettings() && !core.isCustomClient() && !hidden("hide-remote-printer-settings"))
    keys << SettingsTabKey::printer;
  // Added without a condition, so the list is never empty and the page's constructor may call
  // first() on it.
  keys << SettingsTabKey::about;
  return keys;
}

// A tab's icon in a 20-unit box. Stroked, it is the tab's outlined icon (the tabs not selected);
// filled by the odd-even rule, where inner outlines become holes, the filled one (the selected tab).
QPainterPath settingsTabGlyph(SettingsTabKey key) {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  const QPointF c(10, 10);
  switch (key) {
    case SettingsTabKey::general: {  // a cog
      QPolygonF cog;
      for (int i = 0; i < 32; ++i) {
        const qreal angle = (i - 1.5) * M_PI / 16;  // eight teeth, four points each
        // Points 0 and 1 of each four lie on the outer radius and 2 and 3 on the inner one. The
        // first tooth has its outer points at about -16.9 and -5.6 degrees, and the gap after it
        // has its points at 5.6 and 16.9 degrees.
        const qreal r = (i % 4 < 2) ? 8.6 : 6.6;
        cog << c + QPointF(r * std::cos(angle), r * std::sin(angle));
      }
      // Closes the outline, so the stroked icon has no gap between the last point and the first.
      cog << cog.first();
      path.addPolygon(cog);
      path.addEllipse(c, 2.8, 2.8);
      break;
    }
    case SettingsTabKey::safety: {  // a shield with a keyhole
      path.moveTo(10, 1.5);
      path.lineTo(17, 4.2);
      path.cubicTo(17, 11.5, 14.5, 16, 10, 18.5);
      path.cubicTo(5.5, 16, 3, 11.5, 3, 4.2);
      path.closeSubpath();
      path.addEllipse(QPointF(10, 8.6), 1.9, 1.9);
      path.addRect(QRectF(9.2, 9.8, 1.6, 3.6));
      break;
    }
    case SettingsTabKey::network: {  // a globe
      path.addEllipse(c, 8.3, 8.3);
      path.addEllipse(c, 3.6, 8.3);
      // When filled, the bar flips what it crosses: it is cut out of the solid left and right
      // parts and is solid across the hole of the inner ellipse.
      path.addRect(QRectF(1.7, 9.3, 16.6, 1.4));
      break;
    }
    case SettingsTabKey::display: {  // a screen on its stand
      path.addRoundedRect(QRectF(1.7, 3, 16.6, 11), 1.6, 1.6);
      // Lies wholly inside the frame, so the filled icon shows the screen area as a hole with a
      // solid border around it.
      path.addRect(QRectF(3.7, 5, 12.6, 7));
      path.addRect(QRectF(8.6, 14, 2.8, 2.4));
      path.addRoundedRect(QRectF(5.5, 16.4, 9, 1.8), 0.9, 0.9);
      break;
    }
    case SettingsTabKey::account: {  // a person
      path.addEllipse(QPointF(10, 6.2), 3.6, 3.6);
      path.moveTo(2.8, 18.3);
      path.cubicTo(2.8, 13.2, 6.2, 11.4, 10, 11.4);
      path.cubicTo(13.8, 11.4, 17.2, 13.2, 17.2, 18.3);
      path.closeSubpath();
      break;
    }
    case SettingsTabKey::printer: {  // a printer with its sheet
      path.addRect(QRectF(5.8, 1.8, 8.4, 4.6));
      path.addRoundedRect(QRectF(1.8, 6.4, 16.4, 8.4), 1.6, 1.6);
      // The printer's body ends at y = 14.8 and this sheet runs from 11.6 to 18.2. Filled, the
      // part inside the body is a hole and the part below it is solid.
      path.addRect(QRectF(5.8, 11.6, 8.4, 6.6));
      break;
    }
    case SettingsTabKey::about: {  // an "i" in a circle
      path.addEllipse(c, 8.3, 8.3);
      path.addEllipse(QPointF(10, 6.2), 1.3, 1.3);
      path.addRoundedRect(QRectF(9, 8.8, 2, 6.2), 0.8, 0.8);
      break;
    }
  }
  return path;
}

// A settings tab's icon, `size` pixels: filled or outlined, in `colour`.
QPixmap settingsTabIcon(SettingsTabKey key, bool filled, const QColor &colour, int size, qreal dpr) {
  // The pixmap is sized in device pixels and then told its ratio, so the painter works in logical
  // units. A size of 20 at a ratio of 1.5 gives 30 by 30 pixels, while the scale below stays 1.
  QPixmap pm(qRound(size * dpr), qRound(size * dpr));
  pm.setDevicePixelRatio(dpr);
  // A new pixmap has undefined contents, so it must be cleared before the icon is drawn on it.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 20.0, size / 20.0);
  const QPainterPath glyph = settingsTabGlyph(key);
  if (filled) {
    p.fillPath(glyph, colour);
  } else {
    // The pen width is in units of the 20-unit box and grows with the icon: 1.5 at size 20, 3 at
    // size 40.
    p.strokePath(glyph, QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  return pm;
}

// One row of the tab list: the accent bar of the selected tab (4 wide, 29.4 high), the tab's icon
// (filled in the accent for the selected tab, outlined otherwise) and its label.
// The line between the tab list and the page, in the theme's divider colour read when it is
// painted: the style's line took the text colour, pure white on the dark theme.
class SettingsPaneDivider : public QWidget {
 public:
  explicit SettingsPaneDivider(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cvSettingsDivider"));
    setFixedWidth(1);
  }

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), MyTheme::color(this).divider); }
};

class SettingsTabDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    // The list runs with NoSelection, so the style option never marks a row as selected.
    // paintList() writes this text into the item instead, where assistive tools can read it as
    // well.
    const bool selected = index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("selected");
    const QColor accent = QColor::fromRgba(MyTheme::kAccent);
    const QColor text = option.palette.color(QPalette::WindowText);
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (selected) p->fillRect(QRectF(r.left(), r.center().y() + 0.5 - 14.7, 4, 29.4), accent);
    const auto key = static_cast<SettingsTabKey>(index.data(Qt::UserRole).toInt());
    // Centres the icon. For a row 42 high at y = 0, center().y() is 20, so the icon starts at 11
    // and leaves 11 below it.
    const QRect icon(r.left() + 16, r.center().y() + 1 - 10, 20, 20);
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    p->drawPixmap(icon.topLeft(), settingsTabIcon(key, selected, selected ? accent : text, 20, dpr));
    QFont f = index.data(Qt::FontRole).value<QFont>();
    p->setFont(f);
    p->setPen(selected ? accent : text);
    // Starts 12 pixels after the icon. In a row 200 wide the label runs from 48 to 194, and a
    // longer text is cut with an ellipsis.
    const QRect label(icon.right() + 13, r.top(), r.right() - icon.right() - 17, r.height());
    p->drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(f).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, label.width()));
    // The row the arrows are on, once Tab has brought the focus to the list.
    if ((option.state & QStyle::State_HasFocus) && option.widget && MyTheme::showsFocusRing(option.widget))
      MyTheme::drawFocusRing(*p, QRectF(r).adjusted(8, 3, -6, -3), option.widget);
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, 42}; }
};

// The black layer of a remote-blocked page: takes every pointer event.
class SettingsShield : public QWidget {
 public:
  explicit SettingsShield(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cvSettingsShield"));
    // Keeps mouse events that no handler below accepts, such as moves, from going on to the
    // parent.
    setAttribute(Qt::WA_NoMousePropagation);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
  }
  void mousePressEvent(QMouseEvent *e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
  void wheelEvent(QWheelEvent *e) override { e->accept(); }
};

}  // namespace

// ---- guard ----

SettingsInputGuard::SettingsInputGuard(QWidget *content, QWidget *parent) : QWidget(parent), content_(content) {
  setObjectName(QStringLiteral("cvSettingsInputGuard"));
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(content_);
  shield_ = new SettingsShield(this);
  shield_->hide();
}

void SettingsInputGuard::setBlocked(bool blocked) {
  if (blocked == blocked_) return;
  blocked_ = blocked;
  // A disabled subtree takes neither pointer, keys nor focus, also in views built while blocked.
  content_->setEnabled(!blocked);
  // The shield is brought to the current size and raised here, so it covers the content whatever
  // was resized or added while it was hidden.
  shield_->setGeometry(rect());
  shield_->setVisible(blocked);
  if (blocked) shield_->raise();
}

void SettingsInputGuard::resizeEvent(QResizeEvent *) { shield_->setGeometry(rect()); }

// ---- page ----

QString DesktopSettingPage::tabLabel(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general: return QStringLiteral("General");
    case SettingsTabKey::safety: return QStringLiteral("Security");
    case SettingsTabKey::network: return QStringLiteral("Network");
    case SettingsTabKey::display: return QStringLiteral("Display");
    case SettingsTabKey::account: return QStringLiteral("Account");
    case SettingsTabKey::printer: return QStringLiteral("Printer");
    case SettingsTabKey::about: return QStringLiteral("About");
  }
  return {};
}

QList<SettingsTabKey> DesktopSettingPage::tabKeys(cv::WindowContext &ctx) {
  // The list is worked out once and then reused for this registry, so a switch that changes later
  // does not add or remove a tab while the entry is there.
  if (auto cached = ctx.registry().find<QList<SettingsTabKey>>(kSettingTabKeysTag)) return *cached;
  QList<SettingsTabKey> keys;
  try {
    keys = computeTabKeys(ctx);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the settings tabs: ") + errorText(e));
    keys = {SettingsTabKey::about};
    return keys;  // not kept: the next page asks again
  }
  ctx.registry().put(std::make_shared<QList<SettingsTabKey>>(keys), kSettingTabKeysTag, true);
  return keys;
}

void DesktopSettingPage::switch2page(cv::WindowContext &ctx, SettingsTabKey tab) {
  try {
    // A tab that is not offered is ignored, and the settings are not opened for it either.
    if (!tabKeys(ctx).contains(tab)) return;
    // Looked up before onAddSetting(), so only a page that was registered before that call is told
    // to jump. The entry holds a QPointer, so both the entry and the page in it are checked.
    const auto page = ctx.registry().find<PageEntry>(kSettingPageControllerTag);
    const auto selected = ctx.registry().find<SelectedTab>(kSettingPageTabKeyTag);
    DesktopTabPage::onAddSetting(ctx, tab);
    if (page && *page && selected) (*page)->jumpTo(tab);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("switch2page failed: ") + QString::fromUtf8(e.what()));
  }
}

DesktopSettingPage::DesktopSettingPage(cv::WindowContext &ctx, SettingsTabKey initialPage, QWidget *parent)
    : QWidget(parent),
      ctx_(ctx),
      initialPage_(initialPage),
      keys_(tabKeys(ctx)),
      mouseBlocked_(std::make_shared<cv::Observable<bool>>(false)),
      remoteControlBlock_(std::make_shared<cv::Observable<bool>>(false)) {
  setObjectName(QStringLiteral("cvSettingPage"));
  // An initial tab that is not offered falls back to the first one, which is About when all others
  // are hidden.
  const SettingsTabKey start = keys_.contains(initialPage) ? initialPage : keys_.first();
  selected_ = std::make_shared<SelectedTab>(start);
  ctx.registry().put(selected_, kSettingPageTabKeyTag);
  selfEntry_ = std::make_shared<PageEntry>(this);
  ctx.registry().put(selfEntry_, kSettingPageControllerTag);

  auto *panes = new QWidget;
  auto *row = new QHBoxLayout(panes);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto *left = new QWidget(panes);
  left->setObjectName(QStringLiteral("cvSettingsLeftPane"));
  left->setFixedWidth(200);
  auto *leftCol = new QVBoxLayout(left);
  leftCol->setContentsMargins(0, 0, 0, 0);
  auto *heading = new QLabel(translate(ctx, QStringLiteral("Settings")), left);
  heading->setObjectName(QStringLiteral("cvSettingsHeading"));
  heading->setTextFormat(Qt::PlainText);
  QFont hf = heading->font();
  hf.setPointSizeF(20);
  // A long translation ("Einstellungen") takes a smaller size rather than running into the divider.
  constexpr int kHeadingLeft = 15, kHeadingRight = 8;
  // The text may be 177 pixels wide (200 - 15 - 8). The size drops one point at a time from 20 and
  // stops at 12, even if the text is still too wide there.
  while (hf.pointSizeF() > 12 && QFontMetrics(hf).horizontalAdvance(heading->text()) > 200 - kHeadingLeft - kHeadingRight)
    hf.setPointSizeF(hf.pointSizeF() - 1);
  heading->setFont(hf);
  heading->setContentsMargins(kHeadingLeft, 10, kHeadingRight, 10);
  QPalette headingPalette = heading->palette();
  headingPalette.setColor(QPalette::WindowText, QColor::fromRgba(MyTheme::kAccent));
  heading->setPalette(headingPalette);
  leftCol->addWidget(heading);
  list_ = new QListWidget(left);
  list_->setObjectName(QStringLiteral("cvSettingsTabList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setIconSize(QSize(20, 20));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // Tab reaches the list (a click leaves the focus where it was); the arrows then switch the tab,
  // as a click on it does.
  list_->setFocusPolicy(Qt::TabFocus);
  list_->setItemDelegate(new SettingsTabDelegate(list_));
  for (SettingsTabKey key : keys_) {
    auto *item = new QListWidgetItem(translate(ctx, tabLabel(key)), list_);
    item->setSizeHint(QSize(200, 42));
    item->setData(Qt::UserRole, static_cast<int>(key));
    QFont f = item->font();
    f.setPointSizeF(15);
    item->setFont(f);
  }
  // A click makes its row current as the arrows do.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Setting the current row from paintList() also arrives here. The comparison with selected_
    // ends that round trip, because the row then matches the value already set.
    if (row >= 0 && row < keys_.size() && keys_[row] != selected_->value()) jumpTo(keys_[row]);
  });
  leftCol->addWidget(list_, 1);
  row->addWidget(left);

  auto *divider = new SettingsPaneDivider(panes);
  row->addWidget(divider);

  pages_ = new QStackedWidget(panes);
  pages_->setObjectName(QStringLiteral("cvSettingsPages"));
  pages_->setAutoFillBackground(true);
  // The stack gets one empty holder per key, in the order of keys_. The tab pages themselves are
  // built by showTab() when they are first needed.
  for (int i = 0; i < keys_.size(); ++i) {
    auto *holder = new QWidget(pages_);
    auto *lay = new QVBoxLayout(holder);
    lay->setContentsMargins(0, 0, 0, 0);
    pageHolders_ << holder;
    builtPages_ << QPointer<QWidget>();
    pages_->addWidget(holder);
  }
  row->addWidget(pages_, 1);

  // Two independent blocks are nested here: the guard follows remoteControlBlock_ through
  // refreshBlock(), and the wrapper around it gets mouseBlocked_.
  guard_ = new SettingsInputGuard(panes);
  mouseBlock_ = buildRemoteBlock(ctx, mouseBlocked_, guard_, false, canBeBlockedGate(ctx), this);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(mouseBlock_);

  selected_->bind(this, [this](const SettingsTabKey &) { paintList(); });
  remoteControlBlock_->bind(this, [this](const bool &) { refreshBlock(); });
  StateGlobal::instance(ctx).videoConnCount.bind(this, [this](const int &) { refreshBlock(); });
  QPointer<cv::WindowContext> alive(&ctx);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this, alive](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && alive)
      spawnLogged(shouldBeBlocked(*alive, mouseBlocked_, canBeBlockedGate(*alive)), QStringLiteral("shouldBeBlocked"));
  });

  // Needs the list and the holders filled above. selected_ already holds `start`, so nothing has
  // announced it yet, and both the page and the list are brought up by hand.
  showTab(start);
  paintList();
  // Waits for the event loop, so the caller has a chance to show the page first. poll() skips its
  // question while the page is hidden, and would otherwise lose a whole interval.
  QTimer::singleShot(0, this, [this] { spawnLogged(poll(), QStringLiteral("settings remote-control poll")); });
}

DesktopSettingPage::~DesktopSettingPage() {
  alive_ = false;
  // Only our own entries: a page opened later may have registered its own meanwhile.
  if (ctx_.registry().find<PageEntry>(kSettingPageControllerTag) == selfEntry_)
    ctx_.registry().remove<PageEntry>(kSettingPageControllerTag);
  if (ctx_.registry().find<SelectedTab>(kSettingPageTabKeyTag) == selected_)
    ctx_.registry().remove<SelectedTab>(kSettingPageTabKeyTag);
}

QCoro::Task<> DesktopSettingPage::poll() {
  QPointer<DesktopSettingPage> self(this);
  QPointer<cv::WindowContext> alive(&ctx_);
  while (self && alive) {
    // A hidden page asks nothing and keeps its last value, but the loop goes on, so polling
    // resumes after the page is shown again.
    if (self->isVisible()) {
      const bool blockable = co_await canBeBlocked(*alive);
      if (!self || !alive) co_return;
      // Visibility is asked again because the page may have been hidden while the answer was on
      // its way.
      if (self->isVisible()) self->remoteControlBlock_->set(blockable);
    }
    if (!self) co_return;
    const int ms = self->pollMs_;
    // A false result from the wait ends the polling for good.
    if (!co_await cv::sleepFor(ms)) co_return;
  }
}

void DesktopSettingPage::refreshBlock() {
  // Both conditions are needed: with the permission set but no video connection the page stays
  // usable. Each of the two values has a binding that calls this, so a change in either takes
  // effect at once.
  guard_->setBlocked(remoteControlBlock_->value() && StateGlobal::instance(ctx_).videoConnCount.value() > 0);
}

void DesktopSettingPage::jumpTo(SettingsTabKey key) {
  if (!keys_.contains(key)) return;
  // The page is shown before the selection changes, so whoever is bound to selected_ already finds
  // the new tab's page through pageOf().
  showTab(key);
  selected_->set(key);
}

void DesktopSettingPage::showTab(SettingsTabKey key) {
  const int index = static_cast<int>(keys_.indexOf(key));
  if (index < 0) return;
  // Tabs other than Security and Network keep nothing while another tab is shown: the next show
  // builds them afresh from the stores.
  for (int i = 0; i < keys_.size(); ++i) {
    const SettingsTabKey k = keys_[i];
    if (i == index || k == SettingsTabKey::safety || k == SettingsTabKey::network || !builtPages_[i]) continue;
    builtPages_[i]->hide();
    // The old page may be the one whose handler led here, so it is deleted later and not on the
    // spot. The entry is cleared now, so the next show builds a new page.
    builtPages_[i]->deleteLater();
    builtPages_[i] = nullptr;
  }
  // Also true for Security and Network on their first show. Going to the tab already shown keeps
  // its page, with whatever was typed into it.
  if (!builtPages_[index]) {
    QWidget *page = buildSettingsTab(ctx_, key);
    pageHolders_[index]->layout()->addWidget(page);
    builtPages_[index] = page;
  }
  pages_->setCurrentIndex(index);
}

// Null for a tab that is not offered, and for one that is not built at the moment.
QWidget *DesktopSettingPage::pageOf(SettingsTabKey key) const {
  const auto index = keys_.indexOf(key);
  return index < 0 ? nullptr : builtPages_.value(index).data();
}

void DesktopSettingPage::paintList() {
  const QColor accent = QColor::fromRgba(MyTheme::kAccent);
  const QColor text = palette().color(QPalette::WindowText);
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem *item = list_->item(i);
    const bool selected = item->data(Qt::UserRole).toInt() == static_cast<int>(selected_->value());
    item->setForeground(selected ? accent : text);
    item->setData(Qt::AccessibleDescriptionRole, selected ? QStringLiteral("selected") : QString());
    QFont f = item->font();
    // The delegate draws with the item's own font, so the bold set here is what makes the selected
    // row's label bold.
    f.setBold(selected);
    item->setFont(f);
  }
  // Keeps the current row on the selected tab, also after a jump from code, so the arrow keys go
  // on from there.
  list_->setCurrentRow(static_cast<int>(keys_.indexOf(selected_->value())));
}

void DesktopSettingPage::changeEvent(QEvent *event) {
  // The items store the text colour they were given, so a change of theme has to write it again.
  if (event->type() == QEvent::PaletteChange) paintList();
  QWidget::changeEvent(event);
}

// The new page has no parent; the caller must put it in a layout, which takes ownership. A new tab
// key needs a case here as well as in tabLabel() and settingsTabGlyph(), or it would show the
// About page.
QWidget *buildSettingsTab(cv::WindowContext &ctx, SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general: return new GeneralTab(ctx);
    case SettingsTabKey::display: return new DisplayTab(ctx);
    case SettingsTabKey::about: return new AboutTab(ctx);
    case SettingsTabKey::account: return new AccountTab(ctx);
    case SettingsTabKey::safety: return new SafetyTab(ctx);
    case SettingsTabKey::network: return new NetworkTab(ctx);
    case SettingsTabKey::printer: return new PrinterTab(ctx);
  }
  return new AboutTab(ctx);
}
