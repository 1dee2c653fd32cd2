// The sound input picker: this computer's audio input (the global option "audio-input") or the
// microphone of voice calls, kept by the core per side (isCm). The statics read and store the
// device; the view hands the device list, the current device and a setter to its user's builder
// and shows nothing while the list is empty or could not be read. The default device is stored as
// the empty text.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

struct AudioDevicesInfo {
  QStringList devices;
  QString current;
};

class AudioInput : public QWidget {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget *(const QStringList &devices, const QString &current,
                                          std::function<void(const QString &)> setDevice)>;

  AudioInput(cv::WindowContext &ctx, Builder builder, bool isCm, bool isVoiceCall, QWidget *parent = nullptr);

  // The core's sound inputs, with the translated "System Sound" first when the core can capture the
  // system's own output, and the current device.
  static QCoro::Task<AudioDevicesInfo> getDevicesInfo(cv::WindowContext &ctx, bool isCm, bool isVoiceCall);
  // The stored device, or the default when none is stored.
  static QCoro::Task<QString> getValue(cv::WindowContext &ctx, bool isCm, bool isVoiceCall);
  // "System Sound" (translated) with loopback capture, else the empty text.
  static QString getDefault(cv::WindowContext &ctx);
  static QCoro::Task<QString> getAudioInput(cv::WindowContext &ctx, bool isCm, bool isVoiceCall);
  static QCoro::Task<> setDevice(cv::WindowContext &ctx, QString device, bool isCm, bool isVoiceCall);

  // The builder's view once the list was read; null before, or when it is empty.
  QWidget *content() const { return content_; }
  bool loaded() const { return loaded_; }

 signals:
  void built();

 private:
  QCoro::Task<> load();

  QPointer<cv::WindowContext> ctx_;
  Builder builder_;
  bool isCm_;
  bool isVoiceCall_;
  QWidget *content_ = nullptr;
  bool loaded_ = false;
};
