/*
 * Holds the checks for new IDs and whitelist entries and computes the delay after wrong PINs. ID
 * rules are objects run in list order, while whitelist text is trimmed, split, checked entry by
 * entry and joined with commas for storage. The functions keep no state between calls apart from
 * their compiled expressions.
 */
#include "security_rules.h"

LengthRangeValidationRule::LengthRangeValidationRule(int min, int max, const std::function<QString(const QString &)> &tr)
    : min_(min), max_(max) {
  // The pattern is translated with its placeholders still in it, so one translation serves any
  // pair of bounds; the numbers go in afterwards.
  const QString pattern = QStringLiteral("length %min% to %max%");
  name_ = tr ? tr(pattern) : pattern;
  name_.replace(QStringLiteral("%min%"), QString::number(min))
      .replace(QStringLiteral("%max%"), QString::number(max));
}

std::vector<std::shared_ptr<IdValidationRule>> idChangeRules(const std::function<QString(const QString &)> &tr) {
  auto t = [&](const char *text) { return tr ? tr(QString::fromUtf8(text)) : QString::fromUtf8(text); };
  // The regex rules get names that are already translated, while the length rule translates its
  // own. An empty text fails all three, because RegexValidationRule rejects it even where the
  // pattern would match.
  return {std::make_shared<RegexValidationRule>(t("starts with a letter"), QStringLiteral("^[a-zA-Z]")),
          std::make_shared<LengthRangeValidationRule>(6, kMaxIdLength, tr),
          std::make_shared<RegexValidationRule>(t("allowed characters"), QStringLiteral("^[a-zA-Z0-9_-]*$"))};
}

QStringList failingIdRuleNames(const std::vector<std::shared_ptr<IdValidationRule>> &rules, const QString &text) {
  QStringList names;
  for (const auto &rule : rules)
    if (!rule->validate(text)) names << rule->name();
  return names;
}

QString whitelistShownText(const QString &stored, const QString &emptyForm) {
  // The build's empty form may itself be a non-empty text, which must not appear in the field as
  // an entry.
  if (stored == emptyForm) return {};
  return stored.split(QLatin1Char(',')).join(QLatin1Char('\n'));
}

bool isWhitelistIp(const QString &entry) {
  static const QRegularExpression v4(QStringLiteral(
      R"(^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.)"
      R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0))"
      R"((\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$)"));
  // A run of hex digits written as one class: the same texts as a repeated group of one to four
  // digits, without the backtracking that made a long run take exponential time.
  static const QRegularExpression v6(QStringLiteral(
      R"(^([0-9A-Fa-f]*((?::[0-9A-Fa-f]{1,4}))*::[0-9A-Fa-f]*((?::[0-9A-Fa-f]{1,4}))*)"
      R"(|((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7}))"
      R"((\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$)"));
  return v4.match(entry).hasMatch() || v6.match(entry).hasMatch();
}

bool isWhitelistId(const QString &entry) {
  for (QChar c : entry) {
    const char16_t u = c.unicode();
    if (u < 32 || (u >= 127 && u <= 159)) return false;
  }
  return true;
}

WhitelistCheck checkWhitelistText(WhitelistKind kind, const QString &typed, const QString &emptyForm) {
  const QString text = typed.trimmed();
  if (text.isEmpty()) return {emptyForm, std::nullopt};
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  QStringList entries = text.split(separators, kind == WhitelistKind::id ? Qt::SkipEmptyParts : Qt::KeepEmptyParts);
  for (const QString &entry : entries) {
    const bool valid = kind == WhitelistKind::ip ? isWhitelistIp(entry) : isWhitelistId(entry);
    if (!valid) return {QString(), entry};
  }
  const QString joined = entries.join(QLatin1Char(','));
  // An ID text made only of separators, such as ",;", leaves no entries and so stores the empty
  // form.
  return {joined.trimmed().isEmpty() ? emptyForm : joined, std::nullopt};
}

int unlockPinRetryDelayMs(int failures) {
  if (failures <= 0) return 0;
  // Doubling would give 32000 at the sixth failure; returning early caps the wait and also keeps
  // the shift below small.
  if (failures >= 6) return 30000;
  return 1000 << (failures - 1);
}
