/*
 * Shows the transfer figures of a QualityMonitorModel as two columns of labels. The constructor
 * creates six empty label pairs once; each changed signal then runs refresh, which takes the texts
 * from qualityMonitorRows and writes them in by position. Visibility and size hint both follow the
 * model's show flag, and the parent is resized after each refresh.
 */
#include "common/widgets/quality_monitor.h"

#include <QGridLayout>
#include <QLabel>

QList<QPair<QString, QString>> qualityMonitorRows(const QualityMonitorData &d) {
  const auto orDash = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); };
  QString delay = QStringLiteral("-");
  if (d.delay) {
    // Stripping blanks and zeros leaves nothing when each number is zero: "0 0" gives "0ms", while
    // "30 0" leaves "3" and keeps the real delay. A missing fps counts as zero too.
    QString fps = d.fps.value_or(QString());
    fps.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
    delay = fps.isEmpty() ? QStringLiteral("0") : *d.delay;
  }
  return {{QStringLiteral("Speed"), orDash(d.speed)},
          {QStringLiteral("FPS"), orDash(d.fps)},
          {QStringLiteral("Delay"), delay + QStringLiteral("ms")},
          {QStringLiteral("Target Bitrate"), orDash(d.targetBitrate) + QStringLiteral("kb")},
          {QStringLiteral("Codec"), orDash(d.codecFormat)},
          {QStringLiteral("Chroma"), orDash(d.chroma)}};
}

QualityMonitor::QualityMonitor(QualityMonitorModel &model, QWidget *parent) : QWidget(parent), model_(&model) {
  setObjectName(QStringLiteral("cvQualityMonitorPanel"));
  // A QWidget subclass without its own painting needs this attribute for its style sheet
  // background to appear.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#cvQualityMonitorPanel { background: rgba(0,0,0,0.47); }"));
  setFixedWidth(200);  // labels and values take 8 shares each, with a 1-share gap
  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(0);
  grid->setColumnStretch(0, 8);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 8);
  for (int i = 0; i < 6; ++i) {
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 12px;"));
    auto *value = new QLabel;
    value->setObjectName(QStringLiteral("cvQualityValue%1").arg(i));
    value->setTextFormat(Qt::PlainText);
    // Row 2 is the delay, shown in green; the index relies on the order in qualityMonitorRows.
    value->setStyleSheet(i == 2 ? QStringLiteral("color: #4CAF50; font-size: 12px;")
                                : QStringLiteral("color: white; font-size: 12px;"));
    grid->addWidget(label, i, 0);
    grid->addWidget(value, i, 2);
    rows_.append(QPair<QWidget *, QWidget *>(label, value));
  }
  connect(&model, &QualityMonitorModel::changed, this, &QualityMonitor::refresh);
  refresh();
}

QSize QualityMonitor::sizeHint() const {
  // The guarded pointer turns null when the model is destroyed, and the panel then counts as
  // switched off.
  if (!model_ || !model_->show) return {0, 0};
  return QWidget::sizeHint().boundedTo(QSize(200, QWIDGETSIZE_MAX));
}

void QualityMonitor::refresh() {
  const bool shown = model_ && model_->show;
  if (shown) {
    const auto rows = qualityMonitorRows(model_->data);
    for (int i = 0; i < rows.size() && i < rows_.size(); ++i) {
      static_cast<QLabel *>(rows_[i].first)->setText(rows[i].first);
      static_cast<QLabel *>(rows_[i].second)->setText(rows[i].second);
    }
  }
  setVisible(shown);
  // The changed size hint is announced before the parent adjusts, or the parent could size itself
  // to the old one.
  updateGeometry();
  if (parentWidget()) parentWidget()->adjustSize();
}
