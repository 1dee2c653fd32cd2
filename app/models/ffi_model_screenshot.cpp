// Screenshots, the connection audit query and printer job requests of a session.
#include <QDateTime>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUrlQuery>
#include <qcoro/qcorofuture.h>

#include "common/core_helpers.h"
#include "common/http_service.h"
#include "common/option_helpers.h"
#include "common/printer_options.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/audit_note.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

// The title and box type also make up the tag of the choice below, and the box type with "-error"
// added marks the box for a failed save.
const QString kScreenshotTitle = QStringLiteral("Take screenshot");
const QString kScreenshotBoxType = QStringLiteral("custom-nook-nocancel-hasclose");

// The number the audit service takes for a session kind.
int auditConnType(const std::shared_ptr<FFI> &ffi) {
  // An expired session counts as 0, the same number as a default connection.
  if (!ffi) return 0;
  switch (ffi->connType) {
    case ConnType::defaultConn: return 0;
    case ConnType::fileTransfer: return 1;
    case ConnType::portForward: return 2;
    case ConnType::viewCamera: return 3;
    case ConnType::terminal: return 4;
  }
  return 0;
}

}  // namespace

// The time is cut to whole seconds: 1700000000999 gives "screenshot_1700000000.png". Two
// screenshots within one second get the same name, which is only a suggestion to the file chooser.
QString screenshotFileName(qint64 msecsSinceEpoch) {
  return QStringLiteral("screenshot_") + QString::number(msecsSinceEpoch / 1000) + QStringLiteral(".png");
}

// A non-empty "msg" is shown and ends the handling. Otherwise the user gets three choices, and
// each one answers through sessionHandleScreenshot(): "0:" and a path to save, "1" to copy, "2" to
// cancel.
void FfiModel::_handleScreenshot(const json &event, const QUuid &sessionId) {
  // Stopped before the early returns, so the timer ends even when there is no session to show a
  // prompt in.
  cancelTimer(screenshotTimer);
  const auto session = promptSession(sessionId);
  if (!session) return;
  cv::WindowContext *ctx = &context();
  QString msg;
  // A missing "msg", or one that is not text, leaves this empty and so leads to the choice.
  if (auto it = event.find("msg"); it != event.end() && it->is_string()) msg = QString::fromStdString(it->get<std::string>());
  if (!msg.isEmpty()) {
    prompts().messageBox(*session, MessageBoxPrompt{kScreenshotBoxType, kScreenshotTitle, msg, {}, {}, {}, {}});
    return;
  }
  // The callbacks below run after this call has returned. They hold a guarded pointer and copies,
  // and look the session up again when they are used.
  QPointer<FfiModel> self(this);
  auto handle = [self, sessionId](const QString &action) {
    if (!self) return;
    forgetLogged(PlatformFFI::of(self->context()).bind().sessionHandleScreenshot(sessionId, action),
                 QStringLiteral("session_handle_screenshot"));
  };
  auto dismissAll = [self, sessionId] {
    if (!self) return;
    if (auto s = self->promptSession(sessionId)) self->prompts().dismissAll(*s);
  };
  const QString saveLabel = translate(*ctx, QStringLiteral("Save as")) + QStringLiteral("...");
  // Unlike the other two actions this one sends no code itself: saveScreenshot() answers once the
  // user has picked a file or given up.
  auto save = [self, sessionId, saveLabel, handle, dismissAll] {
    dismissAll();
    // On the next turn, so that the decision dialog is gone before the chooser opens.
    QTimer::singleShot(0, self.data(), [self, sessionId, saveLabel, handle] {
      // The model can go between the click and this turn of the event loop, so it is checked
      // again.
      if (self) spawnLogged(self->saveScreenshot(sessionId, saveLabel), QStringLiteral("screenshot save"));
    });
  };
  ChoicePrompt choice;
  // Gives "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot".
  choice.tag = kScreenshotBoxType + QLatin1Char('-') + kScreenshotTitle + QLatin1Char('-') + kScreenshotTitle;
  choice.type = kScreenshotBoxType;
  choice.title = kScreenshotTitle;
  choice.text = QStringLiteral("screenshot-action-tip");
  choice.selectableText = true;
  choice.keyboardCloses = false;
  choice.actions = {PromptAction{saveLabel, true, {}, save},
                    PromptAction{QStringLiteral("Copy to clipboard"), true, {}, [handle, dismissAll] {
                                   handle(QStringLiteral("1"));
                                   dismissAll();
                                 }},
                    PromptAction{QStringLiteral("Cancel"), false, {}, [handle, dismissAll] {
                                   handle(QStringLiteral("2"));
                                   dismissAll();
                                 }}};
  // Must come before the new choice is opened, since dismissing afterwards would close that one
  // too.
  prompts().dismissAll(*session);
  prompts().choice(*session, choice);
}

