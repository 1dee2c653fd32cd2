/*
 * Wraps core queries that several views need and tidies their answers. A stored access token is
 * tied to one origin: rememberTokenOrigin saves it in the form urlOrigin produces, and
 * getHttpHeaders attaches the token only when the request's URL reduces to the same text. appName
 * keeps its result in the window's registry, and getPrinterNames relies on it to recognise the
 * application's own printer.
 */
#include "core_helpers.h"

#include <QCoroFuture>
#include <nlohmann/json.hpp>

#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"

qint64 versionCmp(cv::WindowContext &ctx, const QString &a, const QString &b) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  // Negative when a has the smaller version number, zero when both numbers are equal.
  return core.versionToNumber(a) - core.versionToNumber(b);
}

QString urlOrigin(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return {};
  const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
  return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

void rememberTokenOrigin(cv::WindowContext &ctx, const QString &apiServer) {
  forgetLogged(PlatformFFI::of(ctx).bind().mainSetLocalOption(kAccessTokenOriginKey, urlOrigin(QUrl(apiServer.trimmed()))),
               QStringLiteral("store the token's origin"));
}

QMap<QString, QString> getHttpHeaders(cv::WindowContext &ctx, const QUrl &url) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  const QString token = core.mainGetLocalOption(QStringLiteral("access_token"));
  if (token.isEmpty()) return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ")}};
  QString origin = core.mainGetLocalOption(kAccessTokenOriginKey);
  if (origin.isEmpty()) {
    // A token stored before origins were kept belongs to the server set now.
    origin = urlOrigin(QUrl(core.mainGetOptionSync(QStringLiteral("api-server")).trimmed()));
    if (!origin.isEmpty())
      forgetLogged(core.mainSetLocalOption(kAccessTokenOriginKey, origin), QStringLiteral("store the token's origin"));
  }
  // The empty case is ruled out first because a URL without a host also reduces to an empty
  // origin, and the two would compare as equal.
  if (origin.isEmpty() || urlOrigin(url) != origin) return {};
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

QStringList getPrinterNames(cv::WindowContext &ctx) {
  const QString text = PlatformFFI::of(ctx).bind().mainGetPrinterNames();
  if (text.isEmpty()) return {};
  const auto parsed = parseBoundedJsonOrDiscarded(text.toStdString());
  if (parsed.is_discarded() || !parsed.is_array()) {
    cv::log(QStringLiteral("failed to parse printer names, err: not a JSON list"));
    return {};
  }
  const QString own = appName(ctx) + QStringLiteral(" Printer");
  QStringList names;
  for (const auto &item : parsed) {
    if (!item.is_string()) continue;
    const QString name = QString::fromStdString(item.get<std::string>());
    if (name != own) names << name;
  }
  return names;
}

QString appName(cv::WindowContext &ctx) {
  auto cached = ctx.registry().find<QString>(QStringLiteral("appName"));
  if (cached && !cached->isEmpty()) return *cached;
  const QString name = PlatformFFI::of(ctx).bind().mainGetAppNameSync();
  // An empty name is not stored, so a later call asks the core again.
  if (!name.isEmpty()) ctx.registry().put(std::make_shared<QString>(name), QStringLiteral("appName"));
  return name;
}

QCoro::Task<> sessionRefreshVideo(cv::WindowContext &ctx, QUuid sessionId, int currentDisplay, int displayCount) {
  QPointer<cv::WindowContext> alive(&ctx);
  QList<int> displays;
  // -1 selects all displays: with a count of 3 the list is 0, 1, 2.
  if (currentDisplay == -1)
    for (int i = 0; i < displayCount; ++i) displays << i;
  else
    displays << currentDisplay;
  for (int d : displays) {
    if (!alive) co_return;
    // Caught inside the loop so that a failure on one display does not stop the refresh of the
    // next.
    try {
      co_await PlatformFFI::of(*alive).bind().sessionRefresh(sessionId, static_cast<uintptr_t>(d));
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_refresh failed: ") + errorText(e));
    }
  }
}
