/*
 * Fits the session window around the remote picture, and offers this only while the view style is
 * "original" and RemoteCountState holds 1. The frame is read in logical pixels, scaled to physical
 * ones for fittedWindowFrame, and divided back before it is set. currentScreen is the state the
 * steps share: updateScreen must fill it before getAdjustedWindowFrame runs, which otherwise
 * yields nothing. The session is held weakly, so a lookup that finds it gone ends the fit.
 */
#include "desktop/widgets/screen_adjustor.h"

#include <QCoroFuture>
#include <QScreen>

#include "common/translate.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "window_context.h"

ScreenAdjustor::ScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen)
    : ffi_(ffi), exitFullscreen_(std::move(exitFullscreen)) {
  QPointer<QWidget> window = ffi ? ffi->context().window() : nullptr;
  // The screen under the window. Qt measures windows in logical pixels; the frame is turned into
  // the screen's physical pixels here and back when it is set.
  screenSource = [window]() -> std::optional<ScreenInfo> {
    // The guarded pointer turns null when the window is destroyed, so a late call yields no screen
    // instead of touching a dead widget.
    if (!window || !window->screen()) return std::nullopt;
    QScreen *screen = window->screen();
    const double s = screen->devicePixelRatio();
    // Position and size are both scaled: at a ratio of 1.5, a 1920x1080 screen at (100, 0) becomes
    // 2880x1620 at (150, 0).
    const auto physical = [s](const QRectF &r) { return QRectF(r.topLeft() * s, r.size() * s); };
    return ScreenInfo{physical(screen->geometry()), physical(screen->availableGeometry()), s};
  };
}

cv::WindowContext *ScreenAdjustor::context() const {
  auto f = ffi_.lock();
  return f ? &f->context() : nullptr;
}

// A null view, or one destroyed meanwhile, falls back to the context's own window; the result can
// still be null.
QWidget *ScreenAdjustor::viewOf(QPointer<QWidget> view) const {
  if (view) return view->window();
  cv::WindowContext *ctx = context();
  return ctx ? ctx->window() : nullptr;
}

void ScreenAdjustor::updateScreen() {
  currentScreen = screenSource ? screenSource() : std::nullopt;
  if (!currentScreen) cv::log(QStringLiteral("Failed to get current window screen: no screen holds the window"));
}

// An empty result means the state is unknown because no session or window facility was found,
// which differs from false.
std::optional<bool> ScreenAdjustor::isWindowMaximized() {
  cv::WindowContext *ctx = context();
  auto facility = ctx ? cv::MultiWindow::of(*ctx) : nullptr;
  if (!facility) return std::nullopt;
  return facility->isMaximized(ctx->windowId());
}

bool ScreenAdjustor::isFullscreen() {
  cv::WindowContext *ctx = context();
  return ctx && StateGlobal::instance(*ctx).fullscreen();
}

