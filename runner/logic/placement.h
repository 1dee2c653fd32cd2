// Where the first window opens: 10 pixels into the work area nearest to the origin, 800 x 600,
// shrunk to end at the right and bottom edges of the work area nearest to that frame. Rectangles
// are edges as the system reports them (right and bottom exclusive).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cvrunner::logic {

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const Rect &, const Rect &) = default;
};

// A screen's full frame and its work area (without panels and docks).
struct ScreenArea {
  Rect monitor;
  Rect workArea;
};

// The work area of the screen that overlaps `rect` most, else of the one closest to it; an empty
// rectangle stands for its top-left point. Nothing when there are no screens.
std::optional<Rect> workAreaNearest(const std::vector<ScreenArea> &screens, const Rect &rect);

struct Placement {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  friend bool operator==(const Placement &, const Placement &) = default;
};

// The work area nearest to a rectangle, as the system finds it; nothing when it finds none.
using NearestWorkArea = std::function<std::optional<Rect>(const Rect &)>;
// The first window's frame in logical pixels. Without a work area the rectangle (0, 0)-(1280, 984)
// stands in. Width and height are compared as unsigned 32-bit values: a frame that starts past the
// work area's edge keeps its full size.
Placement initialGeometry(const NearestWorkArea &nearest);
Placement initialGeometry(const std::vector<ScreenArea> &screens);

}  // namespace cvrunner::logic
