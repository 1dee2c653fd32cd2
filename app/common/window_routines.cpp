/*
 * Raises, places and closes top-level windows and lists the local screens, working through the
 * context's multi-window facility and CorvaneMultiWindowManager. The main window has id 0 and
 * keeps the list of active windows; sub-windows reach it by named calls such as "show",
 * "get_screen_list" and "open_monitor_session". Rectangles cross between windows as JSON with the
 * four edges l, t, r and b and are turned back into QRectF on arrival. Once the active list is
 * empty, onActiveWindowChanged takes the whole program down in a fixed order.
 */
#include "window_routines.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "common/local_media.h"
#include "common/window_position.h"
#include "log.h"
#include "models/native_model.h"
#include "common/state_model.h"
#include "utils/json_limits.h"

namespace {

// Throws rather than returning null, so its callers use the result unchecked. Routines that may
// quietly do nothing without a facility ask cv::MultiWindow::of themselves.
std::shared_ptr<cv::MultiWindow> facilityOf(cv::WindowContext &context) {
  auto f = cv::MultiWindow::of(context);
  if (!f) throw cv::MultiWindowError(QStringLiteral("no multi-window facility in this window"));
  return f;
}

// Ids 0 and 3 become "{0, 3}"; an empty list becomes "{}".
QString setText(const QList<int> &ids) {
  QStringList parts;
  for (int id : ids) parts << QString::number(id);
  return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

// Stores edges, not sizes: a 1920x1080 screen at (1920, 0) gives l 1920, t 0, r 3840, b 1080.
// QRectF's right edge is left plus width, without the minus one of QRect.
nlohmann::json rectJson(const QRectF &r) {
  return {{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}};
}

}  // namespace

// The two paths differ in who records the window as active: without an id the manager at hand
// registers window 0 itself, with an id the main window is told by a call. A missing facility ends
// the task with an exception.
QCoro::Task<> windowOnTop(cv::WindowContext &context, std::optional<int> windowId) {
  cv::log(QStringLiteral("Bring window '") + (windowId ? QString::number(*windowId) : QStringLiteral("null")) +
          QStringLiteral("' on top"));
  auto f = facilityOf(context);
  if (!windowId) {
    QWidget *w = context.window();
    if (w && w->isMinimized()) f->restore();
    f->show(0);
    f->focus(0);
    co_await CorvaneMultiWindowManager::of(context).registerActiveWindow(0);
    co_return;
  }
  // A minimised window comes back first: focusing and showing alone leave it iconic. It keeps
  // being maximised when it was.
  QWidget *w = context.windowId() == *windowId ? context.window() : nullptr;
  // The widget is null when the id names another window than this context's; then the facility
  // calls below do all the work.
  if (w && w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  f->focus(*windowId);
  f->show(*windowId);
  // The main window reads "id" from this map and registers that window as active, possibly after
  // this coroutine has ended.
  QVariantMap arg{{QStringLiteral("id"), *windowId}};
  CorvaneMultiWindowManager::of(context).call(WindowType::Main, QStringLiteral("show"), arg);  // not awaited
}

QCoro::Task<> onActiveWindowChanged(cv::WindowContext &context) {
  auto &manager = CorvaneMultiWindowManager::of(context);
  cv::log(QStringLiteral("[MultiWindowHandler] active window changed: ") + setText(manager.activeWindows()));
  // If the main window is hidden while window 3 is listed, the list is {3} and the program runs
  // on; the exit starts with the change that leaves it empty.
  if (!manager.activeWindows().isEmpty() || manager.closingProgram) co_return;
  // The sub-windows closed below report their closing too; the program closes only once.
  manager.closingProgram = true;
  // The manager can be destroyed during the waits below, so it is checked after each of them
  // before being used again.
  QPointer<CorvaneMultiWindowManager> alive = &manager;
  try {
    co_await manager.closeAllSubWindows();
  } catch (const std::exception &e) {
    // A failure here is logged and the exit goes on, as the program would otherwise stay alive
    // with no window shown.
    cv::log(QStringLiteral("Failed to close sub-windows: ") + QString::fromUtf8(e.what()));
  }
  if (!alive) co_return;
  cv::log(QStringLiteral("Start closing Corvane..."));
  try {
    auto f = facilityOf(context);
    // The close prevention of window 0 is lifted before the close is requested, so that it does
    // not hold this close back.
    f->setPreventClose(0, false);
    f->close(0);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to close the main window: ") + QString::fromUtf8(e.what()));
  }
  // Frames handed over without flush while the windows closed are written before the end.
  co_await WindowPositionStore::flushAll();
  if (!alive) co_return;
  // The process ends here, whether or not closing the last window ended the event loop.
  if (manager.quitApplication) manager.quitApplication();
}

void setResizable(cv::WindowContext &context, bool value) {
  if (auto f = cv::MultiWindow::of(context)) f->setResizable(value);
}

// {"screen_rect": {"l": 1920, "t": 0, "r": 3840, "b": 1080}} gives a rectangle at (1920, 0) of
// 1920x1080.
std::optional<QRectF> parseParamScreenRect(const nlohmann::json &params) {
  if (!params.is_object() || !params.contains("screen_rect")) return std::nullopt;
  const auto &r = params["screen_rect"];
  if (!r.is_object()) return std::nullopt;
  // All four edges must be numbers, whole or fractional; a partial rectangle counts as none.
  for (const char *k : {"l", "t", "r", "b"})
    if (!r.contains(k) || !r[k].is_number()) return std::nullopt;
  const double l = r["l"].get<double>(), t = r["t"].get<double>();
  return QRectF(QPointF(l, t), QPointF(r["r"].get<double>(), r["b"].get<double>()));
}

QCoro::Task<> setNewConnectWindowFrame(cv::WindowContext &context, int windowId, QString peerId, int tabsBefore,
                                       WindowType type, std::optional<int> display, std::optional<QRectF> screenRect) {
  // A requested screen takes precedence over a saved position, whatever the number of tabs.
  if (screenRect) {
    tryMoveToScreenAndSetFullscreen(context, screenRect);
    co_return;
  }
  // A window that already had tabs keeps its place; the saved position is applied for the first
  // tab alone.
  if (tabsBefore != 0) co_return;
  auto &manager = CorvaneMultiWindowManager::of(context);
  if (manager.restoreWindowPosition) co_await manager.restoreWindowPosition(type, windowId, peerId, display);
}

void tryMoveToScreenAndSetFullscreen(cv::WindowContext &context, std::optional<QRectF> rect, int fullscreenDelayMs) {
  if (!rect) return;
  auto f = cv::MultiWindow::of(context);
  if (!f) return;
  const int id = context.windowId();
  // For a screen starting at (1920, 0) the frame becomes (1950, 30) with 600x400. It has to lie on
  // the wanted screen first, because full screen then fills the screen the window is on.
  const QRectF target(rect->left() + 30, rect->top() + 30, 600, 400);
  const QRectF now = f->getFrame(id);
  if (StateGlobal::instance(context).fullscreen() && now.left() <= target.left() && now.top() <= target.top() &&
      now.width() >= 600 && now.height() >= 400)
    return;
  f->setFrame(id, target);
  // Through the window's state, so the tab bar hides and the toolbar's full-screen entry agrees.
  cv::WindowContext *ctx = &context;
  // The context is also the timer's receiver: if it is destroyed within the delay, the call is
  // dropped and the raw pointer is not used.
  QTimer::singleShot(fullscreenDelayMs, &context, [ctx] { StateGlobal::instance(*ctx).setFullscreen(true); });
}

// The edges are in Qt's device-independent pixels: 1920x1080 with scaleFactor 1.5 stands for
// 2880x1620 physical pixels.
nlohmann::json screenListJson() {
  nlohmann::json list = nlohmann::json::array();
  for (QScreen *s : QGuiApplication::screens()) {
    list.push_back({{"frame", rectJson(s->geometry())},
                    {"visibleFrame", rectJson(s->availableGeometry())},
                    {"scaleFactor", s->devicePixelRatio()}});
  }
  return list;
}

QCoro::Task<QList<QRectF>> getScreenRectList(cv::WindowContext &context) {
  QList<QRectF> out;
  bool wayland = false;
  try {
    // When the question fails, wayland stays false and the core's display list is used.
    wayland = PlatformFFI::of(context).bind().mainCurrentIsWayland();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to ask for a Wayland session: ") + QString::fromUtf8(e.what()));
  }
  if (!wayland) {
    QString text;
    try {
      text = PlatformFFI::of(context).bind().mainGetDisplays();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to parse displays: ") + QString::fromUtf8(e.what()));
      co_return out;
    }
    co_return local_media::parseDisplays(text);
  }
  nlohmann::json screens;
  // The main window builds the list directly; a sub-window asks for it and waits for the JSON
  // text.
  if (context.windowId() == 0) {
    screens = screenListJson();
  } else {
    auto result = co_await CorvaneMultiWindowManager::of(context).call(WindowType::Main, QStringLiteral("get_screen_list"),
                                                                      QString());
    // A reply without a value is read as an empty text, so the empty optional is not dereferenced.
    screens = parseBoundedJsonOrDiscarded(result.result.value_or(QVariant()).toString().toStdString());
  }
  // The first malformed entry ends the loop; the screens read before it are still returned.
  try {
    for (const auto &s : screens) {
      const auto &fr = s.at("frame");
      out.append(QRectF(QPointF(fr.at("l").get<double>(), fr.at("t").get<double>()),
                        QPointF(fr.at("r").get<double>(), fr.at("b").get<double>())));
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to parse screenList: ") + QString::fromUtf8(e.what()));
  }
  co_return out;
}

void openMonitorInNewTabOrWindow(cv::WindowContext &context, int display, const QString &peerId, int displayCount,
                                 std::optional<QRectF> screenRect, WindowType windowType) {
  nlohmann::ordered_json j;
  // The main window's handler rejects the request unless the window id, display, display count and
  // window type are integers and peer_id is a text.
  j["window_id"] = context.windowId();
  j["peer_id"] = peerId.toStdString();
  j["display"] = display;
  j["display_count"] = displayCount;
  j["window_type"] = indexOf(windowType);
  // Left out when no screen was chosen, which parseParamScreenRect on the other side reads as no
  // rectangle.
  if (screenRect)
    j["screen_rect"] = {{"l", screenRect->left()}, {"t", screenRect->top()}, {"r", screenRect->right()}, {"b", screenRect->bottom()}};
  auto f = cv::MultiWindow::of(context);
  if (!f) return;
  // Sent to window 0 without waiting for the answer, so the caller does not learn here whether the
  // session opened.
  f->invoke(context.windowId(), 0, QStringLiteral("open_monitor_session"), QString::fromStdString(j.dump()));
}
