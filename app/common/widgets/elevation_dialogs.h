// Elevation on the peer: the request (ask the remote user, or send an administrator's account),
// the note while the remote user decides, and the error box. Filed under the session id followed
// by "-request-elevation", "-wait-uac", and "-" with the message type.
#pragma once

#include <QFuture>
#include <QString>
#include <QUuid>
#include <QVariant>

class OverlayDialogManager;

// Closes the session's other dialogs first. OK asks the core, then shows the wait note.
QFuture<QVariant> showRequestElevationDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager);
// Closes the session's other dialogs first; only its OK closes it (no Enter, no Escape).
QFuture<QVariant> showWaitUacDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager, const QString &type);
// Shown beside other dialogs. Retry (also Enter, even where the button is left out for
// "No permission") opens the request dialog again.
QFuture<QVariant> showElevationError(const QUuid &sessionId, const QString &type, const QString &title,
                                     const QString &text, OverlayDialogManager &dialogManager);
