// The dialogs of other parts of the program that the settings page opens: sign-in and sign-out,
// the unlock-PIN check and the permanent-password dialog. The window's start-up puts the real routines into the
// window's registry; until then (and in tests that want it) each hook has a harmless default that
// says the dialog is not available and answers "not done".
#pragma once

#include <QFuture>
#include <QString>
#include <functional>

namespace cv {
class WindowContext;
}

struct SettingsHooks {
  // The sign-in dialog; completes with true once a user is signed in.
  std::function<QFuture<bool>(cv::WindowContext &)> loginDialog;
  // The unlock-PIN dialog: compares what the user types with `pin` (constant time, a growing wait
  // after failures) and runs `onUnlock` once they match.
  std::function<void(cv::WindowContext &, const QString &pin, std::function<void()> onUnlock)> checkUnlockPinDialog;
  // The sign-out confirmation; its OK signs the user out.
  std::function<void(cv::WindowContext &)> logOutConfirmDialog;
  // The dialog that sets the permanent password.
  std::function<void(cv::WindowContext &)> setPasswordDialog;

  // The hooks registered in the window, each missing one filled with its default.
  static SettingsHooks of(cv::WindowContext &ctx);
  // Registers the hooks in the window (a later call replaces them).
  static void install(cv::WindowContext &ctx, SettingsHooks hooks);
};
