// Small controls that several windows share: the fixed-width text button of the home page's cards,
// the draggable divider of the file browser and the drag bar of the floating chat window.
#pragma once

#include <QColor>
#include <QMargins>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "observable.h"

// A 150-wide outlined button with one line of white text (20 points, shrinking to 12 to fit).
// Filled with the accent colour while pressed; its border is grey while hovered, else white.
class FixedWidthButton : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int kWidth = 150;  // wider only for a label that does not fit at the smallest type
  static constexpr int kSmallestPoints = 12;
  static constexpr int kTextMargin = 12;  // left and right of the label
  static constexpr int kSmallestTextMargin = 4;  // what a label too long for the box leaves
  FixedWidthButton(const QString &text, std::function<void()> onTap, QWidget *parent = nullptr);

  cv::Observable<bool> pressed{false};
  cv::Observable<bool> hovered{false};
  QColor backgroundColor() const;
  QColor borderColor() const;
  // The point size the text is drawn at, and the room left and right of it.
  int fittedPointSize() const;
  int textMargin() const { return textMargin_; }

 protected:
  void paintEvent(QPaintEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void enterEvent(QEnterEvent *e) override;
  void leaveEvent(QEvent *e) override;
  bool event(QEvent *e) override;

 private:
  int textMargin_ = kTextMargin;
};

// A vertical line (1 wide, 0xC8B1AFAF by default) over the full height inside `padding`; the
// pointer shows the left-right resize cursor over it, and every move with a button held reports its
// horizontal distance.
class DraggableDivider : public QWidget {
  Q_OBJECT
 public:
  DraggableDivider(std::function<void(double dx)> onDrag, int thickness = 1,
                   QColor color = QColor::fromRgba(0xC8B1AFAF), QMargins padding = {}, QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;

 private:
  std::function<void(double)> onDrag_;
  int thickness_;
  QColor color_;
  QMargins padding_;
  double lastX_ = 0;
};

// The floating chat window's drag bar: 56 high, as wide as it is given; shows `content` and
// reports every drag movement over it.
class CustomAppBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 56;
  CustomAppBar(std::function<void(QPointF delta)> onPanUpdate, QWidget *content = nullptr, QWidget *parent = nullptr);
  QSize sizeHint() const override { return {QWIDGETSIZE_MAX, kHeight}; }

 protected:
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;

 private:
  std::function<void(QPointF)> onPanUpdate_;
  QPointF last_;
};
