/*
 * Both functions go through one parser that returns an empty QUrl on refusal, so the check and the
 * opener accept the same addresses.
 */
#include "launch_url.h"

#include <QDesktopServices>

#include "log.h"

namespace {
QUrl parseWebUrl(const QString &text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return {};
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return {};
  return url;
}
}  // namespace

bool isWebUrl(const QString &text) { return parseWebUrl(text).isValid(); }

bool launchUrl(const QString &text) {
  const QUrl url = parseWebUrl(text);
  if (!url.isValid()) {
    cv::log(QStringLiteral("refused to open a link that is not a web address"));
    return false;
  }
  return QDesktopServices::openUrl(url);
}
