// The toolbar's docking geometry as plain rules: where stored texts put it, where a drag previews
// it, and that no input (bad texts, inverted bounds, a toolbar longer than the window) gives it a
// place outside the window or a non-finite one.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "models/session_options.h"
#include "models/toolbar_docking.h"

namespace {

// Every ordered comparison with this value is false, so it can pass through a clamp written as
// comparisons. The drag, nearest-edge and grab cases feed it in to hold the finite fallback in
// place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An edge text must match exactly: an empty or unknown one, another case ("Left") or a leading
// space (" left") reads as top.
TEST(ToolbarGeometryTest, EdgeAndFractionTextsReadAndWriteBack) {
  struct Case {
    const char *text;
    ToolbarEdge edge;
  } edges[] = {{"top", ToolbarEdge::top},       {"right", ToolbarEdge::right}, {"bottom", ToolbarEdge::bottom},
               {"left", ToolbarEdge::left},     {"", ToolbarEdge::top},        {"diagonal", ToolbarEdge::top},
               {"Left", ToolbarEdge::top},      {" left", ToolbarEdge::top}};
  for (const auto &c : edges) {
    EXPECT_EQ(SessionOptions::toolbarEdge(QString::fromUtf8(c.text), true), c.edge) << c.text;
  }
  // The round trip ties edgeName to the reader. A wrong name for right, bottom or left would read
  // back as top and fail here, while a wrong name for top would go unnoticed.
  for (ToolbarEdge e : {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left})
    EXPECT_EQ(SessionOptions::toolbarEdge(SessionOptions::edgeName(e), true), e);

  // Written texts are the shortest that read back as the same number, whole numbers with ".0".
  struct Frac {
    double v;
    const char *text;
  } fracs[] = {{0.5, "0.5"}, {0.25, "0.25"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}};
  // One third needs sixteen digits to read back as the same double, while 0.1 needs one, so a
  // fixed number of decimals would fail one of the two.
  for (const auto &f : fracs) EXPECT_EQ(toolbarFractionText(f.v), QString::fromUtf8(f.text)) << f.v;

  // Not numbers: nothing, so the callers fall back to their defaults.
  for (const char *bad : {"abc", "nan", "NaN", "inf", "-inf", "infinity", "", "0.5x"})
    EXPECT_FALSE(parseToolbarFraction(QString::fromUtf8(bad)).has_value()) << bad;
  // Spaces around a number are accepted, unlike spaces around an edge name. Trailing letters are
  // not, as "0.5x" above shows.
  EXPECT_EQ(parseToolbarFraction(QStringLiteral(" 0.3 ")), 0.3);
}

TEST(ToolbarGeometryTest, StoredTextsGiveTheFractionWithinTheEdgesBounds) {
  // With multi-edge off the value comes from dragX, with it on from frac. An empty frac falls back
  // to dragX on top but to 0.5 on the right, and a frac that is present but unreadable gives 0.5
  // even on top.
  struct Case {
    const char *what;
    ToolbarEdge edge;
    const char *dragX;
    bool multiEdge;
    // The bounds apply to top and bottom only. They are put in order and held within 0..1 before
    // the value is clamped: "0.95" with left "0.8" and right "0.2" is clamped to 0.2..0.8 and
    // gives 0.8.
    const char *frac, *left, *right;
    double expected;
  } cases[] = {
      {"nothing stored: centred", ToolbarEdge::top, "", false, "", "", "", 0.5},
      {"multi-edge off reads drag-x, not frac", ToolbarEdge::top, "0.3", false, "0.8", "", "", 0.3},
      {"frac not a number", ToolbarEdge::left, "", true, "abc", "", "", 0.5},
      {"frac nan", ToolbarEdge::left, "", true, "nan", "", "", 0.5},
      {"frac inf", ToolbarEdge::right, "", true, "inf", "", "", 0.5},
      {"bounds 0.2..0.8 hold on top", ToolbarEdge::top, "", true, "0.9", "0.2", "0.8", 0.8},
      {"bounds 0.2..0.8 hold on bottom", ToolbarEdge::bottom, "", true, "0.1", "0.2", "0.8", 0.2},
      {"bounds do not hold on the left", ToolbarEdge::left, "", true, "0.9", "0.2", "0.8", 0.9},
      {"bounds do not hold on the right", ToolbarEdge::right, "", true, "0.9", "0.2", "0.8", 0.9},
      {"frac empty on the right: 0.5 despite drag-x", ToolbarEdge::right, "0.3", true, "", "", "", 0.5},
      {"frac empty on top: drag-x", ToolbarEdge::top, "0.3", true, "", "", "", 0.3},
      {"frac not a number on top: the middle, not drag-x", ToolbarEdge::top, "0.3", true, "abc", "", "", 0.5},
      {"inverted bounds are put in order", ToolbarEdge::top, "0.95", false, "", "0.8", "0.2", 0.8},
      {"inverted bounds, low value", ToolbarEdge::top, "0.05", false, "", "0.8", "0.2", 0.2},
      {"bounds not numbers: 0 and 1", ToolbarEdge::top, "1.7", false, "", "abc", "nan", 1.0},
      {"side edges stay within 0..1", ToolbarEdge::left, "", true, "-3", "", "", 0.0},
      // Bounds beyond 0..1 would let a stored fraction put the toolbar off the window for good.
      {"right bound 5, drag-x 3: the right end", ToolbarEdge::top, "3", false, "", "", "5", 1.0},
      {"left bound -2, drag-x -1: the left end", ToolbarEdge::top, "-1", false, "", "-2", "", 0.0},
      {"both bounds beyond: 0..1", ToolbarEdge::bottom, "", true, "7", "-4", "9", 1.0},
  };
  for (const auto &c : cases) {
    // All five values go in as the raw stored texts, so parsing, the choice of source and the
    // clamping are tested together.
    const double f = resolveToolbarFraction(c.edge, QString::fromUtf8(c.dragX), c.multiEdge, QString::fromUtf8(c.frac),
                                            QString::fromUtf8(c.left), QString::fromUtf8(c.right));
    EXPECT_DOUBLE_EQ(f, c.expected) << c.what;
  }
}

// The free length is the window's side along the edge less the toolbar's. On top that is 1000 -
// 400 = 600, and half of it puts the corner at x = 300.
TEST(ToolbarGeometryTest, PlacementAndSizesFollowTheEdge) {
  const QSizeF window(1000, 600);
  // The toolbar's top-left corner: the free length times the fraction along the edge.
  EXPECT_EQ(toolbarOffsetForEdge(ToolbarEdge::top, window, {400, 40}, 0.5), QPointF(300, 0));
  // Along the edge 600 * 1.0 = 600. Across it the toolbar lies against the far side, so y = 600 -
  // 40 = 560.
  EXPECT_EQ(toolbarOffsetForEdge(ToolbarEdge::bottom, window, {400, 40}, 1.0), QPointF(600, 560));
  // On the right the fraction runs downwards, so 0.0 is the upper end, and x is 1000 - 40 = 960.
  EXPECT_EQ(toolbarOffsetForEdge(ToolbarEdge::right, window, {40, 400}, 0.0), QPointF(960, 0));
  // The free length is now vertical: 600 - 400 = 200, and half of it is 100.
  EXPECT_EQ(toolbarOffsetForEdge(ToolbarEdge::left, window, {40, 400}, 0.5), QPointF(0, 100));
  // The same place as an alignment (-1 = start, 1 = end).
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::top, 0.5), QPointF(0, -1));
  // Across the edge the alignment is fixed at -1 or 1. Along it, it is 2 * fraction - 1, so 0.0
  // becomes -1.
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::right, 0.0), QPointF(1, -1));
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::bottom, 1.0), QPointF(1, 1));
  // 2 * 0.25 - 1 = -0.5, on the vertical axis because the edge is a side one.
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::left, 0.25), QPointF(-1, -0.5));
  // Sizes: the longer side along the edge; defaults before measuring.
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::top, std::nullopt), QSizeF(360, 40));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, std::nullopt), QSizeF(40, 360));
  // The measured size may come from the other orientation. Its two sides are swapped where needed,
  // so a toolbar measured flat as 500 by 60 stands 60 wide and 500 high here.
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::right, QSizeF(500, 60)), QSizeF(60, 500));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::bottom, QSizeF(60, 500)), QSizeF(500, 60));
  // Side edges ignore the stored bounds and use the whole 0..1, while top and bottom use them in
  // ascending order.
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::left, 0.2, 0.8), std::make_pair(0.0, 1.0));
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::top, 0.8, 0.2), std::make_pair(0.2, 0.8));
}

