#include "main_window.h"

#include <QVBoxLayout>
#include <QWidget>

#include "common/my_theme.h"
#include "desktop/pages/desktop_tab_page.h"
#include "log.h"
#include "models/native_model.h"
#include "multi_window.h"

void buildMainWindow(cv::WindowContext &context, SubWindowStart startSubWindow) {
  QWidget *window = context.window();
  if (!window) {
    cv::log(QStringLiteral("main window: no top-level widget to build in"));
    return;
  }
  auto facility = cv::QtMultiWindow::create();
  facility->setWindowStart(std::move(startSubWindow));
  facility->attachMainWindow(context);

  // The tab bar draws the caption buttons itself.
  const bool visible = window->isVisible();
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  if (visible) window->show();

  auto *layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new DesktopTabPage(context, window));

  MyTheme &theme = MyTheme::of(context);
  theme.setMainWindow(true);
  theme.apply(theme.getThemeModePreference());
}

GlobalEventRegistrar globalEventRegistrar(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  return [alive](const QString &name, const QString &tag, GlobalEventHandler handler) {
    if (!alive) return false;
    return PlatformFFI::of(*alive).registerEventHandler(
        name, tag, [handler = std::move(handler)](nlohmann::json event) -> QCoro::Task<> {
          handler(event);
          co_return;
        });
  };
}
