// An outlined dialog button whose label counts down once a second, and which can press itself when
// the count has run out.
#pragma once

#include <QPushButton>
#include <QTimer>
#include <functional>

namespace cv {
class WindowContext;
}

class CountDownButton : public QPushButton {
  Q_OBJECT
 public:
  CountDownButton(cv::WindowContext &ctx, QString label, std::function<void()> onPressed, int seconds,
                  bool autoPress, QWidget *parent = nullptr);

  // Replaces the press action; the button is enabled exactly when it has one.
  void setOnPressed(std::function<void()> onPressed);
  int remainingSeconds() const { return countdownSeconds_; }
  bool isCounting() const { return timer_.isActive(); }
  // Tests shorten the second.
  void setTickInterval(int ms) { timer_.setInterval(ms); }

 signals:
  // Every tick that counted a second down.
  void remainingChanged(int seconds);

 private:
  void tick();
  void refreshLabel();
  cv::WindowContext &ctx_;
  QString label_;
  std::function<void()> onPressed_;
  int countdownSeconds_;
  bool autoPress_;
  QTimer timer_;
};
