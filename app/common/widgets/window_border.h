// Thin border lines drawn over a window's content on Windows 10, whose frameless windows show no
// edge of their own. Other systems get the content unchanged.
#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "window_context.h"

struct BorderLines {
  QColor color;
  QList<QRectF> rects;  // in the content's coordinates; empty when nothing is drawn
};

// The lines over content of `size`: none unless on Windows 10 and neither maximised nor full screen;
// a top line always, and in the main window's dark theme also the left, right and bottom edges.
BorderLines windowBorderLines(QSizeF size, bool win10, bool dark, bool mainWindow, bool maximizedOrFullscreen);

// Whether this window runs on Windows 10 (by the build number read at start-up).
bool isWin10(cv::WindowContext &context);

// `content` with the border lines over it (a wrapper), or `content` itself when not on Windows 10.
QWidget *workaroundWindowBorder(cv::WindowContext &context, QWidget *content, bool mainWindow);
