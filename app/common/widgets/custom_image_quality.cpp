/*
 * Builds a row with a slider and a percent label, and a second row for the frame rate when the
 * caller asks for one. Starting values are checked first, because the slider scale and the
 * debouncers' initial values derive from them. Moving a slider turns its position into a value,
 * stores it, passes it to the debouncer and refreshes the labels; toggling the box rescales the
 * quality slider and then takes the same path. The stored doubles hold the state, and a position
 * is just the nearest step to them.
 */
#include "custom_image_quality.h"

#include <QGridLayout>
#include <QSignalBlocker>
#include <cmath>

#include "common/translate.h"

namespace {

// Slider positions are whole steps; the quality moves by 5 up to 100 and by 10 up to 2000.
int qualityStep(bool more) { return more ? 10 : 5; }
// Both scales start at 10: 10 + 18 * 5 = 100 and 10 + 199 * 10 = 2000, so the step, the count and
// the maximum must change together.
int qualitySteps(bool more) { return more ? 199 : 18; }
double qualityMax(bool more) { return more ? 2000 : 100; }

QFont biggerFont(QFont f) {
  f.setPointSizeF(15);
  return f;
}

}  // namespace

QString realToText(double value) {
  // Infinity, NaN and whole values from 1e15 up take the shortest form below instead.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    return QString::number(value, 'f', 1);
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

double CustomImageQualityWidget::startQuality(double quality, bool showMoreQuality) {
  // NaN compares false with everything, so the range test below would let it through.
  if (std::isnan(quality)) return 50;
  // Out of range resets instead of clamping: 150 without the larger scale gives 50, not 100.
  return quality < 10 || quality > qualityMax(showMoreQuality) ? 50 : quality;
}

double CustomImageQualityWidget::startFps(double fps) {
  if (std::isnan(fps)) return 30;
  return fps < 5 || fps > 120 ? 30 : fps;
}

CustomImageQualityWidget::CustomImageQualityWidget(cv::WindowContext &ctx, CustomImageQualityArgs args, QWidget *parent)
    : QWidget(parent),
      args_(std::move(args)),
      quality_(startQuality(args_.quality, args_.showMoreQuality)),
      fps_(startFps(args_.fps)),
      more_(quality_ > 100),
      qualityDebouncer_(std::chrono::milliseconds(kDebounceMs),
                        [this](const double &v) {
                          // The box can change the quality even when the slider is disabled for
                          // want of a setter, and calling an empty std::function throws.
                          if (args_.setQuality) args_.setQuality(v);
                        },
                        quality_),
      fpsDebouncer_(std::chrono::milliseconds(kDebounceMs),
                    [this](const double &v) {
                      if (args_.setFps) args_.setFps(v);
                    },
                    fps_) {
  setObjectName(QStringLiteral("cvCustomImageQuality"));
  auto *grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  qualitySlider_ = new QSlider(Qt::Horizontal, this);
  qualitySlider_->setObjectName(QStringLiteral("cvQualitySlider"));
  qualitySlider_->setEnabled(static_cast<bool>(args_.setQuality));
  qualityLabel_ = new QLabel(this);
  qualityLabel_->setFont(biggerFont(qualityLabel_->font()));
  // As wide as the widest value: the sliders kept their length while the value grew ("50%" to
  // "2000%") instead of shrinking under the pointer that drags them.
  qualityLabel_->setMinimumWidth(qualityLabel_->fontMetrics().horizontalAdvance(QStringLiteral("2000%")));
  auto *bitrate = new QLabel(translate(ctx, QStringLiteral("Bitrate")), this);
  bitrate->setFont(biggerFont(bitrate->font()));
  grid->addWidget(qualitySlider_, 0, 0);
  grid->addWidget(qualityLabel_, 0, 1);
  grid->addWidget(bitrate, 0, 2);
  if (args_.showMoreQuality) {
    moreBox_ = new QCheckBox(translate(ctx, QStringLiteral("More")), this);
    moreBox_->setObjectName(QStringLiteral("cvQualityMore"));
    // Set before connecting, so that building the widget does not run onMoreChanged.
    moreBox_->setChecked(more_);
    connect(moreBox_, &QCheckBox::toggled, this, [this](bool on) { onMoreChanged(on); });
    grid->addWidget(moreBox_, 0, 3);
  }
  layoutQualitySlider();
  connect(qualitySlider_, &QSlider::valueChanged, this, [this](int position) {
    quality_ = 10 + position * qualityStep(more_);
    qualityDebouncer_.setValue(quality_);
    showValues();
  });
  if (args_.showFps) {
    fpsSlider_ = new QSlider(Qt::Horizontal, this);
    fpsSlider_->setObjectName(QStringLiteral("cvFpsSlider"));
    fpsSlider_->setRange(0, 23);
    // Positions 0 to 23 stand for 5 to 120. A start of 33 puts the slider at 6 (35), while fps_
    // and the label keep 33 until it moves.
    fpsSlider_->setValue(static_cast<int>(std::lround((fps_ - 5) / 5)));
    fpsSlider_->setEnabled(static_cast<bool>(args_.setFps));
    fpsLabel_ = new QLabel(this);
    fpsLabel_->setFont(biggerFont(fpsLabel_->font()));
    auto *fpsText = new QLabel(translate(ctx, QStringLiteral("FPS")), this);
    fpsText->setFont(biggerFont(fpsText->font()));
    grid->addWidget(fpsSlider_, 1, 0);
    grid->addWidget(fpsLabel_, 1, 1);
    grid->addWidget(fpsText, 1, 2);
    connect(fpsSlider_, &QSlider::valueChanged, this, [this](int position) {
      fps_ = 5 + position * 5;
      fpsDebouncer_.setValue(fps_);
      showValues();
    });
  }
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(2, 2);
  showValues();
}

void CustomImageQualityWidget::layoutQualitySlider() {
  // Without the block, a toggle at 55 would move the slider to lround(4.5) = 5, and its handler
  // would overwrite the quality with 60.
  const QSignalBlocker block(qualitySlider_);
  qualitySlider_->setRange(0, qualitySteps(more_));
  qualitySlider_->setValue(static_cast<int>(std::lround((quality_ - 10) / qualityStep(more_))));
}

void CustomImageQualityWidget::onMoreChanged(bool on) {
  // Must come before layoutQualitySlider, which takes both range and step from it.
  more_ = on;
  if (!on && quality_ > 100) quality_ = 100;
  layoutQualitySlider();
  qualityDebouncer_.setValue(quality_);
  showValues();
}

void CustomImageQualityWidget::showValues() {
  qualityLabel_->setText(QString::number(std::lround(quality_)) + QStringLiteral("%"));
  if (fpsLabel_) fpsLabel_->setText(QString::number(std::lround(fps_)));
}
