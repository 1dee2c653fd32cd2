// The rules a new permanent password is shown against, and the estimate of its strength. The rules
// only inform: the dialog that shows them decides what it accepts.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

// One password rule: its shown name (already translated) and whether a text meets it.
class ValidationRule {
 public:
  virtual ~ValidationRule() = default;
  virtual QString name() const = 0;
  virtual bool validate(const QString &text) const = 0;
};

using Translator = std::function<QString(const QString &)>;

// At least `min` UTF-16 code units; named "length>=<min>" (translated as one text).
class MinCharactersValidationRule : public ValidationRule {
 public:
  MinCharactersValidationRule(int min, Translator tr) : min_(min), tr_(std::move(tr)) {}
  QString name() const override;
  bool validate(const QString &text) const override { return text.size() >= min_; }

 private:
  int min_;
  Translator tr_;
};

// A character 0 to 9; named "digit".
class DigitValidationRule : public ValidationRule {
 public:
  explicit DigitValidationRule(Translator tr) : tr_(std::move(tr)) {}
  QString name() const override;
  bool validate(const QString &text) const override;

 private:
  Translator tr_;
};

// A code point that is its own upper-case form and differs from its lower-case form; "uppercase".
class UppercaseValidationRule : public ValidationRule {
 public:
  explicit UppercaseValidationRule(Translator tr) : tr_(std::move(tr)) {}
  QString name() const override;
  bool validate(const QString &text) const override;

 private:
  Translator tr_;
};

// A code point that is its own lower-case form and differs from its upper-case form; "lowercase".
class LowercaseValidationRule : public ValidationRule {
 public:
  explicit LowercaseValidationRule(Translator tr) : tr_(std::move(tr)) {}
  QString name() const override;
  bool validate(const QString &text) const override;

 private:
  Translator tr_;
};

// The permanent password's rules in the order they are shown and reported: digit, uppercase,
// lowercase, at least 8 characters.
std::vector<std::shared_ptr<ValidationRule>> permanentPasswordRules(Translator tr);
// The names of the rules `text` does not meet, in order.
QStringList unmetRuleNames(const std::vector<std::shared_ptr<ValidationRule>> &rules, const QString &text);

// A password-strength estimate: 0 (weakest) to 1 (strongest).
class PasswordStrengthEstimate {
 public:
  virtual ~PasswordStrengthEstimate() = default;
  virtual double strength(const QString &text) const = 0;
};

// The estimate's scale: the guessing entropy in bits, divided by 64 and kept within 0..1, so that
// 21 bits and more are medium (0.33) and 43 bits and more strong (0.67).
double strengthFromEntropyBits(double bits);
// The estimate of libzxcvbn (its dictionaries and patterns) on that scale.
const PasswordStrengthEstimate &zxcvbnStrengthEstimate();

enum class PasswordStrengthLevel { none, weak, medium, strong };
// Empty text: none, whatever the strength; below 0.33 weak; below 0.67 medium; else strong.
PasswordStrengthLevel passwordStrengthLevel(const QString &text, double strength);
