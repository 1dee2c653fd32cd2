#include "models/session_toolbar_dialogs.h"

#include "log.h"
#include "window_context.h"

namespace {

class LoggingToolbarDialogs final : public SessionToolbarDialogs {
 public:
  void showRequestElevationDialog(const std::shared_ptr<FFI> &) override { skip("elevation request"); }
  void showSetOSPassword(const std::shared_ptr<FFI> &, bool login, std::optional<QString>,
                         std::function<void()> onClose) override {
    skip(login ? "OS password (login)" : "OS password (edit)");
    // No dialog opens, so its close is reported at once; a caller that continues from onClose
    // would otherwise wait forever.
    if (onClose) onClose();
  }
  void showConfirmSwitchSidesDialog(const std::shared_ptr<FFI> &, const QString &) override { skip("switch sides"); }
  void showRestartRemoteDevice(const std::shared_ptr<FFI> &, const QString &) override { skip("restart remote device"); }
  void showAuditDialog(const std::shared_ptr<FFI> &) override { skip("note"); }
  QFuture<std::optional<bool>> loginDialog() override {
    skip("login");
    // An already finished future, so a waiting caller goes on at once.
    return QtFuture::makeReadyFuture(std::optional<bool>(false));
  }
  void trackpadSpeedDialog(const std::shared_ptr<FFI> &) override { skip("trackpad speed"); }

 private:
  static void skip(const char *what) {
    cv::log(QStringLiteral("Session toolbar dialog not available yet: ") + QString::fromLatin1(what));
  }
};

}  // namespace

SessionToolbarDialogs &SessionToolbarDialogs::of(cv::WindowContext &context) {
  if (auto dialogs = context.registry().find<SessionToolbarDialogs>()) return *dialogs;
  // Built on first use and shared by the windows without dialogs, which works because it keeps no
  // state.
  static LoggingToolbarDialogs fallback;
  return fallback;
}

void SessionToolbarDialogs::install(cv::WindowContext &context, std::shared_ptr<SessionToolbarDialogs> dialogs) {
  context.registry().put(std::move(dialogs));
}