// The result is (position - grab) / (extent - toolbarExtent), clamped to the ordered bounds. The
// "upper bound" case gives 990 / 600 = 1.65, which is cut to 0.8.
TEST(ToolbarGeometryTest, DragFractionStaysFiniteAndWithinBounds) {
  struct Case {
    const char *what;
    // With no free length, or with a value that is not a number, the middle 0.5 replaces the
    // quotient. It is still clamped, so bounds of 0.6..0.9 turn it into 0.6.
    double position, grab, lower, extent, upper, toolbarExtent;
    double expected;
  } cases[] = {
      {"middle", 500, 100, 0, 1000, 1, 400, (500 - 100) / 600.0},
      {"past the end", 2000, 0, 0, 1000, 1, 400, 1.0},
      {"before the start", -50, 0, 0, 1000, 1, 400, 0.0},
      {"lower bound", 10, 0, 0.2, 1000, 0.8, 400, 0.2},
      {"upper bound", 990, 0, 0.2, 1000, 0.8, 400, 0.8},
      {"inverted bounds ordered", 990, 0, 0.8, 1000, 0.2, 400, 0.8},
      {"toolbar as long as the window", 300, 0, 0, 400, 1, 400, 0.5},
      {"toolbar longer than the window", 300, 0, 0, 300, 1, 400, 0.5},
      {"fills the edge, bounds above 0.5", 300, 0, 0.6, 400, 0.9, 400, 0.6},
      {"window size not a number", 300, 0, 0, kNaN, 1, 400, 0.5},
      {"pointer not a number", kNaN, 0, 0.1, 1000, 0.9, 400, 0.5},
  };
  for (const auto &c : cases) {
    // Six doubles in a row: a swapped pair would still compile. Note that the window's extent
    // stands between the two bounds.
    const double f = fractionForAlignedDrag(c.position, c.grab, c.lower, c.extent, c.upper, c.toolbarExtent);
    EXPECT_TRUE(std::isfinite(f)) << c.what;
    EXPECT_DOUBLE_EQ(f, c.expected) << c.what;
  }
}

