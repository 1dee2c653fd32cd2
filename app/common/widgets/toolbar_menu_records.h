// Widget-free records of the session toolbar's check-box and radio rows; the toolbar's menu turns
// them into rows.
#pragma once

#include <QString>
#include <functional>

struct TToggleMenu {
  QString key;    // the untranslated label, naming the row
  QString label;  // what the row shows
  bool value = false;
  std::function<void(bool)> onChanged;  // empty: the row is disabled
};

struct TRadioMenu {
  QString key;
  QString label;
  QString value;
  QString groupValue;
  std::function<void(const QString &)> onChanged;  // empty: the row is disabled
  bool closeOnActivate = true;
};
