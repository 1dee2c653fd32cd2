// The application's own eleven colours, one set per theme.
#pragma once

#include <QColor>

struct ColorThemeExtension {
  QColor border;
  QColor secondBorder;
  QColor toolbarBorder;
  QColor highlightBackground;
  QColor dragIndicator;
  QColor shadow;
  QColor errorBannerBackground;
  QColor ownUserMarker;
  QColor toastBackground;
  QColor toastText;
  QColor divider;

  static const ColorThemeExtension &light();
  static const ColorThemeExtension &dark();

  // Every colour blended channel by channel between this (t = 0) and `other` (t = 1).
  ColorThemeExtension lerp(const ColorThemeExtension &other, double t) const;
  bool operator==(const ColorThemeExtension &o) const = default;
};

// Linear blend of two colours, alpha included.
QColor lerpColor(const QColor &a, const QColor &b, double t);
