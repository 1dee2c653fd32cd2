#include "canvas_geometry.h"

#include <QHash>
#include <cmath>

QString scrollStyleToString(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar:
      return QStringLiteral("scrollbar");
    case ScrollStyle::scrolledge:
      return QStringLiteral("scrolledge");
    case ScrollStyle::scrollauto:
      break;
  }
  return QStringLiteral("scrollauto");
}

std::optional<ScrollStyle> scrollStyleFromString(const QString &text) {
  if (text == QLatin1String("scrollbar")) return ScrollStyle::scrollbar;
  if (text == QLatin1String("scrollauto")) return ScrollStyle::scrollauto;
  if (text == QLatin1String("scrolledge")) return ScrollStyle::scrolledge;
  return std::nullopt;
}

bool ViewStyle::operator==(const ViewStyle &o) const {
  return style == o.style && std::llround(width * 100) == std::llround(o.width * 100) &&
         std::llround(height * 100) == std::llround(o.height * 100) && displayWidth == o.displayWidth &&
         displayHeight == o.displayHeight;
}

size_t qHash(const ViewStyle &v, size_t seed) {
  return qHashMulti(seed, v.style, qint64(std::llround(v.width * 100)), qint64(std::llround(v.height * 100)),
                    v.displayWidth, v.displayHeight);
}

CanvasFit fitCanvas(const QString &style, QSizeF viewSize, QSize displaySize, double devicePixelRatio,
                    double customScale) {
  const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  CanvasFit fit;
  if (style == kViewStyleAdaptive) {
    if (viewSize.width() > 0 && viewSize.height() > 0 && displaySize.width() > 0 && displaySize.height() > 0)
      fit.scale = std::min(viewSize.width() / displaySize.width(), viewSize.height() / displaySize.height());
  } else if (style == kViewStyleOriginal) {
    fit.scale = 1.0 / dpr;
  } else if (style == kViewStyleCustom) {
    fit.scale = customScale != 0 ? customScale / dpr : customScale;
  }
  fit.x = (viewSize.width() - displaySize.width() * fit.scale) / 2;
  fit.y = (viewSize.height() - displaySize.height() * fit.scale) / 2;
  fit.overflow = fit.x < 0 || fit.y < 0;
  return fit;
}

QPointF ImagePlacement::toImage(QPointF viewPos) const {
  if (scale <= 0) return {};
  return (viewPos - origin) / scale;
}

QPointF ImagePlacement::toView(QPointF imagePos) const { return imagePos * scale + origin; }

ImagePlacement placeImage(const CanvasState &s) {
  ImagePlacement p;
  p.scale = s.scale;
  p.contentSize = QSizeF(s.displaySize.width() * s.scale, s.displaySize.height() * s.scale);
  if (!s.scrollbars) {
    // The image is drawn at whole remote pixels of the offset (the offset truncated in image units),
    // so that at scale 1 it lands on whole view pixels.
    if (s.scale > 0 && std::isfinite(s.x) && std::isfinite(s.y))
      p.origin = QPointF(std::trunc(s.x / s.scale) * s.scale, std::trunc(s.y / s.scale) * s.scale);
    return p;
  }
  // Scroll bars: centred by a whole-pixel margin where the view is larger, scrolled elsewhere.
  const auto axis = [](double view, double content, double fraction, bool &scrolls) {
    if (view >= content) {
      scrolls = false;
      return std::trunc((view - content) / 2);
    }
    scrolls = true;
    // The fraction was taken for another view size: after the view grows it may lie past the
    // content's end, which would leave a band beyond the picture. At most content - view.
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return -std::min(std::round(f * content), std::floor(content - view));
  };
  p.origin.setX(axis(s.viewSize.width(), p.contentSize.width(), s.scrollX, p.horizontalScroll));
  p.origin.setY(axis(s.viewSize.height(), p.contentSize.height(), s.scrollY, p.verticalScroll));
  return p;
}

int clampCustomScalePercent(int percent) { return std::clamp(percent, 5, 1000); }

int parseCustomScalePercent(const std::optional<QString> &text) {
  bool ok = false;
  const int v = text.value_or(QString()).toInt(&ok);
  return clampCustomScalePercent(ok ? v : 100);
}

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }
