// The dialogs a running session opens from its toolbar and tab menu: restart the remote device,
// the OS password, switch sides, the in-session note, custom image quality and frame rate, and the
// trackpad speed. Each shows in the session's dialog manager and talks to the core by session id.
#pragma once

#include <QFuture>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class FFI;
class OverlayDialogManager;
class PeerInfo;
namespace cv {
class WindowContext;
}

// Asks "Restart remote device" for user@host(peer id); OK restarts the peer.
QFuture<QVariant> showRestartRemoteDevice(const QString &username, const QString &hostname, const QString &peerId,
                                          const QUuid &sessionId, OverlayDialogManager &dialogManager);
QFuture<QVariant> showRestartRemoteDevice(const PeerInfo &peerInfo, const QString &peerId, const QUuid &sessionId,
                                          OverlayDialogManager &dialogManager);

// The OS password for the peer's login screen and the auto-login flag. The stored password never
// enters the field (nor the eye): an empty field says one is stored, OK on the untouched field keeps
// it (and types it when `login` is set), typed text replaces it. `osPassword` stands for the stored
// one when given. `callback` runs after the dialog closes, whichever button closed it.
QFuture<QVariant> showSetOSPassword(const QUuid &sessionId, bool login, OverlayDialogManager &dialogManager,
                                    std::optional<QString> osPassword = std::nullopt, std::function<void()> callback = {});

// "Switch Sides": OK asks the core, then closes the peer's tab.
QFuture<QVariant> showConfirmSwitchSidesDialog(const QUuid &sessionId, const QString &peerId,
                                               OverlayDialogManager &dialogManager);

// The in-session note, starting with the last note sent; OK sends it.
QFuture<QVariant> showAuditDialog(const std::shared_ptr<FFI> &ffi);

// What the image-quality dialog offers.
struct ImageQualityLimits {
  bool hideFps = false;
  bool hideMore = false;  // no extended quality range (above 100)
};
// `direct`: the peer's connection is direct (true), relayed or unknown kind (false), or not known
// yet (none). `below120`/`below122`: the peer's version compares below 1.2.0 / 1.2.2.
ImageQualityLimits imageQualityLimits(bool usingPublicServer, std::optional<bool> direct, bool below120, bool below122);
// The quality to start with: the first stored value, 50 when none or out of range (10..100, or
// 10..2000 with the extended range).
int initialImageQuality(const std::optional<QList<int>> &stored, bool extended);
// The frame rate to start with: the stored text as a number in 5..120, else 30.
int initialFps(const std::optional<QString> &stored);

// Custom image quality and frame rate; the first change (or Close) sends both values once. The
// control is as wide as a dialog's content may be.
inline constexpr int kCustomQualityContentWidth = 500;
QFuture<QVariant> customImageQualityDialog(const QUuid &sessionId, const QString &peerId, const std::shared_ptr<FFI> &ffi);

// The trackpad speed in percent (10..1000). An unchanged value closes without a core call.
QFuture<QVariant> trackpadSpeedDialog(const QUuid &sessionId, const std::shared_ptr<FFI> &ffi);

// Makes these the dialogs the session toolbar's menus open in this window (SessionToolbarDialogs and
// the custom image quality opener), with the account sign-in of login.h.
void installSessionToolbarDialogs(cv::WindowContext &context);
