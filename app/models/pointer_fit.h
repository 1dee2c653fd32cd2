// From a position in a view to a point of the peer's desktop: plain functions shared by the mouse
// path, the touch pan and the tests. The view's own geometry comes from `placeImage` (the painter's
// one source), so the pointer lands where the picture is drawn.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>

#include "models/canvas_geometry.h"

// How close outside the remote rectangle a point is still pulled onto its edge.
inline constexpr double kRemoteSnapDistance = 5;

// Fits a remote point to the remote rectangle. The right and bottom limits are left + width and
// top + height for a "Windows" peer, one less for every other. Points up to 5 px outside a limit
// snap onto it. Strict (the mouse path): for kind "mouse" a point still outside passes only as a
// release ("up") of the primary button (1) — or, with `anyButtonUp`, of any button — everything
// else outside gives none; other kinds pass unchecked. Not strict: none when outside on both axes,
// else clamped into the rectangle.
std::optional<QPointF> getPointInRemoteRect(bool strict, const QString &peerPlatform, const QString &kind,
                                            const QString &type, const QRectF &rect, int buttons, double x, double y,
                                            bool anyButtonUp = true);

// Moves (x, y) onto the nearest edge of `rect` (right edge right − 1, bottom edge bottom − 1). Only
// a strictly nearest edge wins; on a tie the point stays.
QPointF setNearestEdge(const QRectF &rect, double x, double y);

// The remote point under view position `view` (view-area coordinates, logical pixels): through
// the image placement of `state`, with the last remote column and row reachable when the image is
// shrunk (scale below 1 and the position within 3 px of the view's right or bottom border), offset
// by the rectangle's top-left. None for a scale that is not positive.
std::optional<QPointF> viewToRemotePoint(const CanvasState &state, const QRectF &remoteRect, QPointF view);
