// The port-forward window: one tab per peer over the port-forward pages, the window's calls from
// other windows, and its title.
#pragma once

#include <QFuture>
#include <QVariant>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "common/terminal_window_args.h"
#include "desktop/widgets/tab_controller.h"

class DesktopTab;
class PortForwardPage;
namespace cv {
class WindowContext;
}

class PortForwardTabPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardTabPage(cv::WindowContext &ctx, nlohmann::json params, QWidget *parent = nullptr);
  ~PortForwardTabPage() override;

  DesktopTabController &controller() const { return *controller_; }
  DesktopTab *tab() const { return tab_; }
  int windowId() const;
  PortForwardPage *pageOf(const QString &key) const;

  // The window's handler of calls from other windows; every call is answered with no value.
  QFuture<QVariant> handleMethod(const QString &method, const QVariant &argument, int fromWindowId);

 private:
  TabInfo makeTab(const PortForwardArgs &args);
  void onRemoveId();

  cv::WindowContext &ctx_;
  nlohmann::json params_;
  DesktopTabController *controller_ = nullptr;
  DesktopTab *tab_ = nullptr;
};

// The window's root view for the sub-window start-up: a frame around the window's one tab page
// (made with the first tab of `params` on the first call, found again when the view is rebuilt).
class DesktopPortForwardScreen {
 public:
  static QWidget *build(cv::WindowContext &context, const nlohmann::json &params);
};
