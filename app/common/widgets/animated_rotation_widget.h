// A small icon button whose content makes one full turn on every press.
#pragma once

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class AnimatedRotationWidget : public QWidget {
  Q_OBJECT
 public:
  // `child` is drawn turned; it stays hidden and is only painted through this widget.
  AnimatedRotationWidget(QWidget *child, std::function<void()> onPressed, std::function<void(bool)> onHover = {},
                         QWidget *parent = nullptr);

  // Full turns made so far (the target of the running animation).
  double turns() const { return turns_; }
  // The angle drawn now, in degrees.
  double angle() const { return angle_; }
  QVariantAnimation *animation() { return &animation_; }

  static constexpr int kDurationMs = 200;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  QSize sizeHint() const override;

 private:
  QWidget *child_;
  std::function<void()> onPressed_;
  std::function<void(bool)> onHover_;
  double turns_ = 0;
  double angle_ = 0;
  QVariantAnimation animation_;
};
