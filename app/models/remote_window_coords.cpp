/*
 * Converts the canvas, cursor, window and remote rectangles of a remote window to JSON and back.
 * Writing goes through ordered_json, which keeps the keys in the order given. Reading is strict: a
 * missing key or a wrong type throws std::invalid_argument through all levels, so the caller gets
 * a complete value or none.
 */
#include "remote_window_coords.h"

#include <stdexcept>
#include <string>

#include "models/canvas_model.h"
#include "models/cursor_model.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Throws for a missing key and for a value that is not a number, each with the key in the message,
// so that a bad field never turns into a silent 0.
double real(const json &j, const char *key) {
  const auto it = j.find(key);
  if (it == j.end()) throw std::invalid_argument(std::string("missing \"") + key + "\"");
  // Another writer may put a whole number without its ".0": every JSON number is read.
  if (!it->is_number()) throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
  return it->get<double>();
}

// The result refers into `j`, which must outlive it.
const json &object(const json &j, const char *key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_object()) throw std::invalid_argument(std::string("\"") + key + "\" is not an object");
  return *it;
}

void requireObject(const json &j) {
  if (!j.is_object()) throw std::invalid_argument("not a JSON object");
}

// The keys must match those rectFromJson reads; the rectangle is stored as corner and size, not as
// two corners.
ordered_json coordsRectJson(const QRectF &r) {
  return ordered_json{{"l", r.left()}, {"t", r.top()}, {"w", r.width()}, {"h", r.height()}};
}

QRectF rectFromJson(const json &j) {
  requireObject(j);
  return QRectF(real(j, "l"), real(j, "t"), real(j, "w"), real(j, "h"));
}

}  // namespace

// Copies the values at the time of the call; later changes of the model do not reach the result.
CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel &model) {
  CanvasCoords c;
  c.x = model.x();
  c.y = model.y();
  c.scale = model.scale();
  c.scrollX = model.scrollX();
  c.scrollY = model.scrollY();
  c.scrollStyle = model.scrollStyle();
  c.size = model.size();
  return c;
}

ordered_json CanvasCoords::toJson() const {
  return ordered_json{{"x", x},
                      {"y", y},
                      {"scale", scale},
                      {"scrollX", scrollX},
                      {"scrollY", scrollY},
                      {"scrollStyle", scrollStyleToString(scrollStyle).toStdString()},
                      {"size", ordered_json{{"w", size.width()}, {"h", size.height()}}}};
}

// Unknown extra keys are ignored, while each key named here is required.
CanvasCoords CanvasCoords::fromJson(const json &j) {
  requireObject(j);
  CanvasCoords c;
  c.x = real(j, "x");
  c.y = real(j, "y");
  c.scale = real(j, "scale");
  c.scrollX = real(j, "scrollX");
  c.scrollY = real(j, "scrollY");
  const auto style = j.find("scrollStyle");
  if (style == j.end() || !style->is_string()) throw std::invalid_argument("\"scrollStyle\" is not a text");
  // A text that names no known style falls back to scrollauto, so one unfamiliar style does not
  // cost the whole canvas. A missing or non-text style still throws above.
  c.scrollStyle = scrollStyleFromString(QString::fromStdString(style->get<std::string>())).value_or(ScrollStyle::scrollauto);
  const json &size = object(j, "size");
  c.size = QSizeF(real(size, "w"), real(size, "h"));
  return c;
}

// The offset is the cursor model's own x and y, taken over unscaled.
CursorCoords CursorCoords::fromCursorModel(const CursorModel &model) { return CursorCoords{QPointF(model.x, model.y)}; }

ordered_json CursorCoords::toJson() const { return ordered_json{{"offset_x", offset.x()}, {"offset_y", offset.y()}}; }

CursorCoords CursorCoords::fromJson(const json &j) {
  requireObject(j);
  return CursorCoords{QPointF(real(j, "offset_x"), real(j, "offset_y"))};
}

ordered_json RemoteWindowCoords::toJson() const {
  return ordered_json{
      {"canvas", canvas.toJson()}, {"cursor", cursor.toJson()}, {"windowRect", coordsRectJson(windowRect)}, {"remoteRect", coordsRectJson(remoteRect)}};
}

// Each part is checked to be an object before its own reader runs, so the error names the part
// that is wrong.
RemoteWindowCoords RemoteWindowCoords::fromJson(const json &j) {
  requireObject(j);
  RemoteWindowCoords r;
  r.canvas = CanvasCoords::fromJson(object(j, "canvas"));
  r.cursor = CursorCoords::fromJson(object(j, "cursor"));
  r.windowRect = rectFromJson(object(j, "windowRect"));
  r.remoteRect = rectFromJson(object(j, "remoteRect"));
  return r;
}
