// The memory a top-level window is drawn into, made ready before its first frame.
#pragma once

#include <cstddef>

class QWidget;

namespace cv {

// Call right after showing `window`: creates its drawing buffer at the window's size and has the
// system back every page of it at once. The first paint then writes into memory that is already
// there instead of taking a page fault for each of its pages, which on a virtual machine cost more
// than the paint itself (an 800×600 buffer: about 470 faults, 5 ms; populated in one call: 1 to
// 2 ms). Does nothing for a hidden, minimised, maximised or full-screen window (the last two are
// sized by the window manager later), a buffer that is not a plain image, or where the system
// cannot populate a range: the pages are then faulted in by the paint as before.
void prepareWindowBuffer(QWidget *window);

// Has the system back the whole pages of [data, data + bytes) now, as a write to each would,
// without writing: the contents stay as they are, so this is safe whoever uses the memory
// meanwhile. False where the system cannot (before Linux 5.14, other systems); the pages then come
// in at their first use.
bool populatePages(const void *data, size_t bytes);

}  // namespace cv
