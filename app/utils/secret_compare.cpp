#include "secret_compare.h"

#include <QByteArray>

bool secretEquals(const QString &typed, const QString &stored) {
  const QByteArray a = typed.toUtf8();
  const QByteArray b = stored.toUtf8();
  // Every byte of the stored secret is visited whatever the typed text; the lengths are folded in
  // instead of returning early.
  volatile unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (qsizetype i = 0; i < b.size(); ++i) {
    const char x = i < a.size() ? a[i] : char(0);
    diff = diff | static_cast<unsigned>(static_cast<unsigned char>(x ^ b[i]));
  }
  return diff == 0;
}
