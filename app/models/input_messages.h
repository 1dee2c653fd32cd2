// The texts a session's input becomes on its way to the core: mouse messages for
// session_send_mouse and pointer events for session_send_pointer. Pure functions: the input model
// decides when a message goes and with which values; these only write it, keys in a fixed order.
//
// All mouse-message values are texts. Every message except the wheel and trackpad texts ends with
// the held modifiers ("ctrl", "shift", "alt", "command", each "true", absent when not held) and is
// written compactly; the wheel and trackpad texts are written with a blank after each colon and
// comma and carry no modifiers.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace input_messages {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool command = false;
};

// The button name of a pointer's button bit mask: 1 "left", 2 "right", 4 "wheel", 8 "back",
// 16 "forward"; any other mask (none, or several buttons) the empty text.
QString buttonName(int buttonsMask);

// A pointer over the remote image. `type` is "down", "up" or "" (a move). A move carries the
// whole-number parts of (x, y); "down" and "up" carry "0" and "0".
QString pointerMouse(const QString &type, int buttonsMask, double x, double y, const Modifiers &mods);
// A button alone ("down"/"up" of a named button): touch taps, Android actions, relative mode.
QString buttonMouse(const QString &type, const QString &button, const Modifiers &mods);
// The pointer to a position on the peer's desktop, whole-number parts.
QString moveMouse(double x, double y, const Modifiers &mods);
// A three-finger touch scroll of one step (1 or -1) for peer `peerId` (may be empty).
QString touchScroll(const QString &peerId, int step, const Modifiers &mods);
// Relative mouse mode: a gathered move, entering (with a zero move) and leaving.
QString relativeMove(int dx, int dy, const Modifiers &mods);
QString relativeModeOn(const Modifiers &mods);
QString relativeModeOff(const Modifiers &mods);

// The wheel's step for one axis: a delta whose whole-number part is positive gives -m, negative m,
// zero 0.
int wheelStep(double delta, int m);
// The wheel's multiplier for a Mac peer: with |delta| >= 1 and the event at most 80 ms after the
// previous one (`sinceLastUs` > 0) and |delta| / sinceLastUs >= 0.002, 3 below 40 ms and 2 from
// 40 ms on; otherwise 1. Other peers always 1.
int wheelMultiplier(double countedDelta, bool peerIsMac, int64_t sinceLastUs);
// The wheel text for deltas (dx, dy): only the axis with the strictly larger magnitude counts
// (the vertical one on a tie), the other sends "0".
QString wheel(double dx, double dy, bool peerIsMac, int64_t sinceLastUs);
// A trackpad pan delta; none when both values are 0.
std::optional<QString> trackpad(int dx, int dy);

// Pointer events (session_send_pointer), kind "touch".
// A pinch step: value = whole-number part of (scale - previous scale) * 1000; none when that is 0
// unless `end` (then value 0 is sent).
std::optional<QString> pointerScale(double scale, double previousScale, bool end);
QString pointerScaleValue(int value);
// "pan_start", "pan_update" or "pan_end" with integer x and y; the modifiers at the top level.
QString pointerPan(const QString &type, int x, int y, const Modifiers &mods);

}  // namespace input_messages
