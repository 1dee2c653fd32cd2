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
#include "desktop/widgets/toolbar_menu_rows.h"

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
  QCoro::Task<std::vector<ToolbarMenuRow>> rows(QPointer<QWidget> view);
  // Asks the menu to build its rows again (the popup that shows them sets it).
  std::function<void()> rebuild;
  // The custom scale controls under the view-style radios.
  CustomScaleRowBuilder customScaleRow;

  const std::shared_ptr<ScreenAdjustor> &screenAdjustor();
  ResolutionsMenuModel &resolutions();

 private:
  void requestRebuild() const {
    if (rebuild) rebuild();
  }
  QCoro::Task<> viewStyleSection(std::vector<ToolbarMenuRow> &out);
  QCoro::Task<> scrollStyleSection(std::vector<ToolbarMenuRow> &out);
  void resolutionSection(std::vector<ToolbarMenuRow> &out);
  void virtualDisplaySection(std::vector<ToolbarMenuRow> &out);
  void privacySection(std::vector<ToolbarMenuRow> &out);

  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  std::function<void(bool)> setFullscreen_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  std::unique_ptr<ResolutionsMenuModel> resolutions_;
  bool localResolutionRead_ = false;
};

// Opens the Display menu of a session over its window, anchored at `anchor` (window coordinates).
ToolbarMenuPopup *openDisplayMenu(QWidget *context, const QRect &anchor, std::shared_ptr<DisplayMenuState> state);
