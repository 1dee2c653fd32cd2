// The session toolbar's Display menu: window fit, view style with the custom scale controls,
// scroll style with the edge-scroll thickness, image quality, codec, resolution, virtual displays,
// cursor and display toggles, privacy mode. The rows are built afresh at every build from what the
// core and the session report; the menu keeps only its window fitter and resolution state.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

#include "desktop/widgets/display_menu_slots.h"
#include "desktop/widgets/toolbar_kit.h"

class FFI;
class ResolutionsMenuModel;
class ScreenAdjustor;

class DisplayMenuState : public std::enable_shared_from_this<DisplayMenuState> {
 public:
  // Held by a std::shared_ptr: rows keep it weakly.
  // `setFullscreen` switches the window's full screen (the window fitter leaves it).
  DisplayMenuState(QString peerId, std::shared_ptr<FFI> ffi, std::function<void(bool)> setFullscreen);
  ~DisplayMenuState();

  // The menu's rows, in order. `view` is a widget of the menu's window.
  QCoro::Task<std::vector<ToolbarMenuEntry>> rows(QPointer<QWidget> view);
  // Asks the menu to build its rows again (the button that shows them sets it).
  std::function<void()> rebuild;
  // The custom scale controls under the view-style radios.
  CustomScaleRowBuilder customScaleRow;

  const std::shared_ptr<ScreenAdjustor> &screenAdjustor();
  ResolutionsMenuModel &resolutions();
  std::shared_ptr<FFI> session() const { return ffi_.lock(); }

 private:
  void requestRebuild() const {
    if (rebuild) rebuild();
  }
  QCoro::Task<> viewStyleSection(std::vector<ToolbarMenuEntry> &out);
  QCoro::Task<> scrollStyleSection(std::vector<ToolbarMenuEntry> &out);
  void resolutionSection(std::vector<ToolbarMenuEntry> &out);
  void virtualDisplaySection(std::vector<ToolbarMenuEntry> &out);
  void privacySection(std::vector<ToolbarMenuEntry> &out);

  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  std::function<void(bool)> setFullscreen_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  std::unique_ptr<ResolutionsMenuModel> resolutions_;
  bool localResolutionRead_ = false;
};

// The toolbar's "Display Settings" button of a session: its menu shows the rows built last and
// builds them afresh when it opens and whenever a row asks.
IconSubmenuButton *makeDisplayMenuButton(const QString &tooltip, std::shared_ptr<DisplayMenuState> state);
