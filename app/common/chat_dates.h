// The chat view's time texts as plain functions: the time under a bubble, whether a date separator
// goes above a message, and the separator's format by the message's distance from now.
#pragma once

#include <QDateTime>
#include <QString>

// Hour without a leading zero, ":" and two-digit minutes ("9:05").
QString chatBubbleTime(const QDateTime &time);

// A separator goes above the oldest message and above a message 24 hours or more after the one
// before it. `previous` is null for the oldest.
bool chatNeedsSeparator(const QDateTime *previous, const QDateTime &current);

// The week of the year as (day of year - weekday + 10) / 7, Monday being weekday 1.
int chatWeekOfYear(const QDate &date);

// The separator's date pattern for `time` seen at `now`: "HH:mm" on the same day, "E HH:mm" in the
// same week of the same month and year, "dd MMM HH:mm" in the same year, else "dd MMM yyyy, HH:mm".
QString chatSeparatorPattern(const QDateTime &time, const QDateTime &now);
// The separator's text (English month and day names).
QString chatSeparatorText(const QDateTime &time, const QDateTime &now);
