#include "desktop_setting_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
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
#include "models/state_model.h"
#include "models/task_helpers.h"
#include "window_context.h"

namespace {

const QString kSettingPageControllerTag = QStringLiteral("settingPageController");
const QString kSettingPageTabKeyTag = QStringLiteral("settingPageTabKey");
const QString kSettingTabKeysTag = QStringLiteral("settingTabKeys");

using SelectedTab = cv::Observable<SettingsTabKey>;
using PageEntry = QPointer<DesktopSettingPage>;

QList<SettingsTabKey> computeTabKeys(cv::WindowContext &ctx) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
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
  if (!core.isIncomingOnly()) keys << SettingsTabKey::display;
  if (!core.isDisableAccount()) keys << SettingsTabKey::account;
  if (!core.isDisableSettings() && !core.isCustomClient() && !hidden("hide-remote-printer-settings"))
    keys << SettingsTabKey::printer;
  keys << SettingsTabKey::about;
  return keys;
}

QIcon tabIcon(const QWidget *w, SettingsTabKey key) {
  QStyle *s = w->style();
  switch (key) {
    case SettingsTabKey::general: return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case SettingsTabKey::safety: return s->standardIcon(QStyle::SP_DialogYesButton);
    case SettingsTabKey::network: return s->standardIcon(QStyle::SP_DriveNetIcon);
    case SettingsTabKey::display: return s->standardIcon(QStyle::SP_ComputerIcon);
    case SettingsTabKey::account: return s->standardIcon(QStyle::SP_DirHomeIcon);
    case SettingsTabKey::printer: return s->standardIcon(QStyle::SP_FileIcon);
    case SettingsTabKey::about: return s->standardIcon(QStyle::SP_MessageBoxInformation);
  }
  return {};
}

// The black layer of a remote-blocked page: takes every pointer event.
class SettingsShield : public QWidget {
 public:
  explicit SettingsShield(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cvSettingsShield"));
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
    if (!tabKeys(ctx).contains(tab)) return;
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
  QFont hf = heading->font();
  hf.setPointSizeF(20);
  heading->setFont(hf);
  heading->setContentsMargins(15, 10, 0, 10);
  leftCol->addWidget(heading);
  list_ = new QListWidget(left);
  list_->setObjectName(QStringLiteral("cvSettingsTabList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setIconSize(QSize(20, 20));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  for (SettingsTabKey key : keys_) {
    auto *item = new QListWidgetItem(tabIcon(this, key), translate(ctx, tabLabel(key)), list_);
    item->setSizeHint(QSize(200, 42));
    item->setData(Qt::UserRole, static_cast<int>(key));
    QFont f = item->font();
    f.setPointSizeF(15);
    item->setFont(f);
  }
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
    const auto key = static_cast<SettingsTabKey>(item->data(Qt::UserRole).toInt());
    if (key != selected_->value()) jumpTo(key);
  });
  leftCol->addWidget(list_, 1);
  row->addWidget(left);

  auto *divider = new QFrame(panes);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  row->addWidget(divider);

  pages_ = new QStackedWidget(panes);
  pages_->setObjectName(QStringLiteral("cvSettingsPages"));
  pages_->setAutoFillBackground(true);
  for (int i = 0; i < keys_.size(); ++i) {
    auto *holder = new QWidget(pages_);
    auto *lay = new QVBoxLayout(holder);
    lay->setContentsMargins(0, 0, 0, 0);
    pageHolders_ << holder;
    builtPages_ << QPointer<QWidget>();
    pages_->addWidget(holder);
  }
  row->addWidget(pages_, 1);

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

  showTab(start);
  paintList();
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
    if (self->isVisible()) {
      const bool blockable = co_await canBeBlocked(*alive);
      if (!self || !alive) co_return;
      if (self->isVisible()) self->remoteControlBlock_->set(blockable);
    }
    if (!self) co_return;
    const int ms = self->pollMs_;
    if (!co_await cv::sleepFor(ms)) co_return;
  }
}

void DesktopSettingPage::refreshBlock() {
  guard_->setBlocked(remoteControlBlock_->value() && StateGlobal::instance(ctx_).videoConnCount.value() > 0);
}

void DesktopSettingPage::jumpTo(SettingsTabKey key) {
  if (!keys_.contains(key)) return;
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
    builtPages_[i]->deleteLater();
    builtPages_[i] = nullptr;
  }
  if (!builtPages_[index]) {
    QWidget *page = buildSettingsTab(ctx_, key);
    pageHolders_[index]->layout()->addWidget(page);
    builtPages_[index] = page;
  }
  pages_->setCurrentIndex(index);
}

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
    f.setBold(selected);
    item->setFont(f);
  }
  list_->setCurrentRow(static_cast<int>(keys_.indexOf(selected_->value())));
}

void DesktopSettingPage::changeEvent(QEvent *event) {
  if (event->type() == QEvent::PaletteChange) paintList();
  QWidget::changeEvent(event);
}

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
