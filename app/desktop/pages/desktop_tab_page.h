// The body of the main window: the tab frame with a Home tab that is always there and a Settings
// tab opened on demand.
#pragma once

#include <QSize>
#include <QWidget>
#include <functional>

#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"

// The window sizes of a build that only accepts incoming connections.
inline constexpr QSize imcomingOnlyHomeSize{280, 300};
inline QSize getIncomingOnlyHomeSize() { return imcomingOnlyHomeSize + QSize(11, 38); }
inline QSize getIncomingOnlySettingsSize() { return {768, 600}; }

// The tabs of the settings page, in list order.
enum class SettingsTabKey { general, safety, network, display, account, printer, about };

class DesktopTabPage : public QWidget {
  Q_OBJECT
 public:
  // Makes the Home tab's page inside the tab frame's page stack, `host`.
  using HomeBuilder = std::function<QWidget *(QWidget *host)>;
  // The Home tab's page comes from `homeBuilder` (an empty page when there is none, or it gives none).
  explicit DesktopTabPage(cv::WindowContext &context, QWidget *parent = nullptr, HomeBuilder homeBuilder = {});
  // Width of the resize edges while the window is neither maximised nor full screen.
  static constexpr double resizeEdgeSize = 5;

  DesktopTabController &controller() { return *controller_; }
  DesktopTab *tab() const { return tab_; }
  ActionIcon *settingsButton() const { return settingsButton_; }

  // Adds the Settings tab, or selects it when it is open already.
  static void onAddSetting(cv::WindowContext &context, SettingsTabKey initialPage = SettingsTabKey::general);

 private:
  cv::WindowContext &context_;
  DesktopTabController *controller_;
  DesktopTab *tab_;
  ActionIcon *settingsButton_ = nullptr;
};
