// The console of a GUI program: it writes to its parent's console when it has one, and only when
// a debugger is attached does it open a console of its own.
#pragma once

#include <functional>

namespace cv::win32 {

// Attaches to the parent process's console; failing that, with a debugger attached, allocates a
// console and reopens standard output and standard error on it, then calls `resyncStreams` so
// other libraries follow. Without a debugger nothing is allocated.
void attachOrCreateConsole(const std::function<void()> &resyncStreams);

}  // namespace cv::win32
