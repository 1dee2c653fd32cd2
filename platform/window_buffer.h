// The memory a top-level window is drawn into, made ready before its first frame.
#pragma once

#include <cstddef>

class QWidget;

namespace cv {

// Call right after showing `window`: creates its drawing buffer at the window's size and has its
// pages brought in on a helper thread meanwhile. The first paint then writes into memory that is
// already there instead of taking a page fault for each of its pages, which on a virtual machine
// cost more than the paint itself (an 800×600 buffer: about 470 faults, 5 ms; populated by the
// window thread in one call it still cost 3 ms). The window's paint, resize, hiding or destruction
// waits for the helper first. Does nothing for a hidden, minimised, maximised or full-screen window
// (the last two are sized by the window manager later), or a buffer that is not a plain image; where
// no helper thread is free the window thread populates the pages itself, and where the system
// cannot populate a range they come in at the paint as before.
void prepareWindowBuffer(QWidget *window);

// Waits until the helper bringing in `window`'s buffer is done, if one still is.
void waitForWindowBuffer(QWidget *window);

// Has the system back the whole pages of [data, data + bytes) now, as a write to each would,
// without writing: the contents stay as they are, so this is safe whoever uses the memory
// meanwhile. False where the system cannot (before Linux 5.14, other systems); the pages then come
// in at their first use.
bool populatePages(const void *data, size_t bytes);

// Populates the pages [data, data + bytes) touches, then writes each of them once, leaving what they
// hold as it was (the write adds zero, atomically). On a virtual machine a populated page still
// costs its first writer a fault of some microseconds (the hypervisor maps the page for the process
// only at a write): run on a helper thread, this takes that cost off the thread that uses the memory
// next. Nothing may free the memory meanwhile.
void populateAndWritePages(void *data, size_t bytes);

}  // namespace cv
