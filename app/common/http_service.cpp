#include "common/http_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include "window_context.h"

namespace {

struct WindowNetwork {
  QNetworkAccessManager manager;
};

}  // namespace

QCoro::Task<HttpResponse> httpRequest(cv::WindowContext &ctx, QByteArray verb, QUrl url,
                                      QMap<QString, QString> headers, QByteArray body) {
  auto net = ctx.registry().find<WindowNetwork>();
  if (!net) net = ctx.registry().put(std::make_shared<WindowNetwork>());
  QNetworkRequest request(url);
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  QPointer<QNetworkReply> reply = net->manager.sendCustomRequest(request, verb, body);
  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  HttpResponse out;
  if (!reply) {
    out.error = QStringLiteral("the request was cancelled");
    co_return out;
  }
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.body = reply->readAll();
  if (out.status == 0) out.error = reply->errorString();
  reply->deleteLater();
  co_return out;
}
