// A small icon button that makes one full turn on every press.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QVariantAnimation>
#include <functional>

class AnimatedRotationWidget : public QAbstractButton {
  Q_OBJECT
 public:
  // `baseTurns` turns the icon at rest (0.5 = upside down). The icon is drawn in `color`, and in
  // `hoverColor` while the pointer is over the button.
  AnimatedRotationWidget(const QIcon &icon, QWidget *parent = nullptr, double baseTurns = 0);

  std::function<void()> onPressed;
  std::function<void(bool hovering)> onHover;

  // Full turns made so far; each press adds one, animated over 200 ms.
  double turns() const { return turns_; }
  // An invalid hover colour means the text colour of the theme in force, read when painting.
  void setColors(const QColor &color, const QColor &hoverColor);

  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

 private:
  void turnOnce();

  QIcon icon_;
  double baseTurns_;
  double turns_ = 0;
  double shownTurns_ = 0;
  bool hovering_ = false;
  QColor color_{0xDD, 0xDD, 0xDD};
  QColor hoverColor_;
  QColor hoverColor() const;
  QVariantAnimation animation_;
};

// The icon in a single colour, for buttons whose icon colour follows their hover state.
QPixmap tintedPixmap(const QIcon &icon, const QSize &size, const QColor &color, qreal devicePixelRatio = 1.0);
