// The dialogs a connection opens while it connects: the connection password and the remote OS
// account, the wrong-password box, the two-factor code, waiting for the remote user, the box shown
// while the peer is blocked by its elevation prompt, the choice of one of the peer's Windows
// sessions, and the close request of a session page. Every answer goes to the core through the
// session object; "close the connection" closes the session's own tab.
#pragma once

#include <QFuture>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <memory>

class FFI;
class OverlayDialogManager;

// The connect dialog in its three variants (connection password; OS account; both). OK hands the
// trimmed answer to FFI::login and shows "Logging in..."; Cancel closes the connection. Each returns
// the future of its dialog's result.
QFuture<QVariant> enterPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                      OverlayDialogManager &dialogManager);
QFuture<QVariant> enterUserLoginDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                       OverlayDialogManager &dialogManager);
QFuture<QVariant> enterUserLoginAndPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                                  OverlayDialogManager &dialogManager);
// The wrong-password box: "Cancel" closes the connection, "Retry" asks for the password again.
QFuture<QVariant> wrongPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                      OverlayDialogManager &dialogManager, const QString &type, const QString &title,
                                      const QString &text);
// The two-factor code: OK is enabled while the code is complete, yet Enter submits what was typed.
// "Trust this device" is offered only when the peer accepts trusted devices. The peer's message
// (such as "Wrong 2FA Code" when it asks again) stands under the field until the user types.
QFuture<QVariant> enter2FaDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId, OverlayDialogManager &dialogManager,
                                 const QString &text = {});
// Waiting for the remote user to accept: only Cancel (and Escape), which closes the connection.
QFuture<QVariant> showWaitAcceptDialog(const std::shared_ptr<FFI> &ffi, const QString &type, const QString &title,
                                       const QString &text, OverlayDialogManager &dialogManager);
// The peer is blocked by its elevation prompt or an elevated window: Wait, or Request Elevation.
// Not shown while the session's elevation request or its wait note is open.
QFuture<QVariant> showOnBlockDialog(const QUuid &sessionId, const QString &type, const QString &title,
                                    const QString &text, OverlayDialogManager &dialogManager);
// One of the peer's Windows sessions: `sessions` is the JSON list text of {sid, name}. Connect is the
// only way out. An unreadable list is logged and shows an empty drop-down whose Connect sends nothing.
QFuture<QVariant> showWindowsSessionsDialog(const QString &title, const QString &text,
                                            OverlayDialogManager &dialogManager, const QUuid &sessionId,
                                            const QString &sessions);
// The close request of a remote-desktop or camera page: the end-of-connection note when it may be
// asked, else the "Close" confirmation.
void clientClose(const QUuid &sessionId, const std::shared_ptr<FFI> &ffi);
