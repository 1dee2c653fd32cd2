// An on/off switch drawn as a switch (a rounded track with a round knob that sits at the right
// when on), for settings that act at once. It is a check box underneath: checked, toggled and
// clicked keep their meaning, and a click anywhere on it flips it.
#pragma once

#include <QCheckBox>

class SwitchBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit SwitchBox(QWidget *parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool hitButton(const QPoint &pos) const override;
};
