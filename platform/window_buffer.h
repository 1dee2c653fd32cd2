// The memory a top-level window is drawn into, made ready before its first frame.
#pragma once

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

}  // namespace cv
