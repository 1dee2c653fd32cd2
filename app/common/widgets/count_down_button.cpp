/*
 * Runs a one-second timer from construction, which rewrites the label on each count and, if asked,
 * calls the press action at the end.
 */
#include "count_down_button.h"

#include "common/translate.h"
#include "dialog_button.h"

CountDownButton::CountDownButton(cv::WindowContext &ctx, QString label, std::function<void()> onPressed, int seconds,
                                 bool autoPress, QWidget *parent)
    : QPushButton(parent),
      ctx_(ctx),
      label_(std::move(label)),
      onPressed_(std::move(onPressed)),
      countdownSeconds_(qMax(0, seconds)),
      autoPress_(autoPress) {
  // Keeps a surrounding QDialog from making this its default button for Enter.
  setAutoDefault(false);
  setCursor(Qt::PointingHandCursor);
  setDialogButtonLook(this, true);
  setEnabled(static_cast<bool>(onPressed_));
  connect(this, &QPushButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
  });
  refreshLabel();
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &CountDownButton::tick);
  timer_.start();
}

void CountDownButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  setEnabled(static_cast<bool>(onPressed_));
}

void CountDownButton::refreshLabel() {
  // The dialog button translates its label once more, as every dialog button does.
  const QString counted =
      translate(ctx_, label_) + QStringLiteral(" (") + QString::number(countdownSeconds_) + QStringLiteral("s)");
  setText(translate(ctx_, counted));
}

// The action comes one tick after zero is shown: from 2, the ticks give 1, then 0, and the third
// stops the timer and presses. The action is called directly, so clicked is not emitted.
void CountDownButton::tick() {
  if (countdownSeconds_ > 0) {
    --countdownSeconds_;
    refreshLabel();
    emit remainingChanged(countdownSeconds_);
    return;
  }
  timer_.stop();
  if (autoPress_ && onPressed_) onPressed_();
}
