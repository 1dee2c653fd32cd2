// The connection-manager window's pictures, drawn as vector strokes: permission tiles, panel
// buttons, the side-page button and the file-action log's action column.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>

enum class CmIcon {
  keyboard,
  clipboard,
  speaker,
  fileUpload,
  restart,
  videoCamera,
  block,
  eyeOff,
  chat,
  fileTransfer,
  arrow,
  remove,
  newFolder,
  fileMove,
  transfer,
  call,
  callEnd,
  phoneOff,
  reply,
  shield,
  unlink,
};

void paintCmIcon(QPainter &p, CmIcon icon, const QRectF &box, const QColor &color);
QIcon cmIcon(CmIcon icon, const QColor &color, int size = 24);
