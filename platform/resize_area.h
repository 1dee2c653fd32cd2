// A frameless window's resize area: a pointer pressed within `edgeWidth` of an enabled edge starts a
// system resize of the window. It draws nothing and lets every other press through.
#pragma once

#include <QMargins>
#include <QWidget>

namespace cv {

class ResizeArea : public QWidget {
  Q_OBJECT
 public:
  ResizeArea(QWidget *content, int enabledEdges, QWidget *parent = nullptr);

  void setEdgeWidth(double width) { edgeWidth_ = width; }
  double edgeWidth() const { return edgeWidth_; }
  void setEnabledEdges(int edges) { edges_ = edges; }
  void setInsets(const QMargins &insets) { insets_ = insets; }
  // The window edges (Qt::Edges) under `pos` (this widget's coordinates); none outside the area.
  Qt::Edges edgesAt(const QPoint &pos) const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  int edges_;
  double edgeWidth_ = 5;
  QMargins insets_;
  bool cursorSet_ = false;
  bool pressTaken_ = false;  // a press on an edge began a resize: its moves and release are the resize's
};

}  // namespace cv
