// The remote-desktop window: its root view, built into a sub-window once the window's core handle
// is ready.
#pragma once

#include <QFuture>
#include <QString>
#include <nlohmann/json.hpp>

#include "window_context.h"

#include "desktop/widgets/tabbar_widget.h"

class ConnectionTabPage;
class QWidget;
struct CloseConfirmAnswer;

// The window's root view for the sub-window start-up: a frame around the window's one tab page
// (made on the first call with the first session of `params`, when it names one; found again when
// the view is rebuilt). Reads the window's input source afresh on the first call.
QWidget *remoteDesktopWindowRoot(cv::WindowContext &context, const nlohmann::json &params);

// Reads the window's input source afresh and puts the window's tab page (with the first session
// of `params`, when it names one) into the context's top-level window, inside a wrapper that can
// rebuild the view without losing the tabs. Applies the window's theme. Returns the tab page.
ConnectionTabPage *buildRemoteDesktopWindow(cv::WindowContext &context, const nlohmann::json &params);

// A new frame (the window's border width around it) holding a window's tab page, so a rebuild
// keeps the tabs and their sessions.
QWidget *windowFrameAround(cv::WindowContext &context, QWidget *page, const QString &objectName);

// "Disconnect all devices?" with the "Confirm before closing multiple tabs" box, in the dialog
// manager of the window's global session object; the asker of a window with session tabs.
QFuture<CloseConfirmAnswer> askCloseConfirmInWindow(cv::WindowContext &ctx);
