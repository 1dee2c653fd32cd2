/*
 * Writes input values as JSON text and keeps no state between calls, so the functions can be
 * called in any order. Most messages are built as an ordered JSON object, get the held modifiers
 * last and are dumped compactly. The pointer message and the wheel and trackpad texts are put
 * together directly. A wheel event goes through wheelMultiplier, then wheelStep, then literal.
 * Fractions are cut toward zero, and a non-finite number is caught before it is converted to an
 * integer.
 */
#include "input_messages.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace input_messages {

namespace {

using ojson = nlohmann::ordered_json;

// The object keeps insertion order, so callers set their own keys first; calling this earlier
// would move the modifiers forward in the text.
void addModifiers(ojson &msg, const Modifiers &mods) {
  if (mods.ctrl) msg["ctrl"] = "true";
  if (mods.shift) msg["shift"] = "true";
  if (mods.alt) msg["alt"] = "true";
  if (mods.command) msg["command"] = "true";
}

QString compact(const ojson &msg) { return QString::fromStdString(msg.dump()); }

// 12.9 gives "12" and -3.7 gives "-3". Going through an integer also turns -0.4 into "0" rather
// than "-0". NaN and infinity must be caught first, because casting them to an integer is
// undefined.
std::string whole(double v) {
  if (!std::isfinite(v)) return "0";
  return std::to_string(static_cast<long long>(std::trunc(v)));
}

// The literal texts of the wheel and the trackpad.
QString literal(const char *type, long long x, long long y) {
  // One arg() call fills the three markers in a single pass, so inserted text is not searched for
  // markers again.
  return QStringLiteral("{\"type\": \"%1\", \"x\": \"%2\", \"y\": \"%3\"}")
      .arg(QLatin1String(type), QString::number(x), QString::number(y));
}

}  // namespace

QString buttonName(int mask) {
  switch (mask) {
    case 1: return QStringLiteral("left");
    case 2: return QStringLiteral("right");
    case 4: return QStringLiteral("wheel");
    case 8: return QStringLiteral("back");
    case 16: return QStringLiteral("forward");
    default: return QString();
  }
}

QString pointerMouse(const QString &type, int buttonsMask, double x, double y, const Modifiers &mods) {
  // The pointer path's message goes out per move: written directly, every value is one of a few
  // fixed words or a whole number, so nothing needs escaping.
  const bool press = type == QLatin1String("down") || type == QLatin1String("up");
  // The numbers are written in place, without a text of their own each.
  char number[2][24];
  // The result points into the buffer passed in and has no terminator, so each coordinate needs
  // its own buffer that lives until it is appended. The longest 64-bit number takes 20 characters
  // with its sign and fits in 24.
  const auto write = [](char (&to)[24], double v) {
    const long long n = std::isfinite(v) ? static_cast<long long>(std::trunc(v)) : 0;
    return QLatin1String(to, std::to_chars(to, to + sizeof to, n).ptr);
  };
  const QLatin1String zero("0");
  QString out;
  // A move such as x 1234, y 567 without modifiers takes 45 characters, so it needs one
  // allocation; a longer text still grows.
  out.reserve(96);
  out += QLatin1String("{\"buttons\":\"");
  out += buttonName(buttonsMask);
  out += QLatin1String("\",\"type\":\"");
  out += type;
  out += QLatin1String("\",\"x\":\"");
  out += press ? zero : write(number[0], x);
  out += QLatin1String("\",\"y\":\"");
  out += press ? zero : write(number[1], y);
  out += QLatin1Char('"');
  if (mods.ctrl) out += QLatin1String(",\"ctrl\":\"true\"");
  if (mods.shift) out += QLatin1String(",\"shift\":\"true\"");
  if (mods.alt) out += QLatin1String(",\"alt\":\"true\"");
  if (mods.command) out += QLatin1String(",\"command\":\"true\"");
  out += QLatin1Char('}');
  return out;
}

QString buttonMouse(const QString &type, const QString &button, const Modifiers &mods) {
  ojson msg;
  msg["type"] = type.toStdString();
  msg["buttons"] = button.toStdString();
  addModifiers(msg, mods);
  return compact(msg);
}

