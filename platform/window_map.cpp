#include "window_map.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <array>

#include "log.h"

namespace cv {

namespace {

const char kWatchName[] = "cvMapAgainUntilExposed";

void requestMap(QWindow *window);  // at the end of the file, after Xlib's macros (Expose, ...)

class MapWatch : public QObject {
 public:
  MapWatch(QWidget *widget, QWindow *window) : QObject(window), widget_(widget), window_(window) {
    setObjectName(QLatin1String(kWatchName));
    window->installEventFilter(this);
    next();
  }

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Expose && window_->isExposed()) finish();
    return false;
  }

 private:
  static constexpr std::array kDelaysMs{1000, 1000, 2000};

  void next() { QTimer::singleShot(kDelaysMs[tries_], this, [this] { check(); }); }
  void check() {
    if (done_) return;
    if (window_->isExposed() || !widget_ || !widget_->isVisible() || widget_->isMinimized()) return finish();
    log(QStringLiteral("the window system has not shown the window \"%1\" yet; asking again").arg(widget_->windowTitle()));
    requestMap(window_);
    if (++tries_ < kDelaysMs.size()) next();
    else finish();
  }
  void finish() {
    if (done_) return;
    done_ = true;
    setObjectName(QString());  // a show after this one watches anew
    window_->removeEventFilter(this);
    deleteLater();
  }

  QPointer<QWidget> widget_;
  QWindow *window_;  // the parent: this goes with it
  std::size_t tries_ = 0;
  bool done_ = false;
};

}  // namespace

void mapAgainUntilExposed(QWidget *window) {
  if (!window || !window->isVisible() || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  QWindow *handle = window->windowHandle();
  if (!handle || handle->isExposed()) return;
  // One watch per native window: a show again before the first exposure keeps the one there is.
  if (handle->findChild<QObject *>(QLatin1String(kWatchName), Qt::FindDirectChildrenOnly)) return;
  new MapWatch(window, handle);
}

}  // namespace cv

#ifdef CORVANE_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace cv {
namespace {

// The map request once more, on the toolkit's own connection (the window is its window). The
// server hands it to the window manager, which maps the window as for the first request; a
// manager that already has the window takes it as a request to show it, which it is.
void requestMap(QWindow *window) {
#ifdef CORVANE_HAVE_X11
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display *display = x11 ? x11->display() : nullptr;
  if (!display) return;
  XMapWindow(display, static_cast<::Window>(window->winId()));
  XFlush(display);
#else
  (void)window;
#endif
}

}  // namespace
}  // namespace cv
