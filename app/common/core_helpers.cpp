#include "core_helpers.h"

#include "models/native_model.h"

qint64 versionCmp(cv::WindowContext &ctx, const QString &a, const QString &b) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  return core.versionToNumber(a) - core.versionToNumber(b);
}

QMap<QString, QString> getHttpHeaders(cv::WindowContext &ctx) {
  const QString token = PlatformFFI::of(ctx).bind().mainGetLocalOption(QStringLiteral("access_token"));
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}
