// Peer IDs in their two forms: shown (numeric IDs grouped in threes) and stored (no blanks).
#pragma once

#include <QString>

// True when `text` reads as a whole number: an optional sign and decimal digits whose value fits a
// signed 64-bit integer, or "0x" and hexadecimal digits that fit 64 bits.
bool isIntegerText(const QString &text);

// The shown form of an ID: blanks removed, a numeric ID longer than three characters regrouped in
// threes from the right, a trailing relay marker ("\r" or "/r", two characters) kept at the end.
// Anything that is not numeric comes back exactly as given, blanks included.
QString formatID(const QString &id);

// The stored form of an ID: every blank (U+0020) removed; other white space stays.
QString trimID(const QString &id);

// One state of an ID text field: its text, the caret and the composing range (-1 when none).
struct IdFieldValue {
  QString text;
  int cursor = 0;
  int composingStart = -1;
  int composingEnd = -1;
  bool operator==(const IdFieldValue &) const = default;
};

// The edit step of ID fields: regroups the typed text and keeps the caret at the same distance from
// the end of the text.
class IDTextInputFormatter {
 public:
  static IdFieldValue formatEditUpdate(const IdFieldValue &oldValue, const IdFieldValue &newValue);
};
