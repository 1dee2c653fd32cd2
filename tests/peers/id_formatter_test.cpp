// Shown and stored forms of peer IDs, and the regrouping while an ID is typed.
#include <gtest/gtest.h>

#include "common/formatter/id_formatter.h"
#include "core_fixture.h"

TEST(IdFormatter, FormatIdGroupsNumericIdsAndLeavesOtherTextAlone) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"123456789", "123 456 789"},
      {"1234567890", "1 234 567 890"},
      {"12345", "12 345"},
      {"123", "123"},
      {"1 2 3 4", "1 234"},
      {"123456789/r", "123 456 789/r"},
      {"123456789\\r", "123 456 789\\r"},
      {"1234/r", "1 234/r"},
      {"abc 123", "abc 123"},
      {"12345678901234567890", "12345678901234567890"},  // beyond 64 bits: not a number
      {"9223372036854775807", "9 223 372 036 854 775 807"},
      {"-9223372036854775808", "-9 223 372 036 854 775 808"},
      {"9223372036854775808", "9223372036854775808"},
      {"-1234", "-1 234"},  // the sign counts as a character of the first group
      {"+12345", "+12 345"},
      {"0x1f2e", "0x1 f2e"},
      {"0x", "0x"},
      {"0xg1", "0xg1"},
      {"/r", "/r"},
      {"", ""},
      {"  ", "  "},
      {"12\t34", "12\t34"},  // only blanks are removed
      {"１２３４", "１２３４"},  // digits of other scripts are not decimal digits here
  };
  for (const auto &c : cases)
    EXPECT_EQ(formatID(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(IdFormatter, TrimIdRemovesBlanksOnly) {
  EXPECT_EQ(trimID(QStringLiteral("1 234 567")), QStringLiteral("1234567"));
  EXPECT_EQ(trimID(QStringLiteral(" a\tb ")), QStringLiteral("a\tb"));
}

TEST(IdFormatter, TypingRegroupsAndKeepsTheCaretFromTheEnd) {
  struct V {
    const char *text;
    int cursor, composingStart = -1, composingEnd = -1;
    IdFieldValue value() const { return {QString::fromUtf8(text), cursor, composingStart, composingEnd}; }
  };
  const struct {
    const char *name;
    V oldValue, newValue, expected;
  } cases[] = {
      {"a fourth digit", {"123", 3}, {"1234", 4}, {"1 234", 5}},
      {"a digit typed in the middle", {"123 456", 3}, {"1239 456", 4}, {"1 239 456", 5}},
      {"pasting grouped digits", {"", 0}, {"12 34", 5}, {"1 234", 5}},
      {"deleting everything", {"1 234", 5}, {"", 0, 0, 0}, {"", 0, 0, 0}},
      {"unchanged text passes as it is", {"12 34", 1}, {"12 34", 2}, {"12 34", 2}},
      {"letters are left as typed", {"ab", 2}, {"ab c", 4}, {"ab c", 4}},
      {"composing range is carried over", {"12", 2}, {"1234", 4, 2, 4}, {"1 234", 5, 2, 4}},
      // Caret after the first digit of "1 2 3 4": the blanks before it go, the caret stays in the text.
      {"caret never leaves the text", {"1 2 3", 5}, {"1 2 3 4", 1}, {"1 234", 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const IdFieldValue got = IDTextInputFormatter::formatEditUpdate(c.oldValue.value(), c.newValue.value());
    const IdFieldValue want = c.expected.value();
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.cursor, want.cursor);
    EXPECT_EQ(got.composingStart, want.composingStart);
    EXPECT_EQ(got.composingEnd, want.composingEnd);
  }
}
