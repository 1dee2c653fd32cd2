// The buffers remote frames are kept in.
#pragma once

#include <QImage>

namespace cv {

// A new QImage::Format_RGB32 image of the given size, rows packed, its pixels mapped straight from
// the system: they start on a page boundary, so the conversions' streaming stores fill whole lines
// from the first pixel of every row, and they go back to the system when the last copy is dropped.
// Null when the size is not positive or the memory cannot be had.
QImage newFrameImage(int width, int height);

}  // namespace cv
