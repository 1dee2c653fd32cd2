/*
 * Works out the running program's full path, cuts it to the folder and loads the core library from
 * there by full path. Exports are then looked up on the returned handle, which may be null.
 */
#include "core_library.h"

#include <vector>

namespace cv::win32 {

std::wstring programPath() {
  // Paths may exceed MAX_PATH; the buffer grows until the whole path fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return {};
    // A return equal to the buffer size means the path was cut off, so 260 characters become 520
    // and the call is repeated.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring folderOf(const std::wstring &path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

HMODULE loadCoreLibrary() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::wstring folder = folderOf(programPath());
  if (folder.empty()) return nullptr;
  const std::wstring path = folder + kCoreLibraryName;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void *coreExport(HMODULE library, const char *name) {
  return library ? reinterpret_cast<void *>(GetProcAddress(library, name)) : nullptr;
}

}  // namespace cv::win32
