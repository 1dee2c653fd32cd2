// A plain-text label that reports clicks: the links of the help cards.
#pragma once

#include <QLabel>

class StatusLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit StatusLinkLabel(const QString &text, QWidget *parent = nullptr);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
};
