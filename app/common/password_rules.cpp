/*
 * Checks a password text against a list of rules and grades its strength. unmetRuleNames runs each
 * rule built by permanentPasswordRules and collects the names of those that fail. Separately, the
 * zxcvbn estimate turns entropy bits into a 0 to 1 value, which passwordStrengthLevel sorts into a
 * level. The two paths share no state, so a text can meet the rules and still be graded weak.
 */
#include "password_rules.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

extern "C" {
#include <zxcvbn.h>
}

namespace {

// An empty translator is allowed; the key then serves as the shown name.
QString translated(const Translator &tr, const QString &key) { return tr ? tr(key) : key; }

// Whether some code point of `text`, as a one-character text, is its own `same` form and differs
// from its `other` form.
template <typename Same, typename Other>
bool hasCasedCodePoint(const QString &text, Same same, Other other) {
  // Walking UCS-4 code points keeps surrogate pairs whole, so cased letters outside the BMP are
  // judged as one character.
  for (const char32_t cp : text.toUcs4()) {
    const QString one = QString::fromUcs4(&cp, 1);
    // The second test drops characters without case: "7" equals both its forms, so it counts as
    // neither upper nor lower case.
    if (same(one) == one && other(one) != one) return true;
  }
  return false;
}

class ZxcvbnEstimate : public PasswordStrengthEstimate {
 public:
  double strength(const QString &text) const override {
    if (text.isEmpty()) return 0;
    const QByteArray utf8 = text.toUtf8();
    return strengthFromEntropyBits(ZxcvbnMatch(utf8.constData(), nullptr, nullptr));
  }
};

}  // namespace

QString MinCharactersValidationRule::name() const {
  return translated(tr_, QStringLiteral("length>=") + QString::number(min_));
}

QString DigitValidationRule::name() const { return translated(tr_, QStringLiteral("digit")); }
bool DigitValidationRule::validate(const QString &text) const {
  static const QRegularExpression digit(QStringLiteral("[0-9]"));
  return text.contains(digit);
}

QString UppercaseValidationRule::name() const { return translated(tr_, QStringLiteral("uppercase")); }
bool UppercaseValidationRule::validate(const QString &text) const {
  return hasCasedCodePoint(text, [](const QString &s) { return s.toUpper(); }, [](const QString &s) { return s.toLower(); });
}

QString LowercaseValidationRule::name() const { return translated(tr_, QStringLiteral("lowercase")); }
bool LowercaseValidationRule::validate(const QString &text) const {
  return hasCasedCodePoint(text, [](const QString &s) { return s.toLower(); }, [](const QString &s) { return s.toUpper(); });
}

std::vector<std::shared_ptr<ValidationRule>> permanentPasswordRules(Translator tr) {
  return {std::make_shared<DigitValidationRule>(tr), std::make_shared<UppercaseValidationRule>(tr),
          std::make_shared<LowercaseValidationRule>(tr), std::make_shared<MinCharactersValidationRule>(8, tr)};
}

QStringList unmetRuleNames(const std::vector<std::shared_ptr<ValidationRule>> &rules, const QString &text) {
  QStringList out;
  for (const auto &rule : rules)
    if (!rule->validate(text)) out << rule->name();
  return out;
}

double strengthFromEntropyBits(double bits) {
  // A NaN would fail both comparisons in passwordStrengthLevel and come out as strong, so
  // non-finite values become 0 here.
  if (!std::isfinite(bits) || bits <= 0) return 0;
  // For example, 32 bits give 0.5, a medium strength; from 64 bits on the result stays 1.
  return std::min(1.0, bits / 64.0);
}

const PasswordStrengthEstimate &zxcvbnStrengthEstimate() {
  static const ZxcvbnEstimate estimate;
  return estimate;
}

PasswordStrengthLevel passwordStrengthLevel(const QString &text, double strength) {
  if (text.isEmpty()) return PasswordStrengthLevel::none;
  if (strength < 0.33) return PasswordStrengthLevel::weak;
  if (strength < 0.67) return PasswordStrengthLevel::medium;
  return PasswordStrengthLevel::strong;
}
