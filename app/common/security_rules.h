// The rules behind the security dialogs, free of widgets: the new-ID rules, the whitelist texts
// (shown form, splitting, entry checks) and the wait after wrong unlock PINs.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One rule of the "Change ID" dialog: its shown (translated) name and its check.
class IdValidationRule {
 public:
  virtual ~IdValidationRule() = default;
  virtual QString name() const = 0;
  virtual bool validate(const QString &text) const = 0;
};

// Met when the expression matches somewhere in a non-empty text.
class RegexValidationRule : public IdValidationRule {
 public:
  RegexValidationRule(QString name, const QString &pattern) : name_(std::move(name)), regex_(pattern) {}
  QString name() const override { return name_; }
  bool validate(const QString &text) const override { return !text.isEmpty() && regex_.match(text).hasMatch(); }

 private:
  QString name_;
  QRegularExpression regex_;
};

// Met when min <= length (UTF-16 units) <= max.
class LengthRangeValidationRule : public IdValidationRule {
 public:
  LengthRangeValidationRule(int min, int max, const std::function<QString(const QString &)> &tr);
  QString name() const override { return name_; }
  bool validate(const QString &text) const override { return text.size() >= min_ && text.size() <= max_; }

 private:
  int min_, max_;
  QString name_;
};

inline constexpr int kMaxIdLength = 16;

// The three rules of a new ID, in the order they are shown: starts with a letter, 6 to 16 long,
// only ASCII letters, digits, "_" and "-". `tr` translates the names (identity when empty).
std::vector<std::shared_ptr<IdValidationRule>> idChangeRules(const std::function<QString(const QString &)> &tr = {});
// The names of the rules `text` fails, in rule order.
QStringList failingIdRuleNames(const std::vector<std::shared_ptr<IdValidationRule>> &rules, const QString &text);

enum class WhitelistKind { ip, id };

// The field's first text for a stored list: empty for the build's empty form, else one entry a line.
QString whitelistShownText(const QString &stored, const QString &emptyForm);

// An IPv4 or IPv6 address with an optional prefix length (IPv4 1-32, IPv6 1-128).
bool isWhitelistIp(const QString &entry);
// An ID entry: anything without control characters (below 32, 127 to 159).
bool isWhitelistId(const QString &entry);

// What OK stores for the typed text: `value` (entries joined by ",", or the empty form), or the
// first entry that fails its check (the dialog then stores nothing).
struct WhitelistCheck {
  QString value;
  std::optional<QString> invalidEntry;
};
WhitelistCheck checkWhitelistText(WhitelistKind kind, const QString &typed, const QString &emptyForm);

// The pause before the next unlock-PIN try after `failures` wrong ones: none, then 1, 2, 4, 8, 16
// seconds and 30 seconds from the sixth on.
int unlockPinRetryDelayMs(int failures);