// The previewed edge counts as 50 nearer than it is, which stops the preview from flickering
// between two edges. At (20, 80) top counts as 80 - 50 = 30, but left at 20 is still nearer and
// wins.
TEST(ToolbarGeometryTest, NearestEdgeKeepsThePreviewedOneWithinFiftyPixels) {
  const QSizeF window(1000, 600);
  struct Case {
    const char *what;
    QPointF pointer;
    bool multiEdge;
    // The docked edge is the answer when multi-edge is off or no distance is a number. The tie
    // cases dock at an edge that is not expected, so the fallback cannot pass for a right answer.
    ToolbarEdge docked;
    // Without a previewed edge no distance is reduced, so the tie cases compare equal distances of
    // 30.
    std::optional<ToolbarEdge> previewed;
    ToolbarEdge expected;
  } cases[] = {
      {"80 below the top, 40 from the left: top kept (80 - 50 < 40)", {40, 80}, true, ToolbarEdge::top, ToolbarEdge::top,
       ToolbarEdge::top},
      {"20 from the left: left wins", {20, 80}, true, ToolbarEdge::top, ToolbarEdge::top, ToolbarEdge::left},
      {"multi-edge off: the docked edge", {20, 590}, false, ToolbarEdge::top, ToolbarEdge::top, ToolbarEdge::top},
      {"tie top/left goes to top", {30, 30}, true, ToolbarEdge::bottom, std::nullopt, ToolbarEdge::top},
      {"tie right/bottom goes to right", {970, 570}, true, ToolbarEdge::top, std::nullopt, ToolbarEdge::right},
      {"near the bottom", {500, 590}, true, ToolbarEdge::top, ToolbarEdge::top, ToolbarEdge::bottom},
      {"no distance is a number: the docked edge", {kNaN, kNaN}, true, ToolbarEdge::left, ToolbarEdge::top,
       ToolbarEdge::left},
  };
  for (const auto &c : cases) EXPECT_EQ(nearestToolbarEdge(c.pointer, window, c.multiEdge, c.docked, c.previewed), c.expected) << c.what;

  // The grab along the edge is kept within the toolbar's length on the previewed edge.
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::top, {400, 40}, 150.0), 150.0);
  // On a side edge the length is the height, here 100, so a grab at 150 is cut to 100.
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::left, {40, 100}, 150.0), 100.0);
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::top, {400, 40}, -5.0), 0.0);
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::top, {400, 40}, std::nullopt), 0.0);
  // A grab that is not a number counts as 0, the same as an absent one.
  EXPECT_DOUBLE_EQ(dragGrabOffsetForEdge(ToolbarEdge::top, {400, 40}, kNaN), 0.0);
}

}  // namespace
