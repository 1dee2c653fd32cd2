// The end-of-connection note: whether it may be asked, and its upload to the account server's
// audit record of the connection.
#pragma once

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class FFI;
namespace cv {
class WindowContext;
}

// The local option that says whether the user wants to be asked for a note.
inline constexpr char kAllowAskForNoteKey[] = "allow-ask-for-note";

// True when the note may be asked: the option is on, the session has an audit server for "conn"
// and an audit record id, no note was sent for it yet, and (for the user's own close) closing
// this window ends the connection.
bool allowAskForNoteAtEndOfConnection(const std::shared_ptr<FFI> &ffi, bool ownClose);

// PUT <api server>/api/audit {guid, note}. Every failure (no API server, a status other than 200,
// a transport error) is logged; the result says whether the server took the note.
QCoro::Task<bool> updateAuditNoteByGuid(cv::WindowContext &ctx, QString guid, QString note);
