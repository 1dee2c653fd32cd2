/*
 * Keeps one window's display state and input settings and derives the dependent values from them.
 * Full screen and maximised both feed the resize edge, so their setters change the flag first and
 * refresh the edge afterwards. The input source is cached from the core, and the per-peer maps are
 * plain lookups by peer ID.
 */
#include "state_model.h"

#include <QWidget>
#include <memory>

#include "log.h"
#include "models/native_model.h"
#include "window_context.h"

namespace {
QString decimal(double v) { return QString::number(v, 'f', 1); }
}  // namespace

StateGlobal::StateGlobal(cv::WindowContext &ctx) : ctx_(ctx) {
  // The default setter ignores the window ID and acts on the context's window, if one is attached.
  // It changes only the full-screen bit, so a maximised window keeps its maximised state.
  windowFullscreenSetter = [this](int, bool on) {
    QWidget *window = ctx_.window();
    if (!window) return;
    if (on)
      window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    else
      window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
  };
}

StateGlobal &StateGlobal::instance(cv::WindowContext &ctx) {
  if (auto existing = ctx.registry().find<StateGlobal>()) return *existing;
  return *ctx.registry().put(std::make_shared<StateGlobal>(ctx), {}, true);
}

double StateGlobal::refreshResizeEdgeSize() {
  // The edge is 0 in either state and 5 otherwise; both flags must already hold their new values.
  resizeEdgeSize.set(fullscreen() || maximize() ? 0.0 : kResizeEdgeSize);
  return resizeEdgeSize();
}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  // A repeated value stops here, so neither the log nor the window setter runs again.
  if (fullscreen() == value) return;
  fullscreen.set(value);
  showTabBar.set(!value);
  refreshResizeEdgeSize();
  cv::log(QStringLiteral("fullscreen: ") + (value ? QStringLiteral("true") : QStringLiteral("false")) +
          QStringLiteral(", resizeEdgeSize: ") + decimal(resizeEdgeSize()));
  windowBorderWidth.set(0.0);
  // With procWnd false only the recorded state changes and the window itself is not switched.
  if (procWnd && windowFullscreenSetter) windowFullscreenSetter(windowId, value);
}

void StateGlobal::setMaximized(bool value) {
  // Changes during full screen are ignored, so maximize keeps its earlier value. A window that was
  // maximised before therefore still has a 0 edge after leaving full screen.
  if (fullscreen()) return;
  if (maximize() != value) {
    maximize.set(value);
    refreshResizeEdgeSize();
  }
  windowBorderWidth.set(0.0);
}

QString StateGlobal::getInputSource(bool force) {
  // The core is asked only when forced or while nothing is cached; an empty answer is asked for
  // again on the next call.
  if (force || inputSource.isEmpty()) inputSource = PlatformFFI::of(ctx_).bind().mainGetInputSource();
  return inputSource;
}

QFuture<void> StateGlobal::setInputSource(const QUuid &sessionId, const QString &value) {
  cv::WindowContext *ctx = &ctx_;
  // The cache is read back from the core rather than set to the requested value, so it holds what
  // the core reports. If the write fails, this step is skipped and the old cache stays.
  return PlatformFFI::of(ctx_).bind().mainSetInputSource(sessionId, value).then(ctx, [this] {
    inputSource = PlatformFFI::of(ctx_).bind().mainGetInputSource();
  });
}

void StateGlobal::setRelativeMouseMode(const QString &peerId, bool on) {
  // The map is copied, changed and set as a whole, so the change goes through the observable.
  QMap<QString, bool> modes = relativeMouseModes();
  modes.insert(peerId, on);
  relativeMouseModes.set(modes);
}

void StateGlobal::removeRelativeMouseMode(const QString &peerId) {
  QMap<QString, bool> modes = relativeMouseModes();
  modes.remove(peerId);
  relativeMouseModes.set(modes);
}

void StateGlobal::setLastResolutionGroupValue(const QString &peerId, int display,
                                              const std::optional<QString> &value) {
  // Indexing creates the peer's inner map on first use.
  lastResolutionGroupValues[peerId].insert(display, value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString &peerId, int display) const {
  const auto peer = lastResolutionGroupValues.constFind(peerId);
  if (peer == lastResolutionGroupValues.constEnd()) return std::nullopt;
  // An unknown display and a stored nullopt give the same result, so callers cannot tell them
  // apart.
  return peer->value(display, std::nullopt);
}

void StateGlobal::resetLastResolutionGroupValues(const QString &peerId) {
  // The peer stays in the map with no displays; later lookups return nullopt.
  lastResolutionGroupValues.insert(peerId, {});
}

bool isInputSourceUi(cv::WindowContext &ctx) {
  return StateGlobal::instance(ctx).getInputSource() == QLatin1String("Input source 2");
}
