// Where the session toolbar sits: one of the window's four edges and a fraction (0 = start of the
// edge, 1 = its end) along it. Plain functions for the placement, the drag geometry and the option
// texts, plus the per-window cache of each session's last docking. No widgets and no timers: the
// docking model and the toolbar view own the state and the waiting.
#pragma once

#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <utility>

#include "models/toolbar_edge.h"

namespace cv {
class WindowContext;
}

inline bool isHorizontalEdge(ToolbarEdge e) { return e == ToolbarEdge::top || e == ToolbarEdge::bottom; }

// Option keys of the docking.
inline constexpr const char *kToolbarEdgeOption = "remote-menubar-edge";
inline constexpr const char *kToolbarFracOption = "remote-menubar-frac";
inline constexpr const char *kToolbarDragXOption = "remote-menubar-drag-x";
inline constexpr const char *kToolbarDragLeftOption = "remote-menubar-drag-left";
inline constexpr const char *kToolbarDragRightOption = "remote-menubar-drag-right";
inline constexpr const char *kToolbarMultiEdgeOption = "allow-multi-edge-toolbar-dock";

// A number read from an option text; nothing when the text is not a finite number ("abc", "nan",
// "inf"), so no stored text can give the toolbar a place outside the window.
std::optional<double> parseToolbarFraction(const QString &text);
// The shortest decimal text that reads back as the same number, with ".0" on whole numbers
// ("0.5", "0.25", "1.0").
QString toolbarFractionText(double fraction);

// The toolbar's alignment in the page, -1 = left/top side, 1 = right/bottom side.
QPointF alignmentForEdge(ToolbarEdge edge, double fraction);
// The toolbar's size docked at `edge`: its longer side along the edge; 360 x 40 (or 40 x 360)
// before it was measured.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> measured);
// The allowed fractions on `edge`: the two bounds on top and bottom (in order, whichever way they
// were given), 0..1 on the sides.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right);
// The fraction the toolbar gets from its stored texts (SessionOptions::toolbarFraction) within the
// bounds of the local bound texts (SessionOptions::dragBounds).
double resolveToolbarFraction(ToolbarEdge edge, const QString &dragX, bool multiEdge, const QString &frac,
                              const QString &leftText, const QString &rightText);

// The toolbar's top-left corner for a window of `window` and a toolbar of `toolbar` (turned to the
// edge) at `fraction`.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction);

// The fraction under a dragged pointer: (position - grab) / free length, within lower..upper; 0.5
// within the bounds when the toolbar fills the edge. Always a finite number.
double fractionForAlignedDrag(double position, double grab, double lower, double extent, double upper,
                              double toolbarExtent);

// The edge a dragged toolbar would dock at: the closest to the pointer, the previewed edge counted
// 50 px closer; ties go to the first of top, right, bottom, left. Without multi-edge docking, and
// when no distance is a number, the docked edge.
ToolbarEdge nearestToolbarEdge(QPointF pointer, QSizeF window, bool multiEdge, ToolbarEdge docked,
                               std::optional<ToolbarEdge> previewed);

// The grab offset along the edge (unset = 0) kept within the toolbar's length along `edge`.
double dragGrabOffsetForEdge(ToolbarEdge edge, QSizeF toolbar, std::optional<double> grabAlongEdge);

// One session's docking as last applied or dropped.
struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool allowMultiEdge = false;  // the multi-edge setting in force when it was stored
  bool operator==(const ToolbarDockingOptions &) const = default;
};

// The window's cache of dockings by session id; entries live as long as the window.
class ToolbarDockingCache {
 public:
  static ToolbarDockingCache &of(cv::WindowContext &ctx);
  void put(const QString &sessionId, ToolbarEdge edge, bool allowMultiEdge, double fraction);
  std::optional<ToolbarDockingOptions> get(const QString &sessionId) const;
  // A closed session's place is of no more use: the window lives on for later sessions.
  void forget(const QString &sessionId) { bySession_.remove(sessionId); }

 private:
  QHash<QString, ToolbarDockingOptions> bySession_;
};
