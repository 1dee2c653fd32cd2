// Window titles and peer tab labels: what a window or tab of a peer is called. Below the
// multi-window manager, which titles the windows it creates.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "window_env.h"
#include "observable.h"
#include "window_context.h"

// Window title by kind (`overrideType`, else this window's own kind): "Remote Desktop - <app name>"
// and so on; the name alone for the rest.
QString getWindowName(cv::WindowContext &context, std::optional<WindowType> overrideType = std::nullopt);
QString getWindowNameWithId(cv::WindowContext &context, const QString &peerId,
                            std::optional<WindowType> overrideType = std::nullopt);
// The label of a peer's tab: the alias (else the id), plus "@" and the host name when it differs.
QString getDesktopTabLabel(cv::WindowContext &context, const QString &peerId, const QString &alias);
// The observable label of a peer's tab, shared within the window.
std::shared_ptr<cv::Observable<QString>> tablabelGetter(cv::WindowContext &context, const QString &peerId);
