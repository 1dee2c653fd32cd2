/*
 * Builds a row of two buttons and a slider and ties it to CustomScaleControls. Clicks and slider
 * moves go to that object, and its changed signal comes back to refresh(), which sets the slider's
 * step, label and accessible text. The widget keeps no scale of its own, so what it shows is read
 * from the controls each time.
 */
#include "desktop/widgets/custom_scale_menu_controls.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "common/translate.h"
#include "desktop/widgets/rect_value_thumb_shape.h"
#include "models/custom_scale_controls.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

CustomScaleMenuControls::CustomScaleMenuControls(std::weak_ptr<FFI> ffi, std::function<void(int)> onChanged,
                                                 QWidget *parent)
    : QWidget(parent), controls_(std::make_unique<CustomScaleControls>(ffi, std::move(onChanged))) {
  setObjectName(QStringLiteral("cvCustomScaleControls"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto *row = new QHBoxLayout;
  row->setContentsMargins(12, 0, 12, 0);
  const auto button = [](const QString &glyph, const QString &name) {
    auto *b = new QToolButton;
    b->setObjectName(name);
    b->setText(glyph);
    b->setAutoRaise(true);
    b->setMinimumSize(28, 28);
    return b;
  };
  // Without a live session ctx stays null, and the row is built without translated tooltips and
  // accessible name.
  cv::WindowContext *ctx = nullptr;
  if (auto f = ffi.lock()) ctx = &f->context();
  minus_ = button(QStringLiteral("\u2212"), QStringLiteral("cvCustomScaleDecrease"));
  plus_ = button(QStringLiteral("+"), QStringLiteral("cvCustomScaleIncrease"));
  if (ctx) {
    minus_->setToolTip(translate(*ctx, QStringLiteral("Decrease")));
    plus_->setToolTip(translate(*ctx, QStringLiteral("Increase")));
  }
  slider_ = new RectValueSlider(0, kDivisions, QStringLiteral("%"));
  slider_->setObjectName(QStringLiteral("cvCustomScaleSlider"));
  // The thumb shows the percentage in force. Read back from the slider's whole steps it would be
  // off by one for many values above 100 % (995 steps share 900 percentages there).
  slider_->shape().min = CustomScaleControls::kMinPercent;
  slider_->shape().max = CustomScaleControls::kMaxPercent;
  slider_->shape().formatter = [this](double) { return QString::number(controls_->scaleValue()); };
  if (ctx) slider_->setAccessibleName(translate(*ctx, QStringLiteral("Custom scale slider")));
  row->addWidget(minus_);
  row->addWidget(slider_, 1);
  row->addWidget(plus_);
  col->addLayout(row);

  connect(minus_, &QToolButton::clicked, this, [this] { controls_->nudgeScale(-1); });
  connect(plus_, &QToolButton::clicked, this, [this] { controls_->nudgeScale(1); });
  // The step becomes a position from 0 to 1: step 199 of 995 is 0.2. Without the cast, the integer
  // division would give 0 for every step below the last.
  connect(slider_, &QSlider::valueChanged, this, [this](int v) { controls_->onSliderChanged(double(v) / kDivisions); });
  connect(controls_.get(), &CustomScaleControls::changed, this, &CustomScaleMenuControls::refresh);
  refresh();
  // The stored percentage is read once the row is on screen.
  QPointer<CustomScaleMenuControls> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) spawnLogged(self->controls_->init(), QStringLiteral("[CustomScale] init"));
  });
}

// The child widgets are deleted later, by the QWidget base, after controls_ itself is gone.
CustomScaleMenuControls::~CustomScaleMenuControls() { controls_->dispose(); }

void CustomScaleMenuControls::refresh() {
  // The blocker keeps setValue from emitting valueChanged, which would send the rounded step back
  // as if the user had moved the slider: position 0.5 becomes step 498, and 498 / 995 is about
  // 0.5005.
  const QSignalBlocker block(slider_);
  slider_->setValue(int(std::lround(controls_->sliderPos() * kDivisions)));
  slider_->update();  // the thumb's label can change without the slider's step
  slider_->setAccessibleDescription(QString::number(controls_->scaleValue()) + QStringLiteral("%"));
}
