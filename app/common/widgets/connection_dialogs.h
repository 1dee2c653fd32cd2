// The dialogs a connection opens when the core asks the user something. The password dialog is the
// minimal field the connection needs; the other questions are shown as typed message boxes until
// their own dialogs exist.
#pragma once

#include <QString>
#include <QUuid>
#include <memory>

class FFI;
class OverlayDialogManager;

// Asks for the connection password (and, in the login variants, the remote OS account) and hands
// the answer to the core through FFI::login, then shows "Logging in...". Cancel closes the tab.
void enterPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId, OverlayDialogManager &dialogManager);
void enterUserLoginDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId, OverlayDialogManager &dialogManager);
void enterUserLoginAndPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                     OverlayDialogManager &dialogManager);
// The wrong-password box: "Cancel" closes the tab, "Retry" asks for the password again.
void wrongPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId, OverlayDialogManager &dialogManager,
                         const QString &type, const QString &title, const QString &text);
// A six-digit code field whose answer goes to FFI::send2FA.
void enter2FaDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId, OverlayDialogManager &dialogManager);

// Waiting for the remote user or for elevation, and elevation failures: typed message boxes.
void showWaitAcceptDialog(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                          OverlayDialogManager &dialogManager);
void showOnBlockDialog(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                       OverlayDialogManager &dialogManager);
void showWaitUacDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager, const QString &type);
void showElevationError(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                        OverlayDialogManager &dialogManager);
// The peer has several Windows sessions: an info box (choosing one comes with its own dialog).
void showWindowsSessionsDialog(const std::shared_ptr<FFI> &ffi, const QString &title, const QString &text,
                               OverlayDialogManager &dialogManager, const QUuid &sessionId, const QString &sessions);
