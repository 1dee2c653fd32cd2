// Small helpers that ask the core.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QtGlobal>

namespace cv {
class WindowContext;
}

// Negative, zero or positive as version `a` is lower than, equal to or higher than `b`, by the
// core's version numbers. Throws CoreCallError like the call it makes.
qint64 versionCmp(cv::WindowContext &ctx, const QString &a, const QString &b);

// The headers of every account-server request: {"Authorization": "Bearer <access_token>"} when
// `url` lies on the origin (scheme, host, port) of the API server that issued the token, else none:
// the token never goes to another server. A fresh map on each call, so callers may add to it.
QMap<QString, QString> getHttpHeaders(cv::WindowContext &ctx, const QUrl &url);

// The local option that keeps the origin of the API server the token came from, written at sign-in.
inline const QString kAccessTokenOriginKey = QStringLiteral("access_token_origin");
// "scheme://host:port" of an address (the default port filled in), or "" for anything else.
QString urlOrigin(const QUrl &url);
// Notes the current API server as the origin of the token just stored (not awaited).
void rememberTokenOrigin(cv::WindowContext &ctx, const QString &apiServer);

// The printers the core knows, without the program's own virtual printer ("<app name> Printer").
QStringList getPrinterNames(cv::WindowContext &ctx);

// The core's application name, asked once and kept once it is not empty.
QString appName(cv::WindowContext &ctx);

// Asks the core to refresh the video of every display when all are shown at once (current display
// -1), else of the current display only. A failure is logged.
QCoro::Task<> sessionRefreshVideo(cv::WindowContext &ctx, QUuid sessionId, int currentDisplay, int displayCount);
