// The DPI of a monitor, as the per-monitor DPI service reports it; 96 where it is not available.
#pragma once

#include <windows.h>

namespace cv::win32 {

inline constexpr UINT kBaseDpi = 96;
UINT dpiForMonitor(HMONITOR monitor);

}  // namespace cv::win32
