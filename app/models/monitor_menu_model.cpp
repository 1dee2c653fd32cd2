/*
 * Works out which remote display is shown, which comes next and how to draw all of them in small.
 * Both the direct choice and the stepping take their state from MonitorCycle::of() and end in
 * showMonitor(), which picks between a separate tab or window and the present tab. The map is
 * plain geometry and touches no session.
 */
#include "models/monitor_menu_model.h"

#include <cmath>

#include "common/window_routines.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "models/session_shell.h"
#include "window_context.h"

QString MonitorCycle::label() const { return inRange() ? QString::number(current + 1) : QStringLiteral("*"); }

QString MonitorCycle::tooltip(const QString &switchDisplay) const {
  return switchDisplay + QStringLiteral(" (") + label() + QLatin1Char('/') + QString::number(total) + QLatin1Char(')');
}

std::optional<int> MonitorCycle::next() const {
  if (total <= 1) return std::nullopt;
  // Out of range counts as -1, so the step lands on 0. With three displays, 0 leads to 1 and 2
  // leads to 3 % 3 = 0.
  const int from = inRange() ? current : -1;
  return ((from + 1) % total + total) % total;
}

MonitorCycle MonitorCycle::of(const FFI &ffi, const QString &peerId) {
  MonitorCycle c;
  c.total = static_cast<int>(ffi.ffiModel()->peerInfo()->displays.size());
  // The shared state for this peer comes first; the peer info's display is used only when no such
  // state is found.
  auto shown = CurrentDisplayState::find(ffi.context(), peerId);
  c.current = shown ? shown->value() : ffi.ffiModel()->peerInfo()->currentDisplay;
  return c;
}

namespace {

bool monitorIndividualWindows(FFI &ffi) {
  const PeerInfo &pi = *ffi.ffiModel()->peerInfo();
  // A peer without this support is answered at once, without asking the core. A failed query also
  // reads as no, so the display opens in the same tab.
  if (!pi.isSupportMultiUiSession) return false;
  try {
    return PlatformFFI::of(ffi.context()).bind().sessionGetDisplaysAsIndividualWindows(ffi.sessionId) ==
           QStringLiteral("Y");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_get_displays_as_individual_windows failed: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

void showMonitor(FFI &ffi, const QString &peerId, int index, bool updateCursorPos) {
  PeerInfo &pi = *ffi.ffiModel()->peerInfo();
  if (monitorIndividualWindows(ffi)) {
    openMonitorInNewTabOrWindow(ffi.context(), index, peerId, static_cast<int>(pi.displays.size()));
    return;
  }
  openMonitorInTheSameTab(index, ffi, pi, true, updateCursorPos);
}

}  // namespace

void chooseMonitor(const std::shared_ptr<FFI> &ffi, const QString &peerId, int index, bool updateCursorPos) {
  if (!ffi) return;
  if (index == MonitorCycle::of(*ffi, peerId).current) return;
  showMonitor(*ffi, peerId, index, updateCursorPos);
}

void nextMonitor(const std::shared_ptr<FFI> &ffi, const QString &peerId) {
  if (!ffi) return;
  // No check for the shown display is needed here: with two or more displays next() never returns
  // the current one.
  if (const auto n = MonitorCycle::of(*ffi, peerId).next()) showMonitor(*ffi, peerId, *n, false);
}

MiniMonitorMap miniMonitorMap(const std::optional<QRectF> &bounds, const QList<RemoteDisplay> &displays, int current) {
  MiniMonitorMap map;
  // No displays, or a degenerate height, leaves nothing to scale: the placeholder.
  if (!bounds || displays.isEmpty()) return map;
  const double height = bounds->bottom() - bounds->top();
  // Written as a negated comparison so that a NaN height is turned away as well.
  if (!(height > 0) || !std::isfinite(height)) return map;
  // The displays fill three quarters of the 32 high map and c is the margin around them. A height
  // of 1080 gives b = 0.0222, so the displays take 24 and c is 4.
  const double b = 32.0 / height * 0.75;
  const double c = (32.0 - height * b) / 2;
  for (int i = 0; i < displays.size(); ++i) {
    const RemoteDisplay &d = displays[i];
    // Only scales above 1 shrink a display: 3840 wide at scale 2 is drawn as 1920, while 0.5 is
    // treated as 1.
    const double s = d.scale > 1 ? d.scale : 1.0;
    const double w = std::trunc(d.width / s), h = std::trunc(d.height / s);
    MiniMonitorBox box;
    box.index = i;
    // Display positions can be negative, for example left of the main one; subtracting the bounds'
    // corner moves them all into the map.
    box.rect = QRectF((d.x - bounds->left()) * b + c, (d.y - bounds->top()) * b + c, w * b, h * b);
    box.shown = i == current;
    box.fontSize = 0.65 * std::min(box.rect.width(), box.rect.height());
    map.boxes.push_back(box);
  }
  map.size = QSizeF((bounds->right() - bounds->left()) * b + 2 * c, height * b + 2 * c);
  return map;
}