QString moveMouse(double x, double y, const Modifiers &mods) {
  ojson msg;
  msg["x"] = whole(x);
  msg["y"] = whole(y);
  addModifiers(msg, mods);
  return compact(msg);
}

QString touchScroll(const QString &peerId, int step, const Modifiers &mods) {
  ojson msg;
  msg["id"] = peerId.toStdString();
  msg["type"] = "wheel";
  msg["y"] = std::to_string(step);
  addModifiers(msg, mods);
  return compact(msg);
}

QString relativeMove(int dx, int dy, const Modifiers &mods) {
  ojson msg;
  msg["type"] = "move_relative";
  msg["x"] = std::to_string(dx);
  msg["y"] = std::to_string(dy);
  addModifiers(msg, mods);
  return compact(msg);
}

QString relativeModeOn(const Modifiers &mods) {
  ojson msg;
  msg["relative_mouse_mode"] = "1";
  msg["type"] = "move_relative";
  msg["x"] = "0";
  msg["y"] = "0";
  addModifiers(msg, mods);
  return compact(msg);
}

QString relativeModeOff(const Modifiers &mods) {
  ojson msg;
  msg["relative_mouse_mode"] = "0";
  addModifiers(msg, mods);
  return compact(msg);
}

// Only the sign of the whole part counts: 1 and 120 both give -m, while 0.9 gives 0.
int wheelStep(double delta, int m) {
  if (!std::isfinite(delta)) return 0;
  const double w = std::trunc(delta);
  if (w > 0) return -m;
  if (w < 0) return m;
  return 0;
}

// A delta of 120 gives 3 after 30000 µs (0.004 per µs), 2 after 50000 (0.0024) and 1 after 70000
// (about 0.0017). The early return for a time of 0 also keeps the division below valid.
int wheelMultiplier(double countedDelta, bool peerIsMac, int64_t sinceLastUs) {
  if (!peerIsMac || sinceLastUs <= 0) return 1;
  const double magnitude = std::abs(countedDelta);
  if (magnitude < 1 || sinceLastUs > 80000) return 1;
  if (magnitude / static_cast<double>(sinceLastUs) < 0.002) return 1;
  return sinceLastUs < 40000 ? 3 : 2;
}

// For a Mac peer, (0, -120) after 30000 µs gives x "0" and y "3". A delta below 1 still yields a
// text, with both values "0".
QString wheel(double dx, double dy, bool peerIsMac, int64_t sinceLastUs) {
  const bool horizontal = std::abs(dx) > std::abs(dy);
  const double counted = horizontal ? dx : dy;
  const int step = wheelStep(counted, wheelMultiplier(counted, peerIsMac, sinceLastUs));
  return literal("wheel", horizontal ? step : 0, horizontal ? 0 : step);
}

std::optional<QString> trackpad(int dx, int dy) {
  if (dx == 0 && dy == 0) return std::nullopt;
  return literal("trackpad", dx, dy);
}

// The value is a JSON number, not a text: -25 gives {"k":"touch","v":{"t":"scale","v":-25}}.
QString pointerScaleValue(int value) {
  ojson v;
  v["t"] = "scale";
  v["v"] = value;
  ojson msg;
  msg["k"] = "touch";
  msg["v"] = v;
  return compact(msg);
}

// The end is tested first, so the scales do not matter then. Otherwise 1.25 after 1.0 gives 250,
// and a non-finite difference gives no message.
std::optional<QString> pointerScale(double scale, double previousScale, bool end) {
  if (end) return pointerScaleValue(0);
  const double d = (scale - previousScale) * 1000;
  if (!std::isfinite(d)) return std::nullopt;
  const int value = static_cast<int>(std::trunc(d));
  if (value == 0) return std::nullopt;
  return pointerScaleValue(value);
}

QString pointerPan(const QString &type, int x, int y, const Modifiers &mods) {
  ojson pos;
  pos["x"] = x;
  pos["y"] = y;
  ojson v;
  v["t"] = type.toStdString();
  v["v"] = pos;
  ojson msg;
  msg["k"] = "touch";
  msg["v"] = v;
  addModifiers(msg, mods);
  return compact(msg);
}

}  // namespace input_messages
