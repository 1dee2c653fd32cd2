/*
 * Lets a test wait without freezing its own windows, and handles the folders and files it works
 * with. waitUntil alternates between testing a condition and pumping messages in short slices, so
 * windows of this thread keep answering meanwhile. Folder paths are returned with a trailing
 * separator, which removeFolder strips again.
 */
#include "win32_test_support.h"

#include <shellapi.h>

#include <atomic>
#include <iterator>
#include <vector>

namespace cvwin32test {

void pumpMessages(int ms) {
  const ULONGLONG end = GetTickCount64() + ULONGLONG(ms);
  MSG message;
  // Runs at least one pass, even for 0 milliseconds.
  do {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  } while (GetTickCount64() < end);
}

bool waitUntil(const std::function<bool()> &done, int ms) {
  const ULONGLONG end = GetTickCount64() + ULONGLONG(ms);
  // The condition is tested before the deadline, so a wait of 0 still checks it once.
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    pumpMessages(20);
  }
  return true;
}

std::wstring programFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
  std::wstring p(path, n);
  // Keeps the separator: C:\t\a.exe gives C:\t\.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring makeTempFolder() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  for (;;) {
    const std::wstring folder = std::wstring(temp) + L"cv-win32-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    // Creation fails for an existing folder, so success proves that this one is new.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder + L"\\";
  }
}

void removeFolder(const std::wstring &folder) {
  std::wstring from = folder;
  while (!from.empty() && (from.back() == L'\\' || from.back() == L'/')) from.pop_back();
  from.push_back(L'\0');  // the list ends with two NULs
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

std::string readFile(const std::wstring &path) {
  // Full sharing allows reading a log that another process is still appending to. A file that
  // cannot be opened reads as empty text.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(file);
  return out;
}

bool fileExists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace cvwin32test
