#include "chat_dates.h"

#include <QLocale>

QString chatBubbleTime(const QDateTime &time) { return time.toString(QStringLiteral("H:mm")); }

bool chatNeedsSeparator(const QDateTime *previous, const QDateTime &current) {
  if (!previous) return true;
  constexpr qint64 kHour = qint64(3600) * 1000, kDay = 24 * kHour;
  // The wall-clock distance is cheap; the exact one (which asks the time zone) is only needed
  // where a change of summer time could move it across the day.
  auto wall = [](const QDateTime &t) { return t.date().toJulianDay() * kDay + t.time().msecsSinceStartOfDay(); };
  const qint64 approx = wall(current) - wall(*previous);
  if (approx < kDay - 2 * kHour) return false;
  if (approx > kDay + 2 * kHour) return true;
  return previous->msecsTo(current) >= kDay;
}

int chatWeekOfYear(const QDate &date) { return (date.dayOfYear() - date.dayOfWeek() + 10) / 7; }

QString chatSeparatorPattern(const QDateTime &time, const QDateTime &now) {
  const QDate d = time.date(), n = now.date();
  if (d == n) return QStringLiteral("HH:mm");
  if (d.year() == n.year() && d.month() == n.month() && chatWeekOfYear(d) == chatWeekOfYear(n))
    return QStringLiteral("ddd HH:mm");
  if (d.year() == n.year()) return QStringLiteral("dd MMM HH:mm");
  return QStringLiteral("dd MMM yyyy, HH:mm");
}

QString chatSeparatorText(const QDateTime &time, const QDateTime &now) {
  static const QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(time, chatSeparatorPattern(time, now));
}
