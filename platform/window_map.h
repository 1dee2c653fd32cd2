// A top-level window's first showing, which a window manager that is starting can lose.
#pragma once

class QWidget;

namespace cv {

// Call right after showing `window`. A window manager that takes over the screen at the moment a
// window is first shown can lose the window's map request (openbox drops the ones made while it
// starts), and the window then stays unmapped for good while the program holds it shown: nothing
// on the screen, nothing in the task bar. Until the window system first shows (exposes) the
// window, the request is made again 1, 2 and 4 seconds after the show, as long as the window is
// still meant to be shown and is not minimised. Only on X11; elsewhere nothing is done.
void mapAgainUntilExposed(QWidget *window);

}  // namespace cv
