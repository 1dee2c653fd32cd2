/*
 * Converts peer IDs between their shown and stored forms and applies the shown form while an ID is
 * typed. An edit goes from formatEditUpdate to formatID, which strips blanks with trimID, sets a
 * relay marker aside and regroups what isIntegerText accepts. No state is kept between calls.
 */
#include "common/formatter/id_formatter.h"

#include <limits>

namespace {

bool isHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

bool isIntegerText(const QString &text) {
  if (text.startsWith(QLatin1String("0x"))) {
    const QStringView digits = QStringView(text).mid(2);
    if (digits.isEmpty()) return false;
    int significant = 0;
    for (QChar c : digits) {
      if (!isHexDigit(c)) return false;
      // Leading zeros do not count towards the 64 bits: "0x000F" has one significant digit.
      if (significant > 0 || c != u'0') ++significant;
    }
    return significant <= 16;  // at most 64 bits
  }
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return false;
  // Accumulate as a negative number so that the most negative value still fits.
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c < u'0' || c > u'9') return false;
    const int digit = c.unicode() - u'0';
    // Tests before multiplying, so nothing overflows. Division rounds towards zero: at
    // -922337203685477580 a digit 8 still passes (limit -922337203685477580), a 9 does not (limit
    // -922337203685477579).
    if (value < (kMin + digit) / 10) return false;
    value = value * 10 - digit;
  }
  // Without a minus sign 9223372036854775808 is one too large, though it accumulates to kMin.
  return negative || value != kMin;
}

QString formatID(const QString &id) {
  QString rest = trimID(id);
  QString suffix;
  if (rest.endsWith(QLatin1String("\\r")) || rest.endsWith(QLatin1String("/r"))) {
    suffix = rest.right(2);
    rest.chop(2);
  }
  if (!isIntegerText(rest)) return id;
  if (rest.size() > 3) {
    // The first group takes the remainder: ten digits give 1, so "1234567890" becomes "1 234 567
    // 890".
    const qsizetype first = rest.size() % 3 == 0 ? 3 : rest.size() % 3;
    QString grouped = rest.left(first);
    grouped.reserve(rest.size() + rest.size() / 3);
    for (qsizetype i = first; i < rest.size(); i += 3) {
      grouped += u' ';
      grouped += QStringView(rest).mid(i, 3);
    }
    rest = grouped;
  }
  return rest + suffix;
}

QString trimID(const QString &id) {
  QString out = id;
  out.remove(u' ');
  return out;
}

IdFieldValue IDTextInputFormatter::formatEditUpdate(const IdFieldValue &oldValue, const IdFieldValue &newValue) {
  if (newValue.text.isEmpty()) {
    IdFieldValue empty = newValue;
    empty.text.clear();
    empty.cursor = 0;
    return empty;
  }
  if (newValue.text == oldValue.text) return newValue;
  // Counting from the end lets added blanks push the caret along: "1234" with the caret at 4
  // becomes "1 234" with it at 5.
  const qsizetype fromEnd = newValue.text.size() - newValue.cursor;
  IdFieldValue out = newValue;
  out.text = formatID(newValue.text);
  // Removing blanks in front of the caret could put it before the start; keep it in the text.
  out.cursor = int(std::clamp<qsizetype>(out.text.size() - fromEnd, 0, out.text.size()));
  return out;
}