// Both arguments are taken by value because the coroutine outlives its caller's variables. It asks
// for a file, sends the answer, and shows a box only when the reply has text.
QCoro::Task<> FfiModel::saveScreenshot(QUuid sessionId, QString title) {
  QPointer<FfiModel> self(this);
  QFuture<QString> chosen =
      prompts().chooseSaveFile(title, screenshotFileName(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("png"));
  // The chooser can stay open for long, and the model may be destroyed meanwhile. No member may be
  // used before the check that follows.
  const QString path = co_await chosen;
  if (!self) co_return;
  CorvaneImpl &core = PlatformFFI::of(context()).bind();
  // No path means the user gave up, which is answered with "2" just as the Cancel button does.
  if (path.isEmpty()) {
    forgetLogged(core.sessionHandleScreenshot(sessionId, QStringLiteral("2")), QStringLiteral("session_handle_screenshot"));
    co_return;
  }
  QString reply;
  try {
    // For "/tmp/a.png" the action is "0:/tmp/a.png". An empty reply ends quietly, any other text
    // is shown as an error.
    reply = co_await core.sessionHandleScreenshot(sessionId, QStringLiteral("0:") + path);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_handle_screenshot failed: ") + errorText(e));
    // A thrown error takes the same way as an error reply, so both end in one message box.
    reply = userErrorText(e);
  }
  if (!self || reply.isEmpty()) co_return;
  if (auto session = promptSession(sessionId))
    prompts().messageBox(*session, MessageBoxPrompt{kScreenshotBoxType + QStringLiteral("-error"), kScreenshotTitle, reply, {}, {}, {}, {}});
}

// Checks first whether a query is wanted at all, then asks the audit server up to six times and
// stores the first non-empty GUID with sessionSetAuditGuid(). Failures are only logged, so the
// caller learns nothing from the task's end.
QCoro::Task<> FfiModel::_queryAuditGuid(QString peerId) {
  QPointer<FfiModel> self(this);
  // Copied so that each step after a wait speaks of the session the query began with.
  const QUuid sid = sessionId;
  cv::WindowContext &ctx = context();
  try {
    CorvaneImpl &core = PlatformFFI::of(ctx).bind();
    if (core.isDisableAccount()) co_return;
    if (core.sessionGetAuditServerSync(sid, QStringLiteral("conn/active")).isEmpty()) co_return;
    if (!mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(kAllowAskForNoteKey))) co_return;
    if (!core.sessionGetAuditGuid(sid).isEmpty()) {
      cv::log(QStringLiteral("Get cached audit GUID"));
      co_return;
    }
    const QString address = core.sessionGetAuditServerSync(sid, QStringLiteral("conn/active"));
    if (address.isEmpty()) co_return;
    // Kept for comparison at the start of each attempt. A change during a wait ends the loop
    // before another request goes out.
    const QString connSessionId = core.sessionGetConnSessionId(sid);
    const int connType = auditConnType(parent.lock());
    // Five waits lie between six attempts, so this list must stay one shorter than kAttempts. They
    // add up to 9 units of auditRetryUnitMs, not counting the requests themselves.
    static const int waits[] = {1, 1, 2, 2, 3};
    constexpr int kAttempts = 6;
    for (int i = 1; i <= kAttempts; ++i) {
      if (!self) co_return;
      const QString now = PlatformFFI::of(ctx).bind().sessionGetConnSessionId(sid);
      if (now != connSessionId) {
        cv::log(QStringLiteral("connSessionId changed, stopping audit GUID query"));
        co_return;
      }
      QUrlQuery query;
      // Encoded by hand because QUrlQuery leaves a "+" as it is, and many servers read that as a
      // space: "a+b" is sent as "a%2Bb".
      query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(peerId)));
      query.addQueryItem(QStringLiteral("session_id"), QString::fromLatin1(QUrl::toPercentEncoding(now)));
      query.addQueryItem(QStringLiteral("conn_type"), QString::number(connType));
      QUrl url(address);
      // Replaces a query that the address may already carry.
      url.setQuery(query);
      cv::log(QStringLiteral("Querying audit GUID, attempt ") + QString::number(i) + QStringLiteral("/") +
              QString::number(kAttempts));
      auto headers = getHttpHeaders(ctx, url);
      headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
      // Each attempt has its own bound, as the note upload has, well below the transport's general
      // ones: a server that never answers cannot hold the query or pile up requests.
      HttpResponse r;
      QString error;
      // Only a failed request is caught here and tried again. Other exceptions reach the outer
      // handler and end the query.
      try {
        auto get = HttpService::get(ctx, url, headers, HttpTimeout{auditRequestTimeoutMs});
        r = co_await std::move(get);
      } catch (const HttpRequestError &e) {
        error = QString::fromUtf8(e.what());
      }
      if (!self) co_return;
      // An answer with a status other than 200 is final, in contrast to a request that failed on
      // its way.
      if (error.isEmpty() && r.status != 200) {
        cv::log(QStringLiteral("Failed to query audit GUID. Status: ") + QString::number(r.status) +
                QStringLiteral(", Body: ") + QString::fromUtf8(r.body));
        co_return;
      }
      // A non-empty text is the GUID. An empty text or null means there is none yet and is retried
      // without an error line; other JSON, or no JSON, is logged and retried.
      if (error.isEmpty()) {
        const json value = parseBoundedJsonOrDiscarded(r.body.toStdString());
        if (value.is_discarded()) {
          error = QStringLiteral("the answer is not JSON");
        } else if (value.is_string()) {
          const QString guid = QString::fromStdString(value.get<std::string>());
          if (!guid.isEmpty()) {
            forgetLogged(PlatformFFI::of(ctx).bind().sessionSetAuditGuid(sid, guid), QStringLiteral("session_set_audit_guid"));
            cv::log(QStringLiteral("Successfully retrieved audit GUID"));
            co_return;
          }
        } else if (!value.is_null()) {
          error = QStringLiteral("the answer is not a text");
        }
      }
      if (!error.isEmpty())
        cv::log(QStringLiteral("Error querying audit GUID (attempt ") + QString::number(i) + QStringLiteral("): ") + error);
      // No wait follows the last attempt. After attempt 1 the wait is waits[0], 1 unit; after
      // attempt 5 it is waits[4], 3 units.
      if (i < kAttempts) {
        if (!co_await cv::sleepFor(waits[i - 1] * auditRetryUnitMs) || !self) co_return;
      }
    }
    cv::log(QStringLiteral("Failed to retrieve audit GUID after 6 attempts"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Error in _queryAuditGuid: ") + errorText(e));
  }
}

