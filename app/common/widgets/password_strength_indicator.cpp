/*
 * Rates the followed text each time it changes and shows the level through three coloured bars and
 * a translated label. The constructor subscribes to the text and then calls rebuild once for the
 * starting value; later text and palette changes go through the same rebuild. The bars' palettes
 * hold the colours shown, and barColors reads them back from there.
 */
#include "password_strength_indicator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace {

const QColor kStrengthWeak(0xFF, 0xC1, 0x07);
const QColor kStrengthMedium(0x21, 0x96, 0xF3);
const QColor kStrengthStrong(0x4C, 0xAF, 0x50);

}  // namespace

PasswordStrengthIndicator::PasswordStrengthIndicator(std::shared_ptr<cv::Observable<QString>> text, Translator tr,
                                                     const PasswordStrengthEstimate *estimate, QWidget *parent)
    : QWidget(parent),
      text_(std::move(text)),
      tr_(std::move(tr)),
      estimate_(estimate ? estimate : &zxcvbnStrengthEstimate()) {
  setObjectName(QStringLiteral("cvPasswordStrength"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (int i = 0; i < 3; ++i) {
    auto *bar = new QWidget(this);
    bar->setFixedHeight(8);
    // A plain QWidget paints its palette's Window colour only with this on; without it the colours
    // set in rebuild would not show.
    bar->setAutoFillBackground(true);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(bar, 1);
    bars_ << bar;
  }
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  row->addWidget(label_);
  text_->bind(this, [this](const QString &) { rebuild(); });
  rebuild();
}

QString PasswordStrengthIndicator::labelText() const { return label_->text(); }

QList<QColor> PasswordStrengthIndicator::barColors() const {
  QList<QColor> out;
  for (QWidget *bar : bars_) out << bar->palette().color(QPalette::Window);
  return out;
}

void PasswordStrengthIndicator::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The grey of unlit bars comes from this widget's palette, so a theme change needs a rebuild.
  // Setting the bars' palettes there notifies the bars, not this widget, so it does not loop.
  if (event->type() == QEvent::PaletteChange) rebuild();
}

void PasswordStrengthIndicator::rebuild() {
  const QString &text = text_->value();
  // Empty text counts as 0 without asking the estimator.
  level_ = passwordStrengthLevel(text, text.isEmpty() ? 0 : estimate_->strength(text));
  const QColor grey = palette().color(QPalette::Mid);
  QColor colors[3] = {grey, grey, grey};
  QString label;
  switch (level_) {
    case PasswordStrengthLevel::none:
      break;
    case PasswordStrengthLevel::weak:
      colors[0] = kStrengthWeak;
      label = QStringLiteral("Weak");
      break;
    case PasswordStrengthLevel::medium:
      colors[0] = colors[1] = kStrengthMedium;
      label = QStringLiteral("Medium");
      break;
    case PasswordStrengthLevel::strong:
      colors[0] = colors[1] = colors[2] = kStrengthStrong;
      label = QStringLiteral("Strong");
      break;
  }
  for (int i = 0; i < 3; ++i) {
    QPalette p = bars_[i]->palette();
    p.setColor(QPalette::Window, colors[i]);
    bars_[i]->setPalette(p);
  }
  label_->setText(label.isEmpty() ? QString() : (tr_ ? tr_(label) : label));
  label_->setVisible(!label.isEmpty());
  // 8 between the bars and the label, none while there is no label.
  static_cast<QHBoxLayout *>(layout())->setSpacing(4);
  // With a label, this margin of 4 and the layout spacing of 4 make up the gap of 8.
  label_->setContentsMargins(label.isEmpty() ? 0 : 4, 0, 0, 0);
}
