// The root view of each kind of window that is not the main window. Each kind's screen plugs in
// here with one builder; a kind whose screen is not there yet gets a plain page with its title.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "window_context.h"

// The windows whose root view comes from a builder.
enum class WindowRoot { RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, ConnectionManager, Installer };

// "WindowRoot.<name>"
QString toString(WindowRoot root);

// (the window's context, the window's parameters with "windowId") -> the window's root widget.
using WindowRootBuilder = std::function<QWidget *(cv::WindowContext &context, const nlohmann::json &params)>;

// The builder each kind uses in this program; empty for kinds whose screens are not built yet.
WindowRootBuilder defaultWindowRootBuilder(WindowRoot root);

// Builders one window uses in place of the program's own (set before the window starts).
struct WindowRootBuilders {
  std::map<WindowRoot, WindowRootBuilder> overrides;
  // The context's own set, created on first use.
  static WindowRootBuilders &of(cv::WindowContext &context);
};

// The root widget of `root` for this window: the window's override, else the program's builder,
// else a plain page showing `title`. Never null.
QWidget *buildWindowRoot(cv::WindowContext &context, WindowRoot root, const nlohmann::json &params,
                         const QString &title);

// The page of a kind whose screen is not built yet: its title, centred, on an empty page.
QWidget *placeholderPage(const QString &title);
