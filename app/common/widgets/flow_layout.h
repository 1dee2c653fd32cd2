// A layout that places its items left to right at their natural size and wraps to a new row when
// the next one does not fit (chips of tags). Spacing is the same between items and between rows.
#pragma once

#include <QLayout>
#include <QList>

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget *parent = nullptr, int spacing = 0);
  ~FlowLayout() override;

  void addItem(QLayoutItem *item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem *itemAt(int index) const override { return items_.value(index); }
  QLayoutItem *takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override { return minimumSize(); }
  void setGeometry(const QRect &rect) override;

 private:
  // Places (or only measures) the items in `rect`; returns the height used.
  int arrange(const QRect &rect, bool place) const;
  QList<QLayoutItem *> items_;
  int gap_;
};
