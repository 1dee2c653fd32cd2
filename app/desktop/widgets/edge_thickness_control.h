// The slider for the width of the edge-scroll border: 20 to 150 pixels in whole steps, its thumb
// reading the value followed by "px". The owner rounds and stores what it reports (the toolbar in
// the session, the settings page as the default of new sessions). Without a change callback it is
// drawn disabled.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class RectValueSlider;

class EdgeThicknessControl : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMin = 20;
  static constexpr int kMax = 150;

  EdgeThicknessControl(double value, std::function<void(double)> onChanged,
                       std::optional<QColor> primaryColor = std::nullopt, QWidget *parent = nullptr);

  RectValueSlider *slider() const { return slider_; }
  // Shows another value without reporting it.
  void setValue(double value);

 private:
  RectValueSlider *slider_;
  std::function<void(double)> onChanged_;
};
