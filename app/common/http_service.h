// The account server's HTTP transport: one QNetworkAccessManager per window, requests awaited as
// coroutines. Headers are sent but never logged (they carry the access token).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

struct HttpResponse {
  int status = 0;      // 0 when no answer came (see `error`)
  QByteArray body;
  QString error;       // the transport failure, empty when an answer came
};

// Sends one request (`verb` "GET", "PUT", ...) and waits for its end. Never throws for a transport
// failure or an error status: they are in the response.
QCoro::Task<HttpResponse> httpRequest(cv::WindowContext &ctx, QByteArray verb, QUrl url,
                                      QMap<QString, QString> headers, QByteArray body = {});
