// The remote-desktop window: its root view, built into a sub-window once the window's core handle
// is ready.
#pragma once

#include <nlohmann/json.hpp>

#include "window_context.h"

class ConnectionTabPage;

// Reads the window's input source afresh and puts the window's tab page (with the first session
// of `params`, when it names one) into the context's top-level window, inside a wrapper that can
// rebuild the view without losing the tabs. Applies the window's theme. Returns the tab page.
ConnectionTabPage *buildRemoteDesktopWindow(cv::WindowContext &context, const nlohmann::json &params);
