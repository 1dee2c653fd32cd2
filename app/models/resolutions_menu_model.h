// The state and choices of the Display menu's "Resolution" submenu for one session: which rows it
// has, which one is selected, and the change of the remote display's resolution, followed three
// seconds later by fitting the window when the peer carried it out. Knows no widgets.
#pragma once

#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class FFI;
class WindowFitter;

class ResolutionsMenuModel {
 public:
  ResolutionsMenuModel(std::shared_ptr<FFI> ffi, QString peerId, std::shared_ptr<WindowFitter> fitter);

  // The submenu exists: keyboard permission, one display shown, and a virtual display or more than
  // one supported resolution.
  bool visible() const;
  bool showOriginal() const;
  bool showFitLocal() const;
  bool isVirtual() const;
  // The selected row: "custom" when that was the last choice for this peer and display, else the
  // shown size ("1920x1080"; "0x0" without one).
  QString groupValue() const;
  // The display's native size, when the peer lists exactly it among its resolutions.
  std::optional<QSize> originalRow() const;
  std::optional<QSize> bestFit() const;
  bool remoteResolutionFitsLocal() const;
  // The shown rectangle in the display's logical pixels (divided by the display's scale).
  std::optional<QRectF> scaledRect() const;
  // The supported resolutions as row values, in the peer's order.
  QStringList supportedValues() const;
  // Row labels.
  QString originalLabel() const;
  QString fitLocalLabel() const;

  // A radio row was chosen (a supported size or "custom"): remembered, then sent unless it is the
  // size in effect.
  void onChanged(const std::optional<QString> &value);
  void chooseOriginal();
  void chooseFitLocal();
  QCoro::Task<> changeResolution(int width, int height);

  // The custom row's fields: digits only, at most four; they start from the shown size.
  QString customWidth() const { return customWidth_; }
  QString customHeight() const { return customHeight_; }
  void setCustomWidth(const QString &text);
  void setCustomHeight(const QString &text);
  static QString filterField(const QString &text);
  // Fills the fields from the shown size, once.
  void startCustomFields();

  // The local main display: from the core, or on Wayland from the screen that holds the window.
  std::optional<QSize> localResolution;
  void loadLocalResolution();
  std::function<std::optional<QSize>()> waylandScreenSize;

  int followUpDelayMs = 3000;

 private:
  int currentDisplay() const;
  std::weak_ptr<FFI> ffi_;
  QString peerId_;
  std::shared_ptr<WindowFitter> fitter_;
  QString customWidth_, customHeight_;
  bool customStarted_ = false;
};
