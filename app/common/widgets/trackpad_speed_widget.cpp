#include "common/widgets/trackpad_speed_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<cv::Observable<int>> value, Callbacks callbacks, QWidget *parent)
    : QWidget(parent),
      value_(value ? std::move(value) : std::make_shared<cv::Observable<int>>(100)),
      callbacks_(std::move(callbacks)),
      debouncer_(
          std::chrono::milliseconds(kDebounceMs),
          [this](const int &v) {
            if (callbacks_.onDebouncer) callbacks_.onDebouncer(v);
          },
          value_->value()) {
  setObjectName(QStringLiteral("cvTrackpadSpeed"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName(QStringLiteral("cvTrackpadSpeedSlider"));
  slider_->setRange(kMin, kMax);
  slider_->setSingleStep(kStep);
  slider_->setPageStep(kStep);
  row->addWidget(slider_, 3);
  auto *fieldBox = new QWidget;
  auto *fieldRow = new QHBoxLayout(fieldBox);
  fieldRow->setContentsMargins(0, 0, 0, 0);
  fieldRow->setSpacing(8);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("cvTrackpadSpeedField"));
  field_->setFixedWidth(56);
  field_->setAlignment(Qt::AlignCenter);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  fieldRow->addWidget(field_);
  fieldRow->addWidget(new QLabel(QStringLiteral("%")));
  row->addWidget(fieldBox, 1);

  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    // The slider moves in steps of ten, dragged too (a value from the field may sit between them).
    updateValue(kMin + int(std::lround((v - kMin) / double(kStep))) * kStep);
  });
  connect(field_, &QLineEdit::textEdited, this, [this](const QString &t) { updateTextValue(t); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { submitTextValue(field_->text()); });
  // Leaving the field settles what was typed, as Enter does, where nobody else submits it (the
  // settings card): the field and the slider showed a speed that was never stored. A dialog that
  // takes the submission itself is not submitted by a Tab to its buttons.
  connect(field_, &QLineEdit::editingFinished, this, [this] {
    if (!field_->hasFocus() && !callbacks_.onSubmitted) submitTextValue(field_->text());
  });
  value_->bind(this, [this](const int &) { refresh(); });
  refresh();
}

std::optional<int> TrackpadSpeedWidget::parseSpeed(const QString &text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

void TrackpadSpeedWidget::refresh() {
  if (field_->text().isEmpty()) field_->setText(QString::number(value_->value()));
  const QSignalBlocker block(slider_);
  slider_->setValue(std::clamp(value_->value(), kMin, kMax));
}

void TrackpadSpeedWidget::updateValue(int speed) {
  const int v = std::clamp(speed, kMin, kMax);
  field_->setText(QString::number(v));
  value_->set(v);
  refresh();
  if (callbacks_.onDebouncer) debouncer_.setValue(v);
  if (callbacks_.onChanged) callbacks_.onChanged(field_->text());
}

void TrackpadSpeedWidget::updateTextValue(const QString &text) {
  if (callbacks_.onChanged) callbacks_.onChanged(text);
  const auto v = parseSpeed(text);
  if (v && *v >= kMin && *v <= kMax) value_->set(*v);
}

void TrackpadSpeedWidget::submitTextValue(const QString &text) {
  if (callbacks_.onSubmitted) {
    callbacks_.onSubmitted(text);
    return;
  }
  if (callbacks_.onChanged) return;
  if (const auto v = parseSpeed(text)) updateValue(*v);
}
