// Helpers of the Win32 tests: pumping this thread's messages, waiting for a condition, folders.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace cvwin32test {

// Dispatches this thread's messages for `ms` milliseconds.
void pumpMessages(int ms);
// Pumps messages until `done` holds or `ms` milliseconds passed; whether it held.
bool waitUntil(const std::function<bool()> &done, int ms = 20000);
// The folder of the test program, with its trailing separator.
std::wstring programFolder();
// A new empty folder under the temporary folder, with its trailing separator.
std::wstring makeTempFolder();
// Removes a folder and everything in it.
void removeFolder(const std::wstring &folder);
std::string readFile(const std::wstring &path);
bool fileExists(const std::wstring &path);

}  // namespace cvwin32test
