// Screenshots, the connection audit query and printer job requests of a session.
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"

using nlohmann::json;

void FfiModel::_handleScreenshot(const json &, const QUuid &) {
  cancelTimer(screenshotTimer);
  cv::log(QStringLiteral("screenshot: the decision dialog is not offered yet"));
}

QCoro::Task<> FfiModel::_queryAuditGuid(QString) { co_return; }

void FfiModel::_handlePrinterRequest(const json &, const QUuid &) {
  cv::log(QStringLiteral("printer_request: not offered yet"));
}
