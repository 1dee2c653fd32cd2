// The permanent-password dialog: the user sets, changes or removes the password with which
// incoming connections may be accepted. The new password is shown against the four password rules
// and its strength; rule failures and a differing confirmation are field errors and nothing reaches
// the core; the core stores what passes (mainSetPermanentPasswordWithResult). "Remove" (shown only
// while a password of this computer is set) hands the core the empty text.
#pragma once

#include <QFuture>
#include <functional>

namespace cv {
class WindowContext;
}

// Opens the dialog over the window's global session object's dialogs. `notEmptyCallback`, when
// given, runs after the core has accepted a non-empty password (never after Remove). The future
// completes once the dialog is on screen (at once when the window has no global session object).
QFuture<void> setPasswordDialog(cv::WindowContext &ctx, std::function<void()> notEmptyCallback = {});
