// Fits a session window to its remote display shown at its original scale (the Display menu's
// "Adjust Window" and the refit after a resolution change). One per Display menu state.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/window_fit.h"

class FFI;
namespace cv {
class WindowContext;
}

class ScreenAdjustor : public WindowFitter, public std::enable_shared_from_this<ScreenAdjustor> {
 public:
  ScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen);

  // Held by a std::shared_ptr (a pressed row keeps it weakly).
  // The menu's section: the row "Adjust Window" and a divider while the window can be fitted.
  // `addRow(label, onPressed)` and `addDivider()` append them.
  QCoro::Task<> adjustWindow(QPointer<QWidget> view, std::function<void(QString, std::function<void()>)> addRow,
                             std::function<void()> addDivider);

  QCoro::Task<bool> isWindowCanBeAdjusted() override { return isWindowCanBeAdjustedFor(nullptr); }
  QCoro::Task<bool> isWindowCanBeAdjustedFor(QPointer<QWidget> view);
  QCoro::Task<> doAdjustWindow() override { return doAdjustWindowFor(nullptr); }
  QCoro::Task<> doAdjustWindowFor(QPointer<QWidget> view);
  void updateScreen();
  std::optional<bool> isWindowMaximized() override;
  bool isFullscreen() override;
  std::optional<QRectF> getAdjustedWindowFrame(QSizeF viewSize, bool forMenu = false);

  std::optional<ScreenInfo> currentScreen;
  // How long leaving full screen is given before the frame is measured again.
  int fullscreenExitWaitMs = 700;
  // Where the screen of the window comes from; by default the QScreen under the window. Tests set
  // their own.
  std::function<std::optional<ScreenInfo>()> screenSource;

 private:
  cv::WindowContext *context() const;
  QWidget *viewOf(QPointer<QWidget> view) const;
  std::weak_ptr<FFI> ffi_;
  std::function<void()> exitFullscreen_;
};
