/*
 * Translates texts through the core and falls back to the text itself. translateMessage looks for
 * the patterns of message boxes and passes the parts to translate, which splits failure texts or
 * asks the core for the whole.
 */
#include "translate.h"

#include <QLocale>
#include <QStringList>

#include "log.h"
#include "models/native_model.h"

namespace {

const QString kSeparator = QStringLiteral(": ");

QString askCore(cv::WindowContext &ctx, const QString &text) {
  try {
    const QString answer = PlatformFFI::of(ctx).bind().translate(text, localeName());
    // An empty answer for a non-empty text would blank a label; the text itself reads better.
    return answer.isEmpty() ? text : answer;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("translate failed: ") + QString::fromUtf8(e.what()));
    return text;
  }
}

// Calls back into translate, but the recursion ends after one level because no piece holds the
// separator any more. "Failed to open: No access" becomes two lookups joined again by ": ".
QString translateEach(cv::WindowContext &ctx, const QString &text) {
  QStringList pieces = text.split(kSeparator);
  for (QString &piece : pieces) piece = translate(ctx, piece);
  return pieces.join(kSeparator);
}

}  // namespace

QString localeName() {
  static const QString name = QLocale::system().name();
  return name;
}

QString translate(cv::WindowContext &ctx, const QString &text) {
  if (text.startsWith(QLatin1String("Failed to")) && text.contains(kSeparator)) return translateEach(ctx, text);
  return askCore(ctx, text);
}

QString translateMessage(cv::WindowContext &ctx, const QString &text) {
  // Wider than the test in translate: "Failed: reason" is split here, while translate would look
  // it up whole.
  if (text.startsWith(QLatin1String("Failed")) && text.indexOf(kSeparator) > 0) return translateEach(ctx, text);
  const qsizetype space = text.indexOf(QLatin1Char(' '));
  // Needs a word before the space and something after it: "x_tip more words" gives the key "x_tip"
  // and the rest "more words".
  if (space > 0 && space + 1 < text.size()) {
    const QString first = text.left(space);
    const QString rest = text.mid(space + 1);
    // "at least two words separated by single spaces": the rest must start with a word.
    if (first.endsWith(QLatin1String("_tip")) && !rest.startsWith(QLatin1Char(' '))) {
      const QString key = translate(ctx, first);
      return key + QLatin1Char(' ') + translate(ctx, rest);
    }
  }
  return translate(ctx, text);
}
