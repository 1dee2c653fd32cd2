/*
 * Builds the remote-desktop window around one tab page, either as a root view for the caller to
 * place or inside a top-level widget with a wrapper that can rebuild it. Both ways get the page
 * from ensureSessionTabPage and frame it alike, so a rebuild makes a new frame around the same
 * page.
 */
#include "remote_window.h"

#include <QPointer>
#include <QVBoxLayout>

#include <QCheckBox>
#include <QLabel>
#include <QPromise>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/session_ffi.h"
#include "common/widgets/refresh_wrapper.h"
#include "desktop/pages/session_tab_helpers.h"
#include "desktop/pages/remote_tab_page.h"

namespace {

QWidget *frameAround(cv::WindowContext &context, ConnectionTabPage *page) {
  return windowFrameAround(context, page, QStringLiteral("cvRemoteWindowFrame"));
}

}  // namespace

QWidget *remoteDesktopWindowRoot(cv::WindowContext &context, const nlohmann::json &params) {
  return frameAround(context, ensureSessionTabPage<ConnectionTabPage>(context, params));
}

ConnectionTabPage *buildRemoteDesktopWindow(cv::WindowContext &context, const nlohmann::json &params) {
  QWidget *window = context.window();
  if (!window) {
    window = new QWidget;
    context.attach(window);
    // A window made here has no parent, so it is deleted with the context. Naming it as receiver
    // drops the connection if it goes first.
    QObject::connect(&context, &QObject::destroyed, window, [window] { delete window; });
  }
  ConnectionTabPage *page = ensureSessionTabPage<ConnectionTabPage>(context, params);
  QPointer<ConnectionTabPage> keep(page);
  cv::WindowContext *ctx = &context;
  auto *wrapper =
      new RefreshWrapper([keep, ctx](QWidget *) -> QWidget * { return frameAround(*ctx, keep); }, window);
  // A QWidget takes only one layout, so an existing one is reused.
  auto *lay = window->layout() ? window->layout() : new QVBoxLayout(window);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(wrapper);

  MyTheme &theme = MyTheme::of(context);
  theme.apply(theme.getThemeModePreference());
  return page;
}
