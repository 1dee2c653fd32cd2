// SessionToolbarDialogs: the dialogs the session toolbar's menus open (elevation request, restart,
// OS password, switch sides, note, sign-in, trackpad speed), asked for without knowing how they
// look. Each window context holds one; until a window installs its own, a stand-in logs each
// request and opens nothing (a sign-in answers false).
#pragma once

#include <QFuture>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class FFI;
namespace cv {
class WindowContext;
}

class SessionToolbarDialogs {
 public:
  virtual ~SessionToolbarDialogs() = default;

  static SessionToolbarDialogs &of(cv::WindowContext &context);
  static void install(cv::WindowContext &context, std::shared_ptr<SessionToolbarDialogs> dialogs);

  virtual void showRequestElevationDialog(const std::shared_ptr<FFI> &ffi) = 0;
  // `login`: the dialog's OK also types a non-empty password on the peer's login screen. `text`
  // absent: the dialog starts with the stored "os-password". `onClose` runs whenever it closes.
  virtual void showSetOSPassword(const std::shared_ptr<FFI> &ffi, bool login, std::optional<QString> text,
                                 std::function<void()> onClose) = 0;
  virtual void showConfirmSwitchSidesDialog(const std::shared_ptr<FFI> &ffi, const QString &peerId) = 0;
  virtual void showRestartRemoteDevice(const std::shared_ptr<FFI> &ffi, const QString &peerId) = 0;
  virtual void showAuditDialog(const std::shared_ptr<FFI> &ffi) = 0;
  // The account sign-in: true once signed in, false when cancelled, none when closed from outside.
  virtual QFuture<std::optional<bool>> loginDialog() = 0;
  virtual void trackpadSpeedDialog(const std::shared_ptr<FFI> &ffi) = 0;
};