// Fills the dialog from the stored options and hands it three callbacks. The job is answered only
// in submit.
void FfiModel::_handlePrinterRequest(const json &event, const QUuid &sessionId) {
  const auto session = promptSession(sessionId);
  if (!session) return;
  cv::WindowContext *ctx = &context();
  PrinterJobPrompt job;
  const PrinterOptions stored = PrinterOptions::load(*ctx);
  // "dismiss" is what cancel stores below. It is no choice to preselect, so the dialog starts with
  // an empty action.
  job.initial.action = stored.action == QLatin1String("dismiss") ? QString() : stored.action;
  job.initial.printer = stored.printerName;
  job.initial.saveSettings = mainGetLocalBoolOptionSync(*ctx, QStringLiteral("allow-printer-dialog-save"));
  job.printerNames = stored.printerNames;
  // Copied out of the event, which is only borrowed for this call. Their types are checked on
  // submit.
  const json id = event.contains("id") ? event["id"] : json();
  const json path = event.contains("path") ? event["path"] : json();
  // The callbacks need the window context but not this model, so that is what they guard.
  QPointer<cv::WindowContext> alive(ctx);
  job.submit = [alive, sessionId, id, path](const PrinterJobChoice &choice) -> bool {
    if (!alive) return true;
    // The id 7 passes, while 7.0 and "7" are refused.
    if (!id.is_number_integer() || !path.is_string()) {
      cv::log(QStringLiteral("printer_request: the job id is not an integer or its path not a text"));
      return false;
    }
    const int64_t jobId = id.get<int64_t>();
    // Compared as 64 bits before narrowing: 2147483648 is refused here, where a plain cast would
    // turn it into -2147483648.
    if (jobId < INT32_MIN || jobId > INT32_MAX) {
      cv::log(QStringLiteral("printer_request: the job id is out of range"));
      return false;
    }
    // An empty action sends an empty printer name, whatever printer was selected in the dialog.
    const QString printer = choice.action.isEmpty() ? QString() : choice.printer;
    CorvaneImpl &c = PlatformFFI::of(*alive).bind();
    forgetLogged(c.sessionPrinterResponse(sessionId, static_cast<int32_t>(jobId), QString::fromStdString(path.get<std::string>()),
                                          printer),
                 QStringLiteral("session_printer_response"));
    // Either flag stores both values. With an empty action the stored printer name becomes empty
    // as well.
    if (choice.saveSettings || choice.dontShowAgain) {
      forgetLogged(c.mainSetLocalOption(QStringLiteral("printer-selected-name"), printer), QStringLiteral("printer option"));
      forgetLogged(c.mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), choice.action),
                   QStringLiteral("printer option"));
    }
    if (choice.dontShowAgain)
      forgetLogged(mainSetLocalBoolOption(*alive, QStringLiteral("allow-printer-auto-print"), true), QStringLiteral("printer option"));
    return true;
  };
  // Cancelling sends no printer response. It only stores "dismiss", and only if the user asked not
  // to be shown the dialog again.
  job.cancel = [alive](const PrinterJobChoice &choice) {
    if (alive && choice.dontShowAgain)
      forgetLogged(PlatformFFI::of(*alive).bind().mainSetLocalOption(QStringLiteral("printer-incomming-job-action"),
                                                                     QStringLiteral("dismiss")),
                   QStringLiteral("printer option"));
  };
  // Stored as soon as the box is switched, whether the dialog is then submitted or cancelled.
  job.saveSettingsChanged = [alive](bool on) {
    if (alive) forgetLogged(mainSetLocalBoolOption(*alive, QStringLiteral("allow-printer-dialog-save"), on), QStringLiteral("printer option"));
  };
  prompts().printerJob(*session, job);
}
