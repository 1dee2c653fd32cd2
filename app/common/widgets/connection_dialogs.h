// The sign-in dialogs a connection opens when the core asks the user for an answer. The password
// dialog is the minimal field the connection needs.
#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>
#include <QUuid>
#include <memory>

class FFI;
class OverlayDialogManager;

// Asks for the connection password (and, in the login variants, the remote OS account) and hands
// the answer to the core through FFI::login, then shows "Logging in...". Cancel closes the tab.
// Each returns the future of its dialog's result.
QFuture<QVariant> enterPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                      OverlayDialogManager &dialogManager);
QFuture<QVariant> enterUserLoginDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                       OverlayDialogManager &dialogManager);
QFuture<QVariant> enterUserLoginAndPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                                  OverlayDialogManager &dialogManager);
// The wrong-password box: "Cancel" closes the tab, "Retry" asks for the password again.
QFuture<QVariant> wrongPasswordDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                      OverlayDialogManager &dialogManager, const QString &type, const QString &title,
                                      const QString &text);
// A six-digit code field whose answer goes to FFI::send2FA.
QFuture<QVariant> enter2FaDialog(const std::shared_ptr<FFI> &ffi, const QUuid &sessionId,
                                 OverlayDialogManager &dialogManager);
