// The dialogs that edit the signed-in account's address books (the window's global AbModel): the
// tags of one or several peers, adding peers to a book, a peer's note and the password that a shared
// book keeps for a peer. Each is shown on the window's global dialogs; without a global session
// object nothing opens. Toasts go through the window's SessionPrompts. Nothing here logs a password.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

#include "models/peer_model.h"

namespace cv {
class WindowContext;
}

// The caller's action with the chosen tags; the dialog closes when it has completed.
using AbTagsChosen = std::function<QCoro::Task<>(QStringList chosen)>;

// Chips of the current book's tags, selected while in the chosen list (which starts as `tags`; a tag
// the book no longer has stays chosen and is handed back). OK awaits `onChosen`, then closes.
void editAbTagDialog(cv::WindowContext &ctx, QStringList tags, AbTagsChosen onChosen);

// Adds the peers' records (without "password" and "hash") to a writable book: at once to the only,
// personal book; otherwise to the book chosen in the dialog (not the current one while the peer panel
// shows the address-book tab).
void addPeersToAbDialog(cv::WindowContext &ctx, QList<Peer> peers);

// Edits the note of peer `id` in the current book (at most 300 characters, saved as typed).
void editAbPeerNoteDialog(cv::WindowContext &ctx, const QString &id);

// Sets (or, when the peer has one, changes or removes) the password that book `abName` keeps for
// `peer`.
void setSharedAbPasswordDialog(cv::WindowContext &ctx, const QString &abName, const Peer &peer);

// The largest note the note dialog takes.
inline constexpr int kAbNoteMaxLength = 300;
