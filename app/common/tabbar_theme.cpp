/*
 * Supplies the tab bar's two fixed colour sets and blends one set into another. The sets are built
 * on first use and handed out by const reference, while a blend is a new value, so mixing them
 * leaves both untouched.
 */
#include "tabbar_theme.h"

#include "color_theme_extension.h"
#include "colors.h"

const TabbarTheme &TabbarTheme::light() {
  // The values are matched to the struct's fields by position. All of them are QColor, so a field
  // moved in the struct shifts the colours here without a compile error.
  static const TabbarTheme theme{argb(0xFF4A7ABD), argb(0xFFA2CBF1), argb(0xFF000000),
                                 argb(0xFF707070), argb(0xFF1A1A1A), argb(0xFF606060),
                                 argb(0xFFEEEEEE), QColor(255, 255, 255, 138), argb(0xFFFFFFFF)};
  return theme;
}

const TabbarTheme &TabbarTheme::dark() {
  // The other tabs' icons in a dimmer blue that still stands out from the dark bar (3:1).
  static const TabbarTheme theme{argb(0xFF4A7ABD), argb(0xFF4268A0), argb(0xFFFFFFFF),
                                 argb(0xFFC0C0C0), argb(0xFFC0C0C0), argb(0xFFFFFFFF),
                                 argb(0xFF404040), QColor(0, 0, 0, 66), argb(0xFF000000)};
  return theme;
}

// Blends field by field with the same t, again by position; a field left out at the end would come
// out as an invalid QColor.
TabbarTheme TabbarTheme::lerp(const TabbarTheme &o, double t) const {
  return {lerpColor(selectedTabIconColor, o.selectedTabIconColor, t),
          lerpColor(unselectedTabIconColor, o.unselectedTabIconColor, t),
          lerpColor(selectedTextColor, o.selectedTextColor, t),
          lerpColor(unselectedTextColor, o.unselectedTextColor, t),
          lerpColor(selectedIconColor, o.selectedIconColor, t),
          lerpColor(unselectedIconColor, o.unselectedIconColor, t),
          lerpColor(dividerColor, o.dividerColor, t),
          lerpColor(hoverColor, o.hoverColor, t),
          lerpColor(closeHoverColor, o.closeHoverColor, t)};
}
