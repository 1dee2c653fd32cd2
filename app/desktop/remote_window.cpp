#include "remote_window.h"

#include <QPointer>
#include <QVBoxLayout>

#include "common/my_theme.h"
#include "common/widgets/refresh_wrapper.h"
#include "desktop/pages/remote_tab_page.h"
#include "log.h"
#include "models/native_model.h"
#include "models/state_model.h"

ConnectionTabPage *buildRemoteDesktopWindow(cv::WindowContext &context, const nlohmann::json &params) {
  QWidget *window = context.window();
  if (!window) {
    window = new QWidget;
    context.attach(window);
    QObject::connect(&context, &QObject::destroyed, window, [window] { delete window; });
  }
  try {
    PlatformFFI::of(context).bind().mainInitInputSource();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to init the input source: ") + QString::fromUtf8(e.what()));
  }
  StateGlobal::instance(context).getInputSource(true);

  auto *page = new ConnectionTabPage(context, params);
  QPointer<ConnectionTabPage> keep(page);
  cv::WindowContext *ctx = &context;
  // A rebuild makes a new frame around the same tab page, so the sessions stay open.
  auto *wrapper = new RefreshWrapper([keep, ctx]() -> QWidget * {
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("cvRemoteWindowFrame"));
    auto *lay = new QVBoxLayout(frame);
    const int border = static_cast<int>(StateGlobal::instance(*ctx).windowBorderWidth());
    lay->setContentsMargins(border, border, border, border);
    if (keep) lay->addWidget(keep);
    return frame;
  }, window);
  auto *lay = window->layout() ? window->layout() : new QVBoxLayout(window);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(wrapper);

  MyTheme &theme = MyTheme::of(context);
  theme.apply(theme.getThemeModePreference());
  return page;
}
