// The Display menu's custom-scale row: a decrease button, the slider (0..1 in 995 steps, its first
// third 5..100 %) and an increase button, over the logic of CustomScaleControls.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class CustomScaleControls;
class FFI;
class RectValueSlider;
class QToolButton;

class CustomScaleMenuControls : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDivisions = 995;
  CustomScaleMenuControls(std::weak_ptr<FFI> ffi, std::function<void(int)> onChanged = {}, QWidget *parent = nullptr);
  ~CustomScaleMenuControls() override;

  CustomScaleControls &controls() { return *controls_; }
  RectValueSlider *slider() const { return slider_; }
  QToolButton *decreaseButton() const { return minus_; }
  QToolButton *increaseButton() const { return plus_; }

 private:
  void refresh();
  std::unique_ptr<CustomScaleControls> controls_;
  RectValueSlider *slider_ = nullptr;
  QToolButton *minus_ = nullptr;
  QToolButton *plus_ = nullptr;
};
