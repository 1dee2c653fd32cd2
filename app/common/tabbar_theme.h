// The tab bar's colours, one set per theme.
#pragma once

#include <QColor>

// A plain aggregate that is filled by position, so the order of these fields must match the
// initialisers in light(), dark() and lerp().
struct TabbarTheme {
  QColor selectedTabIconColor;
  QColor unselectedTabIconColor;
  QColor selectedTextColor;
  QColor unselectedTextColor;
  QColor selectedIconColor;
  QColor unselectedIconColor;
  QColor dividerColor;
  QColor hoverColor;
  QColor closeHoverColor;

  static const TabbarTheme &light();
  static const TabbarTheme &dark();

  TabbarTheme lerp(const TabbarTheme &other, double t) const;
  // Compares memberwise, so a newly added field joins the comparison by itself.
  bool operator==(const TabbarTheme &o) const = default;
};
