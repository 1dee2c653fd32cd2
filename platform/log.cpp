#include "log.h"

#include <QDebug>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>

namespace cv {

namespace {

QMutex sinkMutex;
QMap<int, std::function<void(const QString &)>> &sinks() {
  static QMap<int, std::function<void(const QString &)>> s;
  return s;
}
int nextSinkId = 1;

// Plain names only, no expression syntax: maskSecrets also looks for them as text.
const QString kSecretKeys =
    QStringLiteral("password|passwd|pwd|os_password|osPassword|connToken|conn_token|token|access_token|"
                   "refresh_token|tfa_code|tfaCode|verification_code|verificationCode|pin|unlock_pin|secret|bot|2fa|hash|"
                   "meeting-service-token|rdp_password");

}  // namespace

QString escapeControls(const QString &text) {
  auto needsEscape = [](char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
  };
  qsizetype first = 0;
  while (first < text.size() && !needsEscape(text[first].unicode())) ++first;
  if (first == text.size()) return text;  // the common case: nothing to escape, no copy
  QString out = text.left(first);
  out.reserve(text.size() + 16);
  for (qsizetype i = first; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (!needsEscape(c)) {
      out += text[i];
    } else if (c == '\n') {
      out += QLatin1String("\\n");
    } else if (c == '\r') {
      out += QLatin1String("\\r");
    } else if (c == '\t') {
      out += QLatin1String("\\t");
    } else if (c <= 0xFF) {
      out += QLatin1String("\\x") + QString::number(int(c), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    } else {
      out += QLatin1String("\\u") + QString::number(int(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    }
  }
  return out;
}

namespace {

// Whether one of the patterns of maskSecrets could match: "--password", or a key name quoted and
// followed by a colon and a quoted value, or a key name after '?' or '&' and before '='. Most lines
// hold none, nor do those that only name a key ("password": null): they pass without running (and
// compiling, which loads the expression engine) the expressions.
bool mayHoldSecret(const QString &text) {
  if (text.contains(QLatin1String("--password"))) return true;
  static const QStringList keys = kSecretKeys.split(QLatin1Char('|'));
  const qsizetype n = text.size();
  const auto at = [&](qsizetype i) { return i >= 0 && i < n ? text[i] : QChar(); };
  // White space here is any that QChar knows and anything outside ASCII: at least what the
  // expressions take for it, and a line let through for nothing only costs their run.
  const auto skipSpace = [&](qsizetype i) {
    while (i < n && (text[i].isSpace() || text[i].unicode() > 0x7f)) ++i;
    return i;
  };
  for (const QString &key : keys) {
    for (qsizetype p = text.indexOf(key, 0, Qt::CaseInsensitive); p >= 0;
         p = text.indexOf(key, p + 1, Qt::CaseInsensitive)) {
      const qsizetype end = p + key.size();
      const QChar before = at(p - 1);
      if ((before == u'?' || before == u'&') && at(end) == u'=') return true;
      if (before != u'"' || at(end) != u'"') continue;
      const qsizetype colon = skipSpace(end + 1);
      if (at(colon) == u':' && at(skipSpace(colon + 1)) == u'"') return true;
    }
  }
  return false;
}

}  // namespace

QString maskSecrets(const QString &text) {
  if (!mayHoldSecret(text)) return text;
  // "--password pw" and the same inside a printed argument list.
  static const QRegularExpression cli(QStringLiteral(R"re((--password)([\s,"'\[\]]+)([^\s,"'\[\]]+))re"));
  // "--password=pw": the value is one argument and may hold spaces, so it runs to the end of the
  // argument in a printed list, else to the end of the line.
  static const QRegularExpression cliEquals(QStringLiteral(R"re((--password=)[^,"'\[\]\r\n]*)re"));
  // "password": "pw" in JSON, with any quoting of the value (text, number, null stays visible).
  static const QRegularExpression jsonText(
      QStringLiteral(R"re(("(?:%1)"\s*:\s*)"(?:[^"\\]|\\.)*")re").arg(kSecretKeys),
      QRegularExpression::CaseInsensitiveOption);
  // password=pw in a query string.
  static const QRegularExpression query(QStringLiteral(R"re(([?&](?:%1)=)[^&#\s"]*)re").arg(kSecretKeys),
                                        QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  out.replace(cliEquals, QStringLiteral("\\1***"));
  out.replace(cli, QStringLiteral("\\1\\2***"));
  out.replace(jsonText, QStringLiteral("\\1\"***\""));
  out.replace(query, QStringLiteral("\\1***"));
  return out;
}

void log(const QString &line) {
  const QString masked = maskSecrets(escapeControls(line));
  qDebug().noquote() << masked;
  QMutexLocker lock(&sinkMutex);
  for (const auto &sink : std::as_const(sinks())) sink(masked);
}

int addLogSink(std::function<void(const QString &)> sink) {
  QMutexLocker lock(&sinkMutex);
  const int id = nextSinkId++;
  sinks().insert(id, std::move(sink));
  return id;
}

void removeLogSink(int id) {
  QMutexLocker lock(&sinkMutex);
  sinks().remove(id);
}

}  // namespace cv
