// Small helpers that ask the core.
#pragma once

#include <QMap>
#include <QString>

namespace cv {
class WindowContext;
}

// Negative, zero or positive as version `a` is lower than, equal to or higher than `b`, by the
// core's version numbers. Throws CoreCallError like the call it makes.
qint64 versionCmp(cv::WindowContext &ctx, const QString &a, const QString &b);

// The headers of every account-server request: {"Authorization": "Bearer <access_token>"}. A fresh
// map on each call, so callers may add to it.
QMap<QString, QString> getHttpHeaders(cv::WindowContext &ctx);
