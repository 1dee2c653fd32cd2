/*
 * Wraps one slider in a widget that takes and reports doubles while the slider works in whole
 * pixels.
 */
#include "desktop/widgets/edge_thickness_control.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

#include "desktop/widgets/rect_value_thumb_shape.h"

namespace {
int thicknessSliderValue(double v) {
  // NaN and infinity give 100; other input is clamped before rounding, so 12 gives 20 and 87.6
  // gives 88.
  if (!std::isfinite(v)) return 100;
  return static_cast<int>(std::lround(std::clamp(v, double(EdgeThicknessControl::kMin), double(EdgeThicknessControl::kMax))));
}
}  // namespace

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged,
                                           std::optional<QColor> primaryColor, QWidget *parent)
    : QWidget(parent), slider_(new RectValueSlider(kMin, kMax, QStringLiteral("px"), this)),
      onChanged_(std::move(onChanged)) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->addWidget(slider_);
  slider_->setPrimaryColor(primaryColor);
  // Set before the connection below exists, so the starting value is not reported as a change.
  slider_->setValue(thicknessSliderValue(value));
  slider_->setEnabled(static_cast<bool>(onChanged_));
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (onChanged_) onChanged_(static_cast<double>(v));
  });
}

void EdgeThicknessControl::setValue(double value) {
  // Silences valueChanged, which would otherwise pass the new value to onChanged_.
  const QSignalBlocker block(slider_);
  slider_->setValue(thicknessSliderValue(value));
  slider_->update();
}
