// The main window's views and its links to the rest of the program, built once its core handle
// is ready.
#pragma once

#include <QCoroTask>
#include <QStringList>
#include <functional>

#include "models/peer_events.h"
#include "window_context.h"

// How a sub-window created by the main window starts: runs the entry routine in its context.
using SubWindowStart = std::function<void(cv::WindowContext &context, const QStringList &args)>;

// Installs the multi-window facility with the main window as window 0, applies the theme, and
// puts the tab page into the window.
void buildMainWindow(cv::WindowContext &context, SubWindowStart startSubWindow);

// Asks the core for an update a second from now (not in custom-client builds); the answer, the
// "check_software_update_finish" event, becomes the window's update address.
void checkUpdate(cv::WindowContext &context);

// The window's global event registry in the shape the peer lists take.
GlobalEventRegistrar globalEventRegistrar(cv::WindowContext &context);

// Handles a command list or a link handed to the main window (at start-up or by a later launch);
// returns whether it opened something.
bool handleLaunchArguments(cv::WindowContext &context, const QStringList &args);

// The main window's last start-up step: the boot arguments as a link, else show the window and
// register it as active; then title, opacity and resizing.
QCoro::Task<> mainWindowReady(cv::WindowContext &context);
