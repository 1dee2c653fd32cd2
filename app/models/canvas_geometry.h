// View geometry of a remote screen: pure functions, shared by painting and pointer mapping.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };

QString scrollStyleToString(ScrollStyle style);  // "scrollbar", "scrollauto", "scrolledge"
std::optional<ScrollStyle> scrollStyleFromString(const QString &text);

inline const QString kViewStyleOriginal = QStringLiteral("original");
inline const QString kViewStyleAdaptive = QStringLiteral("adaptive");
inline const QString kViewStyleCustom = QStringLiteral("custom");

// A view style with the sizes it was computed for. Equal when the style texts, the view sizes to
// 1/100 pixel and the display sizes are equal.
struct ViewStyle {
  QString style;
  double width = 1080.0;
  double height = 720.0;
  int displayWidth = 1080;
  int displayHeight = 720;
  bool operator==(const ViewStyle &o) const;
};
size_t qHash(const ViewStyle &v, size_t seed = 0);

// Scale and offset of the image for a view style.
struct CanvasFit {
  double scale = 1.0;
  double x = 0.0;
  double y = 0.0;
  bool overflow = false;  // the image is larger than the view in at least one direction
};

// "original": one remote pixel per physical pixel; "adaptive": fitted and centred in logical
// pixels; "custom": `customScale` per physical pixel. The image is centred in the view.
CanvasFit fitCanvas(const QString &style, QSizeF viewSize, QSize displaySize, double devicePixelRatio,
                    double customScale);

// What the view shows: the canvas offset and scale, the view size, the remote display size and,
// when the image scrolls with scroll bars, their positions as fractions of the content.
struct CanvasState {
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;
  QSizeF viewSize;
  QSize displaySize;
  bool scrollbars = false;  // the image overflows and the scroll style is not scroll-auto
  double scrollX = 0.0;
  double scrollY = 0.0;
};

// Where the image lands in the view. The one source of truth for the painter and for pointer
// mapping: both go through `origin` and `scale`.
struct ImagePlacement {
  QPointF origin;      // view position of the image's top-left corner
  double scale = 1.0;  // view pixels per remote pixel
  QSizeF contentSize;  // display size × scale
  bool horizontalScroll = false;
  bool verticalScroll = false;

  QRectF targetRect() const { return {origin, contentSize}; }
  QPointF toImage(QPointF viewPos) const;  // view position → remote pixel position
  QPointF toView(QPointF imagePos) const;  // remote pixel position → view position
};

ImagePlacement placeImage(const CanvasState &state);

// Custom scale percentages: 5..1000, 100 for anything that does not parse.
int clampCustomScalePercent(int percent);
int parseCustomScalePercent(const std::optional<QString> &text);
double percentToScale(int percent);
