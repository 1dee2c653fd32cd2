// The window's own state: which window this is, full screen and maximised, the tab bar, the resize
// edge, the controlled side's service status, the update address, the keyboard input source and
// per-peer relative-mouse flags and resolution choices.
#pragma once

#include <QFuture>
#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "observable.h"

namespace cv {
class WindowContext;
}

enum class SvcStatus { notReady, connecting, ready };

class StateGlobal {
 public:
  static constexpr double kWindowBorderWidth = 0.0;
  static constexpr double kResizeEdgeSize = 5.0;

  // The window's one instance, created on first use and registered in the window's registry.
  static StateGlobal &instance(cv::WindowContext &ctx);
  explicit StateGlobal(cv::WindowContext &ctx);

  int windowId = -1;
  cv::Observable<bool> fullscreen{false};
  // The window has the focus (its session pages keep it from the window's focus and blur).
  cv::Observable<bool> windowFocused{true};
  bool isMinimized = false;
  cv::Observable<bool> maximize{false};
  cv::Observable<bool> showTabBar{true};
  cv::Observable<double> resizeEdgeSize{kResizeEdgeSize};
  cv::Observable<double> windowBorderWidth{kWindowBorderWidth};
  cv::Observable<SvcStatus> svcStatus{SvcStatus::notReady};
  cv::Observable<int> videoConnCount{0};
  cv::Observable<QString> updateUrl{QString()};
  QString inputSource;
  cv::Observable<QMap<QString, bool>> relativeMouseModes;
  QHash<QString, QHash<int, std::optional<QString>>> lastResolutionGroupValues;

  void setFullscreen(bool value, bool procWnd = true);
  void setMaximized(bool value);
  double refreshResizeEdgeSize();
  double tabBarHeight() const { return fullscreen() ? 0.0 : 28.0; }

  QString getInputSource(bool force = false);
  QFuture<void> setInputSource(const QUuid &sessionId, const QString &value);

  void setRelativeMouseMode(const QString &peerId, bool on);
  void removeRelativeMouseMode(const QString &peerId);

  void setLastResolutionGroupValue(const QString &peerId, int display, const std::optional<QString> &value);
  std::optional<QString> getLastResolutionGroupValue(const QString &peerId, int display) const;
  void resetLastResolutionGroupValues(const QString &peerId);

  // What puts the window into or out of full screen. By default the window attached to the context
  // is switched; the multi-window facility installs its own for sub-windows.
  std::function<void(int windowId, bool fullscreen)> windowFullscreenSetter;

 private:
  cv::WindowContext &ctx_;
};

// True when the window's keyboard input source is "Input source 2": keys are forwarded by the
// application rather than grabbed by the core.
bool isInputSourceUi(cv::WindowContext &ctx);
