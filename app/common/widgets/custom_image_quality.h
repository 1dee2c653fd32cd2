// The custom image quality control: a quality slider (percent of the normal bitrate, up to 2000
// with "More") and a frame-rate slider. Each slider hands its value to a debouncer that calls the
// owner's setter 1 s after the last change, once, with the last value. The settings page uses it for
// the defaults of new sessions, the session toolbar's dialog for one session.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QWidget>
#include <functional>

#include "debouncer.h"

namespace cv {
class WindowContext;
}

struct CustomImageQualityArgs {
  // Absent: that slider is disabled.
  std::function<void(double)> setFps;
  std::function<void(double)> setQuality;
  bool showFps = false;
  // Adds the "More" box and lets the quality start above 100.
  bool showMoreQuality = false;
  double fps = 30;
  double quality = 50;
};

class CustomImageQualityWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDebounceMs = 1000;

  CustomImageQualityWidget(cv::WindowContext &ctx, CustomImageQualityArgs args, QWidget *parent = nullptr);

  // The starting values: out of range (or not a number) gives 50 and 30.
  static double startQuality(double quality, bool showMoreQuality);
  static double startFps(double fps);

  double quality() const { return quality_; }
  double fps() const { return fps_; }
  bool more() const { return more_; }
  QSlider *qualitySlider() const { return qualitySlider_; }
  QSlider *fpsSlider() const { return fpsSlider_; }
  QCheckBox *moreBox() const { return moreBox_; }
  QLabel *qualityLabel() const { return qualityLabel_; }
  QLabel *fpsLabel() const { return fpsLabel_; }
  cv::Debouncer<double> &qualityDebouncer() { return qualityDebouncer_; }
  cv::Debouncer<double> &fpsDebouncer() { return fpsDebouncer_; }

 private:
  void onMoreChanged(bool on);
  void layoutQualitySlider();
  void showValues();

  CustomImageQualityArgs args_;
  double quality_;
  double fps_;
  bool more_;
  cv::Debouncer<double> qualityDebouncer_;
  cv::Debouncer<double> fpsDebouncer_;
  QSlider *qualitySlider_ = nullptr;
  QSlider *fpsSlider_ = nullptr;
  QCheckBox *moreBox_ = nullptr;
  QLabel *qualityLabel_ = nullptr;
  QLabel *fpsLabel_ = nullptr;
};

// A real number as its decimal text, a whole value keeping ".0" ("55.0", "55.5").
QString realToText(double value);
