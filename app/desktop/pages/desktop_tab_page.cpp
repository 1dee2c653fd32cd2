#include "desktop_tab_page.h"

#include <QVBoxLayout>

#include "common/translate.h"
#include "common/window_routines.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "log.h"
#include "resize_area.h"
#include "models/native_model.h"
#include "models/peer_states.h"

namespace {

template <typename F>
bool switchOn(cv::WindowContext &context, F ask) {
  try {
    return ask(PlatformFFI::of(context).bind());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

}  // namespace

DesktopTabPage::DesktopTabPage(cv::WindowContext &context, QWidget *parent, HomeBuilder homeBuilder)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("cvDesktopTabPage"));
  RemoteCountState::init(context);
  controller_ = new DesktopTabController(DesktopTabType::main, &context, this);
  context.registry().put(std::make_shared<DesktopTabController *>(controller_));
  connect(controller_, &QObject::destroyed, &context, [&context, c = controller_] {
    auto found = context.registry().find<DesktopTabController *>();
    if (found && *found == c) context.registry().remove<DesktopTabController *>();
  });

  TabInfo home;
  home.key = QStringLiteral("Home");
  home.label = QStringLiteral("Home");
  home.selectedIcon = glyphIcon(Glyph::HomeFilled, 18, tabbar_colors::selectedTabIcon);
  home.unselectedIcon = glyphIcon(Glyph::HomeOutlined, 18, tabbar_colors::unselectedTabIcon);
  home.closable = false;
  // The page follows once the tab frame exists, made in its page stack: a page made elsewhere and
  // moved in would be styled a second time, whole.
  controller_->add(home);

  const bool incomingOnly = switchOn(context, [](CorvaneImpl &b) { return b.isIncomingOnly(); });
  if (incomingOnly) {
    cv::WindowContext *ctx = &context;
    controller_->onSelected = [ctx](const QString &key) {
      auto f = cv::MultiWindow::of(*ctx);
      if (!f) return;
      if (key == QStringLiteral("Home")) {
        f->setSize(getIncomingOnlyHomeSize());
        setResizable(*ctx, false);
      } else {
        setResizable(*ctx, true);
        f->setSize(getIncomingOnlySettingsSize());
      }
    };
  }

  DesktopTabOptions options;
  // The main window's tab labels are translation keys; a language change rebuilds the window.
  {
    cv::WindowContext *ctx = &context;
    options.labelGetter = [ctx](const QString &label) {
      return std::make_shared<cv::Observable<QString>>(translate(*ctx, label));
    };
  }
  if (!incomingOnly && !switchOn(context, [](CorvaneImpl &b) { return b.isDisableSettings(); })) {
    cv::WindowContext *ctx = &context;
    settingsButton_ = new ActionIcon(Glyph::Settings, QStringLiteral("Settings"),
                                     [ctx] { onAddSetting(*ctx, SettingsTabKey::general); }, nullptr, false, 16, 27);
    options.tail = settingsButton_;
  }
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(*controller_, std::move(options), this);
  // The main window is resized by its upper edges (and, without a system frame, by the others);
  // no resize edge while maximised or full screen.
  auto *area = new cv::ResizeArea(tab_, windowManagerEnableResizeEdges | frameResizeEdges, this);
  area->setObjectName(QStringLiteral("cvMainResizeArea"));
  area->setEdgeWidth(resizeEdgeSize);
  tab_->maximized.bind(area, [area](const bool &max) { area->setEdgeWidth(max ? 0 : resizeEdgeSize); });
  lay->addWidget(area);

  QWidget *homePage = homeBuilder ? homeBuilder(tab_->pages()) : nullptr;
  if (!homePage) {
    homePage = new QWidget(tab_->pages());
    homePage->setObjectName(QStringLiteral("cvHomePage"));
  }
  controller_->setPage(home.key, homePage);
}

void DesktopTabPage::onAddSetting(cv::WindowContext &context, SettingsTabKey initialPage) {
  try {
    auto found = context.registry().find<DesktopTabController *>();
    if (!found || !*found) throw std::runtime_error("no tab controller in this window");
    TabInfo settings;
    settings.key = QStringLiteral("Settings");
    settings.label = QStringLiteral("Settings");
    settings.selectedIcon = glyphIcon(Glyph::WrenchFilled, 18, tabbar_colors::selectedTabIcon);
    settings.unselectedIcon = glyphIcon(Glyph::WrenchOutlined, 18, tabbar_colors::unselectedTabIcon);
    settings.closable = true;
    // An open Settings tab keeps its page: adding it again only brings it to the front. Only this
    // controller's own tab counts: after a window rebuild the registry still names the old page
    // until it is deleted, and the new tab page has no Settings tab yet.
    if (!(*found)->widget(settings.key)) settings.page = new DesktopSettingPage(context, initialPage);
    (*found)->add(settings);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to open the settings: ") + QString::fromUtf8(e.what()));
  }
}
