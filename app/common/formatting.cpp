/*
 * Builds the short texts that screens show: sizes, durations, connection descriptions, breakable
 * names and tooltips, along with a point test and the decoding of an HTTP body. The functions are
 * independent of each other and keep no state.
 */
#include "formatting.h"

#include <QTextBoundaryFinder>

QString readableFileSize(double bytes) {
  // Shown figures stay short: no 300-digit number for a damaged size, no "nan" or "-inf".
  if (!(bytes >= 0)) bytes = 0;
  // Infinity is caught here too, so the largest text is "931322.57 GB".
  if (bytes > 1e15) bytes = 1e15;
  struct Unit {
    double limit;
    double divisor;
    const char *name;
  };
  // Limits are exclusive: 1023 bytes give "1023.00 B", 1024 give "1.00 KB". Sizes past the last
  // limit fall through to GB.
  static constexpr Unit units[] = {{1024.0, 1.0, " B"}, {1048576.0, 1024.0, " KB"}, {1073741824.0, 1048576.0, " MB"}};
  for (const auto &u : units)
    if (bytes < u.limit) return QString::number(bytes / u.divisor, 'f', 2) + QLatin1String(u.name);
  return QString::number(bytes / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

QString formatDurationToTime(std::chrono::seconds duration) {
  // A negative duration shows as "00:00:00".
  const qint64 total = duration.count() < 0 ? 0 : duration.count();
  auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  // 3725 seconds: 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05".
  return two(total / 3600) + QLatin1Char(':') + two(total / 60 % 60) + QLatin1Char(':') + two(total % 60);
}

QString toCapitalized(const QString &text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

QString getConnectionText(bool secure, bool direct, const QString &streamType,
                          const std::function<QString(const QString &)> &translate) {
  QString key;
  if (secure) key = direct ? QStringLiteral("Direct and encrypted connection") : QStringLiteral("Relayed and encrypted connection");
  else key = direct ? QStringLiteral("Direct and unencrypted connection") : QStringLiteral("Relayed and unencrypted connection");
  QString text = translate ? translate(key) : key;
  // The stream type is added after translation, so `translate` sees just the four fixed sentences.
  // An empty type adds no brackets.
  if (!streamType.isEmpty())
    text += QStringLiteral(" (") + (streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType) +
            QLatin1Char(')');
  return text;
}

bool isPointInRect(const QPointF &p, const QRectF &r) {
  // With a negative width or height no point can match, as the rectangle is not normalized first.
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

QString decodeHttpResponse(const QByteArray &body) {
  // QString::fromUtf8 already replaces malformed sequences with U+FFFD and cannot fail.
  return QString::fromUtf8(body);
}

QString breakableText(const QString &text, int longestRun) {
  constexpr QChar kZeroWidthSpace(0x200B);
  QString out;
  out.reserve(text.size());
  qsizetype runStart = 0;
  // Writes the run from runStart up to `end`. It counts graphemes first, because a run within the
  // limit must stay free of break points.
  const auto flushRun = [&](qsizetype end) {
    const QStringView run = QStringView(text).mid(runStart, end - runStart);
    QTextBoundaryFinder inRun(QTextBoundaryFinder::Grapheme, run.data(), run.size());
    qsizetype count = 0;
    // toNextBoundary returns -1 past the end, which stops the loop; an empty run counts zero.
    for (qsizetype at = inRun.toNextBoundary(); at > 0; at = inRun.toNextBoundary()) ++count;
    if (count <= longestRun) {
      out += run;
      return;
    }
    inRun.toStart();
    qsizetype from = 0;
    for (qsizetype at = inRun.toNextBoundary(); at > 0; at = inRun.toNextBoundary()) {
      // Separators go between clusters and not before the first: "abc" with a limit of 2 gets two
      // of them.
      if (from > 0) out += kZeroWidthSpace;
      out += run.mid(from, at - from);
      from = at;
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!text.at(i).isSpace()) continue;
    flushRun(i);
    out += text.at(i);
    runStart = i + 1;
  }
  // The last run has no white space behind it to flush it; without this call the tail of the text
  // would be lost.
  flushRun(text.size());
  return out;
}

QString plainToolTip(const QString &text) {
  // An empty text stays empty instead of becoming an empty paragraph.
  if (text.isEmpty()) return text;
  // A tooltip that might be rich text is read as markup; an escaped text in a rich-text frame is not.
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
