/*
 * Converts between a docking (edge plus fraction) and pixels. Placing multiplies the free length,
 * window minus toolbar, by the fraction; dragging divides the pointer's position, less the grab
 * offset, by the same free length. A drag needs the steps in order: pick the edge, turn the size
 * to it, limit the grab offset to that length, then compute the fraction. The functions keep no
 * state; the dockings themselves sit in a cache shared through the window context's registry.
 */
#include "toolbar_docking.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "models/session_options.h"
#include "window_context.h"

std::optional<double> parseToolbarFraction(const QString &text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

QString toolbarFractionText(double fraction) {
  // Without this the text could be "nan" or "inf", which parseToolbarFraction refuses.
  if (!std::isfinite(fraction)) fraction = 0.5;
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), fraction);
  QString text = QString::fromLatin1(buf.data(), static_cast<int>(r.ptr - buf.data()));
  // to_chars writes 1 as "1", which becomes "1.0" here; 0.00001 comes as "1e-05", where an added
  // ".0" would make the text unreadable as a number.
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
  return text;
}

QPointF alignmentForEdge(ToolbarEdge edge, double fraction) {
  const double t = 2 * fraction - 1;
  switch (edge) {
    case ToolbarEdge::right: return {1, t};
    case ToolbarEdge::bottom: return {t, 1};
    case ToolbarEdge::left: return {-1, t};
    case ToolbarEdge::top: break;
  }
  return {t, -1};
}

QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> measured) {
  const bool horizontal = isHorizontalEdge(edge);
  if (!measured) return horizontal ? QSizeF(360, 40) : QSizeF(40, 360);
  // The size may have been measured on another edge: 40 x 300 from the left side becomes 300 x 40
  // at the top.
  const double longer = std::max(measured->width(), measured->height());
  const double shorter = std::min(measured->width(), measured->height());
  return horizontal ? QSizeF(longer, shorter) : QSizeF(shorter, longer);
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right) {
  if (!isHorizontalEdge(edge)) return {0.0, 1.0};
  return {std::min(left, right), std::max(left, right)};
}

double resolveToolbarFraction(ToolbarEdge edge, const QString &dragX, bool multiEdge, const QString &frac,
                              const QString &leftText, const QString &rightText) {
  const auto stored = [](const QString &t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
  return SessionOptions::toolbarFraction(edge, multiEdge, stored(frac), stored(dragX),
                                         SessionOptions::dragBounds(leftText, rightText));
}

QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction) {
  const double freeW = window.width() - toolbar.width();
  const double freeH = window.height() - toolbar.height();
  switch (edge) {
    case ToolbarEdge::right: return {freeW, freeH * fraction};
    case ToolbarEdge::bottom: return {freeW * fraction, freeH};
    case ToolbarEdge::left: return {0, freeH * fraction};
    case ToolbarEdge::top: break;
  }
  return {freeW * fraction, 0};
}

double fractionForAlignedDrag(double position, double grab, double lower, double extent, double upper,
                              double toolbarExtent) {
  if (lower > upper) std::swap(lower, upper);
  const double free = extent - toolbarExtent;
  double f = 0.5;
  if (free > 0 || std::isnan(free)) {
    // With position 420, grab 100, extent 1000 and a 360 long toolbar this is 320 / 640 = 0.5.
    f = (position - grab) / free;
    if (!std::isfinite(f)) f = 0.5;
  }
  if (f < lower) f = lower;
  if (f > upper) f = upper;
  return f;
}

ToolbarEdge nearestToolbarEdge(QPointF pointer, QSizeF window, bool multiEdge, ToolbarEdge docked,
                               std::optional<ToolbarEdge> previewed) {
  if (!multiEdge) return docked;
  // The order must match the values of ToolbarEdge, as the index is cast to and from the edge.
  std::array<double, 4> distance{pointer.y(), window.width() - pointer.x(), window.height() - pointer.y(), pointer.x()};
  // Keeps the preview from flickering near a corner: at 60 px from the top and 30 from the left, a
  // previewed top counts as 10 and stays.
  if (previewed) distance[static_cast<size_t>(*previewed)] -= 50;
  ToolbarEdge best = docked;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < distance.size(); ++i) {
    // NaN compares false here, so it can never replace the docked edge.
    if (distance[i] < bestDistance) {
      bestDistance = distance[i];
      best = static_cast<ToolbarEdge>(i);
    }
  }
  return best;
}

double dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF toolbar, std::optional<double> grabAlongEdge) {
  const double length = isHorizontalEdge(edge) ? toolbar.width() : toolbar.height();
  const double grab = grabAlongEdge.value_or(0.0);
  if (!std::isfinite(grab)) return 0.0;
  // std::clamp needs an upper bound not below the lower one, so a negative length counts as 0.
  return std::clamp(grab, 0.0, std::max(0.0, length));
}

ToolbarDockingCache &ToolbarDockingCache::of(cv::WindowContext &ctx) {
  if (auto found = ctx.registry().find<ToolbarDockingCache>()) return *found;
  return *ctx.registry().put(std::make_shared<ToolbarDockingCache>(), {}, true);
}

void ToolbarDockingCache::put(const QString &sessionId, ToolbarEdge edge, bool allowMultiEdge, double fraction) {
  bySession_.insert(sessionId, ToolbarDockingOptions{edge, fraction, allowMultiEdge});
}

std::optional<ToolbarDockingOptions> ToolbarDockingCache::get(const QString &sessionId) const {
  auto it = bySession_.constFind(sessionId);
  if (it == bySession_.constEnd()) return std::nullopt;
  return *it;
}
