// The session's quality panel: six rows of transfer figures in a dark translucent box, empty while
// the session toggle "show-quality-monitor" is off.
#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include "models/quality_monitor_model.h"

// The rows (label, value) for the figures: a dash where a figure is missing; the delay row shows
// "0" while every display's fps is zero, and ends in "ms"; the bitrate row ends in "kb".
QList<QPair<QString, QString>> qualityMonitorRows(const QualityMonitorData &data);

class QualityMonitor : public QWidget {
  Q_OBJECT
 public:
  explicit QualityMonitor(QualityMonitorModel &model, QWidget *parent = nullptr);
  QSize sizeHint() const override;

 private:
  void refresh();
  QPointer<QualityMonitorModel> model_;
  QList<QPair<QWidget *, QWidget *>> rows_;
};
