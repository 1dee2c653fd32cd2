#include "monitor_dpi.h"

namespace cv::win32 {

namespace {
// MDT_EFFECTIVE_DPI of shellscalingapi.h; the service is looked up so that the program still
// starts where it is missing (Windows 7).
constexpr int kEffectiveDpi = 0;
using GetDpiForMonitorFn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
}  // namespace

UINT dpiForMonitor(HMONITOR monitor) {
  static const GetDpiForMonitorFn getDpi = [] {
    HMODULE shcore = LoadLibraryExW(L"Shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC f = shcore ? GetProcAddress(shcore, "GetDpiForMonitor") : nullptr;
    return reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void *>(f));
  }();
  UINT x = 0, y = 0;
  if (monitor && getDpi && SUCCEEDED(getDpi(monitor, kEffectiveDpi, &x, &y)) && x > 0) return x;
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? UINT(dpi) : kBaseDpi;
}

}  // namespace cv::win32
