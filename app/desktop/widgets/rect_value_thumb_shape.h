// The rectangular value thumb of the toolbar's sliders (edge-scroll thickness, custom scale): a
// rounded box that shows the slider's value with its unit, and the slider that draws it.
#pragma once

#include <QColor>
#include <QPainter>
#include <QSizeF>
#include <QSlider>
#include <QString>
#include <functional>
#include <optional>

class RectValueThumbShape {
 public:
  RectValueThumbShape(double min, double max, QString unit = {},
                      std::function<QString(double position)> formatter = nullptr);

  double min = 0;
  double max = 1;
  double width = 52;
  double height = 24;
  double radius = 4;
  QString unit;
  // From the slider position (0..1) to the shown number; absent: min + position * (max - min),
  // rounded.
  std::function<QString(double position)> formatter;

  QSizeF preferredSize() const { return {width, height}; }
  // What the thumb reads at that position, unit included.
  QString label(double position) const;
  // Paints the box centred on `center`, filled with `fill`, and the label in white.
  void paint(QPainter &painter, QPointF center, double position, const QColor &fill) const;

  // The fill between the disabled and the enabled thumb colour, `enabledness` from 0 (disabled) to
  // 1 (enabled); a bright blue when neither colour is given.
  static QColor fillColor(std::optional<QColor> thumb, std::optional<QColor> disabledThumb, double enabledness);
  static inline const QColor kFallbackBlue = QColor(0x21, 0x96, 0xF3);
};

// A horizontal slider over whole steps whose thumb is a RectValueThumbShape. Track and thumb take
// the primary colour (the palette's highlight unless one is given); the part of the track right
// of the thumb takes it at 10 % opacity, 35 % on a dark surface. No value bubble.
class RectValueSlider : public QSlider {
  Q_OBJECT
 public:
  RectValueSlider(int min, int max, QString unit = {}, QWidget *parent = nullptr);

  RectValueThumbShape &shape() { return shape_; }
  const RectValueThumbShape &shape() const { return shape_; }
  // 0 at the minimum, 1 at the maximum.
  double position() const;
  void setPrimaryColor(std::optional<QColor> color);
  QColor primaryColor() const;
  // The thumb's box in widget coordinates for the current value.
  QRectF thumbRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  int valueAt(double x) const;
  void updateAccessibleText();
  RectValueThumbShape shape_;
  std::optional<QColor> primary_;
  bool dragging_ = false;
};
