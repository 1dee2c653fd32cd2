// Binds the core library from the program's own folder only, so a libcorvane.dll planted in the
// current folder, on PATH or beside another program is never loaded.
#pragma once

#include <windows.h>

#include <string>

namespace cv::win32 {

inline constexpr const wchar_t *kCoreLibraryName = L"libcorvane.dll";

// The full path of the running program, or empty when it cannot be read.
std::wstring programPath();
// The folder part of a full path, with its trailing separator; empty when it has none.
std::wstring folderOf(const std::wstring &path);

// Restricts this process's library search to System32, then loads the core from the program's
// folder (its own dependencies from that folder and System32). nullptr when it cannot be loaded.
// The library is never unloaded.
HMODULE loadCoreLibrary();
// An export of the library; nullptr when it is missing.
void *coreExport(HMODULE library, const char *name);

}  // namespace cv::win32
