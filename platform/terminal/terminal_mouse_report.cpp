/*
 * Builds the escape sequence for one mouse event: the zero-based cell becomes one-based, then the
 * encoding selects decimal fields or single offset characters.
 */
#include "terminal/terminal_mouse_report.h"

namespace cv {

QString legacyMouseCoordinate(int value, int limit) {
  return value <= limit ? QString(QChar(char16_t(value + 32))) : QString(QChar(char16_t(0)));
}

QString encodeTerminalMouseReport(TerminalMouseEncoding encoding, int code, int col, int row, bool release) {
  const int x = col + 1;
  const int y = row + 1;
  // The mask 28 keeps bits 4, 8 and 16 and drops motion, so releasing code 48 gives 19.
  const int legacyCode = release ? ((code & 28) | 3) : code;
  const QString esc = QStringLiteral("\x1b[");
  switch (encoding) {
    case TerminalMouseEncoding::sgr:
      return esc + QLatin1Char('<') + QString::number(code) + QLatin1Char(';') + QString::number(x) + QLatin1Char(';') +
             QString::number(y) + (release ? QLatin1Char('m') : QLatin1Char('M'));
    case TerminalMouseEncoding::urxvt:
      return esc + QString::number(legacyCode + 32) + QLatin1Char(';') + QString::number(x) + QLatin1Char(';') +
             QString::number(y) + QLatin1Char('M');
    case TerminalMouseEncoding::utf8:
    case TerminalMouseEncoding::normal: {
      // With 32 added, 223 becomes 255, the most one byte holds, and 2015 becomes 2047, the last
      // two-byte UTF-8 code point.
      const int limit = encoding == TerminalMouseEncoding::utf8 ? 2015 : 223;
      return esc + QLatin1Char('M') + QChar(char16_t(legacyCode + 32)) + legacyMouseCoordinate(x, limit) +
             legacyMouseCoordinate(y, limit);
    }
  }
  // Reached when no case matches; mouseInput sends nothing for an empty report.
  return {};
}

}  // namespace cv
