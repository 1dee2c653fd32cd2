// Routines every window uses for top-level windows and local screens: bringing a window to the
// front, the exit rule, placing a window for a new session and the list of local screens. Titles
// and tab labels are in utils/window_names.h, rebuilding windows in common/widgets/refresh_wrapper.h.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QRectF>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "observable.h"
#include "utils/multi_window_manager.h"
#include "utils/window_names.h"
#include "window_context.h"

// The edges by which the main window and the sub-windows can be resized in their resize areas.
constexpr int windowManagerEnableResizeEdges = cv::EdgeTopLeft | cv::EdgeTop | cv::EdgeTopRight;
constexpr int subWindowManagerEnableResizeEdges = cv::EdgeTopLeft | cv::EdgeTop | cv::EdgeTopRight;
// The other edges. On Windows the system keeps a resizing border around the frameless windows for
// them; elsewhere a frameless window has none, so the windows' own resize areas take them as well.
// Without them the windows could not be resized at all, and a press on their lower or side edge
// went to what lay under it (in a session, to the peer as a drag).
#if defined(Q_OS_WIN)
constexpr int frameResizeEdges = 0;
#else
constexpr int frameResizeEdges = cv::EdgeLeft | cv::EdgeRight | cv::EdgeBottomLeft | cv::EdgeBottom | cv::EdgeBottomRight;
#endif

// Brings a window to the front: no id means this process's first window (which then registers
// itself active); a sub-window leaves the minimised state, focuses and shows itself and tells the
// main window "show".
QCoro::Task<> windowOnTop(cv::WindowContext &context, std::optional<int> windowId);

// The exit rule, a listener of the main window's manager: when no window is shown any more, close
// every sub-window, then the main window, then quit.
QCoro::Task<> onActiveWindowChanged(cv::WindowContext &context);

void setResizable(cv::WindowContext &context, bool value);

// "screen_rect" of a session's parameters, when present and well formed.
std::optional<QRectF> parseParamScreenRect(const nlohmann::json &params);

// Places a window that received a new session (remote-desktop and camera windows).
QCoro::Task<> setNewConnectWindowFrame(cv::WindowContext &context, int windowId, QString peerId, int tabsBefore,
                                       WindowType type, std::optional<int> display, std::optional<QRectF> screenRect);
// Moves this sub-window onto that screen and makes it full screen `fullscreenDelayMs` later.
void tryMoveToScreenAndSetFullscreen(cv::WindowContext &context, std::optional<QRectF> rect, int fullscreenDelayMs = 300);

// The local screens: the core's display list, or on Wayland the platform's screens.
QCoro::Task<QList<QRectF>> getScreenRectList(cv::WindowContext &context);
// The platform's screens as the main window answers "get_screen_list".
nlohmann::json screenListJson();

// Asks the main window to open one display of the peer in a tab or window of its own.
void openMonitorInNewTabOrWindow(cv::WindowContext &context, int display, const QString &peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt,
                                 WindowType windowType = WindowType::RemoteDesktop);
