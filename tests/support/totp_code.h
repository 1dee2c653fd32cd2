// An authenticator code computed the standard way (HMAC-SHA1, 30-second steps, six digits), to
// check the core's two-factor answers against.
#pragma once

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <optional>

namespace cvtest {

// The raw key of a base32 text (A-Z, 2-7), or none.
inline std::optional<QByteArray> base32Key(const QString &text) {
  static const QByteArray alphabet = QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  QByteArray out;
  quint32 buffer = 0;
  int bits = 0;
  for (QChar c : text) {
    const int v = alphabet.indexOf(static_cast<char>(c.toLatin1()));
    if (v < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<quint32>(v);
    bits += 5;
    if (bits >= 8) {
      out.append(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// The key of an "otpauth://totp/...?secret=..." text.
inline std::optional<QByteArray> keyOfUri(const QString &uri) {
  return base32Key(QUrlQuery(QUrl(uri).query()).queryItemValue(QStringLiteral("secret")));
}

inline QString totpAt(const QByteArray &key, qint64 unixSeconds) {
  quint64 counter = static_cast<quint64>(unixSeconds / 30);
  QByteArray msg(8, '\0');
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<char>(counter & 0xff);
    counter >>= 8;
  }
  const QByteArray mac = QMessageAuthenticationCode::hash(msg, key, QCryptographicHash::Sha1);
  const int offset = mac[19] & 0x0f;
  const quint32 bin = ((static_cast<quint8>(mac[offset]) & 0x7f) << 24) | (static_cast<quint8>(mac[offset + 1]) << 16) |
                      (static_cast<quint8>(mac[offset + 2]) << 8) | static_cast<quint8>(mac[offset + 3]);
  return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QLatin1Char('0'));
}

}  // namespace cvtest
