// The dialogs of other parts of the program that the settings page opens: sign-in and sign-out,
// the unlock-PIN dialogs, the permanent-password dialog and the server, ID, whitelist, two-factor and
// trusted-device dialogs. The window's start-up puts the real routines into the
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
  // The "Set PIN" dialog, its hidden fields filled with the current PIN (empty when none is set);
  // `onChanged` runs after the core accepted what it stored.
  std::function<void(cv::WindowContext &, const QString &currentPin, std::function<void()> onChanged)> changeUnlockPinDialog;
  // The "ID/Relay Server" dialog; `refresh` runs after the settings were stored.
  std::function<void(cv::WindowContext &, std::function<void()> refresh)> showServerSettings;
  // The "Change ID" dialog.
  std::function<void(cv::WindowContext &)> changeIdDialog;
  // The IP and ID whitelist editors; `onChanged` runs after every change they store.
  std::function<void(cv::WindowContext &, std::function<void()> onChanged)> changeWhiteList;
  std::function<void(cv::WindowContext &, std::function<void()> onChanged)> changeIdWhiteList;
  // Two-factor authentication and the notification bot switched on (setup dialog) or off;
  // `refresh` re-reads whether each is set up.
  std::function<void(cv::WindowContext &, std::function<void()> refresh)> change2fa;
  std::function<void(cv::WindowContext &, std::function<void()> refresh)> changeBot;
  // The trusted-device list.
  std::function<void(cv::WindowContext &)> manageTrustedDeviceDialog;

  // The hooks registered in the window, each missing one filled with its default.
  static SettingsHooks of(cv::WindowContext &ctx);
  // Registers the hooks in the window (a later call replaces them).
  static void install(cv::WindowContext &ctx, SettingsHooks hooks);
};
