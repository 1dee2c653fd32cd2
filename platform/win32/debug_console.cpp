#include "debug_console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace cv::win32 {

namespace {

// Reopens a standard stream on the new console; when that fails its descriptor becomes a copy of
// standard output's, so writes to it still land somewhere visible.
void reopenOnConsole(FILE *stream) {
  FILE *reopened = nullptr;
  if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) _dup2(_fileno(stdout), _fileno(stream));
}

}  // namespace

void attachOrCreateConsole(const std::function<void()> &resyncStreams) {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
  if (!AllocConsole()) return;
  reopenOnConsole(stdout);
  reopenOnConsole(stderr);
  std::ios::sync_with_stdio();
  if (resyncStreams) resyncStreams();
}

}  // namespace cv::win32
