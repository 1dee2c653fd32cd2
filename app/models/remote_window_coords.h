// What a remote-desktop window tells the other windows of the process about itself, so that a drag
// that leaves it can go on in the window under the pointer: its frame, a snapshot of its canvas and
// of its cursor, and the remote rectangle of its selected session. Windows exchange these as JSON
// texts; every number is written as a real and any JSON number is read back (a reader fails on a
// missing key or a value that is no number, so the whole answer is rejected, never half read).
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <nlohmann/json.hpp>

#include "models/canvas_geometry.h"

class CanvasModel;
class CursorModel;

struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size{0, 0};

  static CanvasCoords fromCanvasModel(const CanvasModel &model);
  nlohmann::ordered_json toJson() const;
  // Throws std::invalid_argument on a missing key or a value that is not a number; a style name
  // that names no style reads as scrollauto.
  static CanvasCoords fromJson(const nlohmann::json &j);
};

struct CursorCoords {
  QPointF offset;  // the cursor position in remote coordinates

  static CursorCoords fromCursorModel(const CursorModel &model);
  nlohmann::ordered_json toJson() const;
  static CursorCoords fromJson(const nlohmann::json &j);
};

struct RemoteWindowCoords {
  QRectF windowRect;  // the window's frame as the multi-window facility gives it
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;  // the displays the session shows, remote coordinates
  // Set by the window that collected the record; not part of the JSON.
  QPointF relativeOffset;

  nlohmann::ordered_json toJson() const;
  static RemoteWindowCoords fromJson(const nlohmann::json &j);
};