// Only computes a frame in physical pixels and moves nothing. Empty when the session, the screen
// or a usable current frame is missing, or when fittedWindowFrame finds no fit.
std::optional<QRectF> ScreenAdjustor::getAdjustedWindowFrame(QSizeF viewSize, bool forMenu) {
  auto ffi = ffi_.lock();
  if (!ffi || !currentScreen) return std::nullopt;
  cv::WindowContext &ctx = ffi->context();
  auto facility = cv::MultiWindow::of(ctx);
  const int windowId = ctx.windowId();
  const QRectF logical = facility ? facility->getFrame(windowId) : QRectF();
  if (!facility || logical.isEmpty()) {
    cv::log(QStringLiteral("Failed to get frame of window ") + QString::number(windowId) +
            QStringLiteral(", it may be hidden"));
    return std::nullopt;
  }
  const double s = currentScreen->scaleFactor;
  CanvasModel *canvas = ffi->canvasModel();
  WindowFitInput in;
  in.viewSize = viewSize;
  // Brought into the same units as the screen rectangles: at scale 2 a logical 800x600 window at
  // (10, 20) becomes 1600x1200 at (20, 40).
  in.windowFrame = QRectF(logical.topLeft() * s, logical.size() * s);
  in.screen = *currentScreen;
  in.forMenu = forMenu;
  in.fullscreen = isFullscreen();
  in.displayWidth = canvas->getDisplayWidth();
  in.displayHeight = canvas->getDisplayHeight();
  in.canvasScale = canvas->scale();
  in.chromeWidth = canvas->leftToEdge() + canvas->rightToEdge();
  in.chromeHeight = canvas->topToEdge() + canvas->bottomToEdge();
  return fittedWindowFrame(in);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjustedFor(QPointer<QWidget> view) {
  auto ffi = ffi_.lock();
  if (!ffi) co_return false;
  cv::WindowContext &ctx = ffi->context();
  // The context can be destroyed while the style is awaited, so it is checked again before ctx is
  // used.
  QPointer<cv::WindowContext> guard(&ctx);
  const QString style = (co_await PlatformFFI::of(ctx).bind().sessionGetViewStyle(ffi->sessionId)).value_or(QString());
  if (!guard) co_return false;
  auto tabs = RemoteCountState::find(ctx);
  if (style != QLatin1String("original") || !tabs || tabs->value() != 1) co_return false;
  updateScreen();
  if (!currentScreen) co_return false;
  QWidget *w = viewOf(view);
  if (!w) co_return false;
  // Runs the same calculation as the real fit, with the menu flag set, and keeps only whether a
  // frame came out.
  co_return getAdjustedWindowFrame(QSizeF(w->size()), true).has_value();
}

QCoro::Task<> ScreenAdjustor::doAdjustWindowFor(QPointer<QWidget> view) {
  const auto keep = weak_from_this().lock();  // through the wait for full screen to end
  updateScreen();
  if (!currentScreen) co_return;
  // Read before the hook below runs, since afterwards the state may already have changed and the
  // wait would be skipped.
  const bool wasFullscreen = isFullscreen();
  if (exitFullscreen_) exitFullscreen_();
  if (wasFullscreen) {
    if (!co_await cv::sleepFor(fullscreenExitWaitMs)) co_return;
    // The screen is read again, and the view's size only after this, so the fit uses measurements
    // taken once the wait is over.
    updateScreen();
    if (!currentScreen) co_return;
  }
  QWidget *w = viewOf(view);
  auto ffi = ffi_.lock();
  if (!w || !ffi) co_return;
  const auto frame = getAdjustedWindowFrame(QSizeF(w->size()));
  if (!frame) co_return;
  cv::WindowContext &ctx = ffi->context();
  auto facility = cv::MultiWindow::of(ctx);
  if (!facility) co_return;
  // Undoes the scaling of getAdjustedWindowFrame: at scale 2 a physical 1600x1200 frame is set as
  // 800x600.
  const double s = currentScreen->scaleFactor;
  try {
    facility->setFrame(ctx.windowId(), QRectF(frame->topLeft() / s, frame->size() / s));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to set window frame: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  // Reached only when setFrame did not throw, so a failed fit leaves the recorded maximized state
  // alone.
  StateGlobal::instance(ctx).setMaximized(false);
}

QCoro::Task<> ScreenAdjustor::adjustWindow(QPointer<QWidget> view,
                                           std::function<void(QString, std::function<void()>)> addRow,
                                           std::function<void()> addDivider) {
  auto ffi = ffi_.lock();
  if (!ffi) co_return;
  QPointer<cv::WindowContext> guard(&ffi->context());
  const bool can = co_await isWindowCanBeAdjustedFor(view);
  if (!can || !guard) co_return;
  // The row's callback outlives this coroutine, so it holds the adjustor weakly; a press after the
  // adjustor is gone does nothing.
  std::weak_ptr<ScreenAdjustor> self = weak_from_this();
  addRow(translate(*guard, QStringLiteral("Adjust Window")), [self, view] {
    if (auto adjustor = self.lock()) spawnLogged(adjustor->doAdjustWindowFor(view), QStringLiteral("doAdjustWindow"));
  });
  addDivider();
}
