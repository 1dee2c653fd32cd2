/*
 * Decides whether the user may be asked for a note when a connection ends, and sends the note that
 * was entered. The check is synchronous: it reads the local option and the session's audit state
 * from the core, and the first unmet condition answers false. The upload is a coroutine that
 * fetches the API server address, then sends the note as JSON. Both turn exceptions into a logged
 * false, so callers need no handler of their own.
 */
#include "models/audit_note.h"

#include <QPointer>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include "common/core_helpers.h"
#include "common/http_service.h"
#include "common/option_helpers.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"

bool allowAskForNoteAtEndOfConnection(const std::shared_ptr<FFI> &ffi, bool ownClose) {
  if (!ffi) return false;
  cv::WindowContext &ctx = ffi->context();
  try {
    if (!mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(kAllowAskForNoteKey))) return false;
    CorvaneImpl &core = PlatformFFI::of(ctx).bind();
    const QUuid id = ffi->sessionId;
    if (core.sessionGetAuditServerSync(id, QStringLiteral("conn")).isEmpty()) return false;
    if (core.sessionGetAuditGuid(id).isEmpty()) return false;
    if (!core.sessionGetLastAuditNote(id).isEmpty()) return false;
    // Only the user's own close depends on this last answer; when the connection ends otherwise,
    // the checks above are enough.
    if (ownClose) return core.willSessionCloseCloseSession(id);
    return true;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("allowAskForNoteAtEndOfConnection failed: ") + errorText(e));
    return false;
  }
}

QCoro::Task<bool> updateAuditNoteByGuid(cv::WindowContext &ctx, QString guid, QString note) {
  // The window may go away while the coroutine is suspended, leaving `ctx` dangling, so after the
  // first wait the window is reached only through this pointer.
  QPointer<cv::WindowContext> alive(&ctx);
  try {
    cv::log(QStringLiteral("Updating audit note for GUID: ") + guid + QStringLiteral(", note: ") + note);
    const QString api = co_await PlatformFFI::of(ctx).bind().mainGetApiServer();
    if (!alive) co_return false;
    if (api.isEmpty()) {
      cv::log(QStringLiteral("API server is empty, cannot update audit note"));
      co_return false;
    }
    const QUrl url(api + QStringLiteral("/api/audit"));
    auto headers = getHttpHeaders(*alive, url);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    nlohmann::ordered_json body{{"guid", guid.toStdString()}, {"note", note.toStdString()}};
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    auto put = HttpService::put(*alive, url, payload, headers);
    // Nothing after this wait touches the window, so the pointer is not checked again.
    const HttpResponse r = co_await std::move(put);
    if (r.status == 200) {
      cv::log(QStringLiteral("Successfully updated audit note for GUID: ") + guid);
      co_return true;
    }
    cv::log(QStringLiteral("Failed to update audit note. Status: ") + QString::number(r.status) + QStringLiteral(", Body: ") +
            QString::fromUtf8(r.body));
    co_return false;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Error updating audit note: ") + errorText(e));
    co_return false;
  }
}
