/*
 * Supplies the light and dark colour sets and blends between sets. Each one is a function-local
 * static, built on its first call and handed out by reference afterwards, while lerp returns a new
 * set by value.
 */
#include "color_theme_extension.h"

#include <cmath>

#include "colors.h"

const ColorThemeExtension &ColorThemeExtension::light() {
  // The values are matched to the fields by position alone. A field added or moved in the struct
  // needs the same change here, in the dark table and in lerp.
  static const ColorThemeExtension theme{
      argb(0xFFCCCCCC), argb(0xFFBBBBBB), argb(0x42000000), argb(0xFFE5E5E5), argb(0xFF424242), argb(0xFF000000),
      argb(0xFFFDEEEB), argb(0xFF4CAF50), argb(0x99000000), argb(0xFFFFFFFF), argb(0x61000000)};
  return theme;
}

const ColorThemeExtension &ColorThemeExtension::dark() {
  static const ColorThemeExtension theme{
      argb(0xFF555555), argb(0xFFE5E5E5), argb(0x3DFFFFFF), argb(0xFF3F3F3F), argb(0xFF9E9E9E), argb(0xFF9E9E9E),
      argb(0xFF470F2D), argb(0xFF69F0AE), argb(0x99FFFFFF), argb(0xFF000000), argb(0x62FFFFFF)};
  return theme;
}

QColor lerpColor(const QColor &a, const QColor &b, double t) {
  // Rounds to the nearest integer: 0 to 255 at t = 0.5 is 127.5 and becomes 128. Nothing clamps t,
  // so callers keep it between 0 and 1.
  auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension &o, double t) const {
  return {lerpColor(border, o.border, t),
          lerpColor(secondBorder, o.secondBorder, t),
          lerpColor(toolbarBorder, o.toolbarBorder, t),
          lerpColor(highlightBackground, o.highlightBackground, t),
          lerpColor(dragIndicator, o.dragIndicator, t),
          lerpColor(shadow, o.shadow, t),
          lerpColor(errorBannerBackground, o.errorBannerBackground, t),
          lerpColor(ownUserMarker, o.ownUserMarker, t),
          lerpColor(toastBackground, o.toastBackground, t),
          lerpColor(toastText, o.toastText, t),
          lerpColor(divider, o.divider, t)};
}
