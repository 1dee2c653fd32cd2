/*
 * Chooses the first window's frame by plain edge arithmetic. The screen-list overload of
 * initialGeometry wraps workAreaNearest in a callback. The other overload asks its callback twice:
 * for the origin, then for the frame it has tentatively placed.
 */
#include "placement.h"

#include <algorithm>
#include <limits>

namespace cvrunner::logic {

namespace {

int64_t overlapArea(const Rect &a, const Rect &b) {
  const int64_t w = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const int64_t h = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  // Two negative sides would multiply to a positive area, so both are checked first.
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
int64_t distance2(const Rect &a, const Rect &b) {
  const int64_t dx = std::max<int64_t>({0, int64_t(b.left) - a.right, int64_t(a.left) - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t(b.top) - a.bottom, int64_t(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<Rect> workAreaNearest(const std::vector<ScreenArea> &screens, const Rect &rect) {
  if (screens.empty()) return std::nullopt;
  const Rect probe = rect.empty() ? Rect{rect.left, rect.top, rect.left + 1, rect.top + 1} : rect;
  const ScreenArea *best = nullptr;
  // Below any real overlap, so the first screen is taken even when it overlaps nothing and best is
  // set after the loop.
  int64_t bestOverlap = -1;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (const ScreenArea &s : screens) {
    const int64_t area = overlapArea(s.monitor, probe);
    const int64_t d = distance2(s.monitor, probe);
    // Distance only breaks ties in overlap; on a full tie the earlier screen stays.
    if (area > bestOverlap || (area == bestOverlap && d < bestDistance)) {
      best = &s;
      bestOverlap = area;
      bestDistance = d;
    }
  }
  return best->workArea;
}

Placement initialGeometry(const NearestWorkArea &nearest) {
  constexpr Rect kFallback{0, 0, 1280, 984};
  constexpr uint32_t kWidth = 800;
  constexpr uint32_t kHeight = 600;
  const Rect first = nearest(Rect{0, 0, 0, 0}).value_or(kFallback);
  int32_t x = first.left + 10;
  int32_t y = first.top + 10;
  const Rect fit = nearest(Rect{x, y, x + int32_t(kWidth), y + int32_t(kHeight)}).value_or(kFallback);
  x = std::max(x, fit.left);
  y = std::max(y, fit.top);
  Placement p;
  p.x = x;
  p.y = y;
  // In a work area from 0 to 700, x is 10 and the width becomes min(800, 690) = 690.
  p.width = std::min(kWidth, static_cast<uint32_t>(fit.right - x));
  p.height = std::min(kHeight, static_cast<uint32_t>(fit.bottom - y));
  return p;
}

Placement initialGeometry(const std::vector<ScreenArea> &screens) {
  return initialGeometry([&screens](const Rect &r) { return workAreaNearest(screens, r); });
}

}  // namespace cvrunner::logic
