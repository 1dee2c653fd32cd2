// The choice of the shown remote display: the cycle behind the display switchers, the press of a
// monitor button and the miniature map of the peer's displays. Knows no widgets.
#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "models/peer_info.h"

class FFI;

// Stepping through the peer's displays, one per press.
struct MonitorCycle {
  int total = 0;     // displays of the peer
  int current = -1;  // the shown one; -1: all displays in one view
  bool inRange() const { return current >= 0 && current < total; }
  // current + 1, or "*" while no single display in range is shown.
  QString label() const;
  // `switchDisplay` is the translated "Switch display": "Switch display (2/3)".
  QString tooltip(const QString &switchDisplay) const;
  // The display the next press shows; none with fewer than two displays. From all displays or an
  // index out of range the cycle starts at 0, from the last it wraps to 0.
  std::optional<int> next() const;

  static MonitorCycle of(const FFI &ffi, const QString &peerId);
};

// Shows display `index` of the session: in a tab or window of its own when the peer supports
// several UI sessions and the user asked for displays as individual windows, else in this tab.
// Nothing when that display is shown already.
void chooseMonitor(const std::shared_ptr<FFI> &ffi, const QString &peerId, int index, bool updateCursorPos);
// The switchers' press: the cycle's next display, without moving the cursor.
void nextMonitor(const std::shared_ptr<FFI> &ffi, const QString &peerId);

// The miniature map of the peer's displays, 32 high.
struct MiniMonitorBox {
  int index = 0;
  QRectF rect;             // within the map
  bool shown = false;      // the current display: filled with the active colour
  double fontSize = 0;     // of the number, i + 1
};
struct MiniMonitorMap {
  QSizeF size;  // empty: nothing to draw (the placeholder)
  std::vector<MiniMonitorBox> boxes;
  bool empty() const { return boxes.empty(); }
};
// `bounds` is the bounding rectangle of all displays (each divided by its scale above 1).
MiniMonitorMap miniMonitorMap(const std::optional<QRectF> &bounds, const QList<RemoteDisplay> &displays, int current);
