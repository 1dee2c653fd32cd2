// The account server's login options as the sign-in dialog reads them, and the provider icons they
// may carry as SVG text. Both come from the server: the list is checked entry by entry, and an
// icon is size-capped and stripped of references outside its own document before it is drawn.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// One login option of the account server.
struct ConfigOP {
  QString name;
  std::optional<QString> icon;  // SVG text
};

// The providers of a login-options list: objects with a text `name` (not empty) and an optional
// text `icon`; other entries are left out. Throws PayloadError when the value is not a list.
QList<ConfigOP> loginOptionsFromJson(const nlohmann::json &list);

constexpr int kMaxProviderSvgBytes = 256 * 1024;
// The SVG text ready to draw: none when it is larger than kMaxProviderSvgBytes; every href that
// leaves the document and every url(...) that does are removed.
std::optional<QByteArray> providerSvgData(const QString &svg);
// The picture drawn once (no animation) at size x size, twice the pixels for sharp screens; a null
// image when the data is no SVG.
QImage renderProviderSvg(const QByteArray &data, int size);
