// The remote-desktop window: its root view, built into a sub-window once the window's core handle
// is ready.
#pragma once

#include <QFuture>
#include <QString>
#include <nlohmann/json.hpp>

#include "window_context.h"

#include "desktop/pages/session_tab_helpers.h"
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
