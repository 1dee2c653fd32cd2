/*
 * Reads sign-in providers from a JSON list and turns an icon's SVG text into a picture. The list
 * reader keeps an icon as raw text; providerSvgData caps and strips it, and renderProviderSvg
 * draws the resulting bytes. The drawing step strips nothing itself, so the text must pass through
 * providerSvgData first.
 */
#include "common/login_options.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>

#include "common/kivs/account_payloads.h"
#include "log.h"

QList<ConfigOP> loginOptionsFromJson(const nlohmann::json &list) {
  if (!list.is_array()) throw PayloadError("the login options are not a list");
  QList<ConfigOP> out;
  int skipped = 0;
  for (const auto &item : list) {
    const auto name = item.is_object() ? item.find("name") : item.end();
    // The order matters: get_ref throws on a value that is not a string, so is_string comes first.
    if (!item.is_object() || name == item.end() || !name->is_string() || name->get_ref<const std::string &>().empty()) {
      ++skipped;
      continue;
    }
    ConfigOP op;
    op.name = QString::fromStdString(name->get<std::string>());
    if (const auto icon = item.find("icon"); icon != item.end() && icon->is_string())
      op.icon = QString::fromStdString(icon->get<std::string>());
    out << op;
  }
  if (skipped) cv::log(QStringLiteral("Login options without a name left out: ") + QString::number(skipped));
  return out;
}

std::optional<QByteArray> providerSvgData(const QString &svg) {
  if (svg.size() > kMaxProviderSvgBytes) return std::nullopt;
  static const QRegularExpression externalRef(
      QStringLiteral(R"re((?:xlink:)?href\s*=\s*(?:"(?!#)[^"]*"|'(?!#)[^']*'))re"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression externalUrl(QStringLiteral(R"re(url\(\s*['"]?(?!#)[^)]*\))re"),
                                               QRegularExpression::CaseInsensitiveOption);
  QString out = svg;
  out.replace(externalRef, QString());
  // Replaced, not cut, so the attribute keeps a value: fill="url(a.svg#p)" becomes fill="none".
  out.replace(externalUrl, QStringLiteral("none"));
  const QByteArray data = out.toUtf8();
  // The first check counted UTF-16 units, and one can take three bytes in UTF-8: 100000 such
  // characters pass it but make 300000 bytes, over the 262144 allowed.
  if (data.size() > kMaxProviderSvgBytes) return std::nullopt;
  return data;
}

QImage renderProviderSvg(const QByteArray &data, int size) {
  // Read through Qt's picture plug-in: the SVG library is loaded with the first provider icon drawn,
  // not with every start of the program.
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "svg");
  reader.setScaledSize(QSize(size * 2, size * 2));
  QImage image = reader.read();
  if (image.isNull()) return {};
  // With size 20 the 40 x 40 pixels are laid out as 20 x 20.
  image.setDevicePixelRatio(2);
  return image;
}
