/*
 * Creates the runner's top-level windows, routes their messages and tears them down. Create hands
 * the object to CreateWindowExW, WindowProc stores that pointer in the window's user data at
 * WM_NCCREATE, and later messages go through it to the virtual HandleMessage until WM_NCDESTROY
 * clears it. Closing may start in Destroy or with a WM_DESTROY from the system, and the base
 * handler leads the second into the first. Objects share the class, its icon and a live count
 * without a lock, so they belong on one thread.
 */
#include "win32_window.h"

#include <shobjidl.h>

#include <cstdlib>

#include "core_library.h"
#include "logic/launch_rules.h"
#include "monitor_dpi.h"

namespace cvrunner::win32 {

namespace {

// Process-wide: live windows, whether the class is registered, the icon loaded for it.
int liveWindows = 0;
bool classRegistered = false;
HICON cachedIcon = nullptr;
// Records who owns cachedIcon: true only after LoadImageW read it from a file, in which case
// Destroy has to free it.
bool iconFromFile = false;

// The icon file in the engine's asset folder when it is a plain file, else icon resource 101.
HICON loadWindowIcon() {
  wchar_t module[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A length equal to MAX_PATH means the path was cut off and cannot lead to the icon file, so the
  // resource icon is used then.
  if (n > 0 && n < MAX_PATH) {
    const std::wstring path(module, n);
    if (const auto icon = logic::iconPathFor(std::u16string(path.begin(), path.end()))) {
      const std::wstring file(icon->begin(), icon->end());
      const DWORD attributes = GetFileAttributesW(file.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        if (HANDLE h = LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE)) {
          iconFromFile = true;
          return static_cast<HICON>(h);
        }
      }
    }
  }
  iconFromFile = false;
  return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource));
}

void enableNonClientDpiScaling(HWND window) {
  using Fn = BOOL(WINAPI *)(HWND);
  HMODULE user32 = GetModuleHandleW(L"User32.dll");
  // Looked up at run time because older Windows versions lack this export; linking to it directly
  // would keep the program from starting there.
  FARPROC f = user32 ? GetProcAddress(user32, "EnableNonClientDpiScaling") : nullptr;
  if (f) reinterpret_cast<Fn>(reinterpret_cast<void *>(f))(window);
}

// SET_FOREGROUND_WINDOW=1 from the parent: take the foreground, and do not pass the request on.
bool takeForegroundRequest() {
  return logic::takeForegroundRequest(
      [](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        // Copied into a string, since the pointer from getenv may go stale once _putenv changes
        // the environment.
        return value ? std::optional<std::string>(value) : std::nullopt;
      },
      [](const char *name) { _putenv((std::string(name) + "=").c_str()); });
}

}  // namespace

// Counts objects, not open windows: one whose window has closed still keeps the class registered.
Win32Window::Win32Window() { ++liveWindows; }

Win32Window::~Win32Window() {
  --liveWindows;
  Destroy();
}

void Win32Window::RegisterWindowClass() {
  if (classRegistered) return;
  cachedIcon = loadWindowIcon();
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = cachedIcon;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kWindowClassName;
  RegisterClassW(&wc);
  classRegistered = true;
}

bool Win32Window::Create(const std::wstring &title, const Point &origin, const Size &size, bool showInTaskbar) {
  Destroy();
  RegisterWindowClass();
  const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  const double scale = double(cv::win32::dpiForMonitor(monitor)) / cv::win32::kBaseDpi;
  // At 144 DPI the scale is 144 / 96 = 1.5, so origin 10,10 and size 300x200 become 15,15 and
  // 450x300; fractions are cut off.
  const auto scaled = [scale](unsigned int v) { return static_cast<int>(v * scale); };
  // WM_NCCREATE arrives inside this call, so window_ is already set when it returns. If a later
  // step fails, Create returns false with the window still there, until Destroy or the destructor
  // closes it.
  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x),
                                scaled(origin.y), scaled(size.width), scaled(size.height), nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
  if (!window) return false;
  if (!showInTaskbar) {
    ITaskbarList *taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                reinterpret_cast<void **>(&taskbar))))
      return false;
    taskbar->HrInit();
    taskbar->DeleteTab(window);
    taskbar->Release();
  }
  return OnCreated();
}

void Win32Window::Destroy() {
  // Runs even when there is no window, and a second time when DestroyWindow below sends
  // WM_DESTROY, which calls Destroy again; an override has to bear repeated calls.
  OnDestroyed();
  if (window_) {
    HWND window = window_;
    // Cleared first so that the nested Destroy finds no handle and does not destroy the window
    // twice.
    window_ = nullptr;
    DestroyWindow(window);
  }
  if (liveWindows == 0 && classRegistered) {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    classRegistered = false;
    // A resource icon is shared and owned by the system; only one loaded from a file is ours.
    if (cachedIcon && iconFromFile) DestroyIcon(cachedIcon);
    cachedIcon = nullptr;
  }
}

void Win32Window::AttachContent(HWND content) {
  content_ = content;
  // Reparented before it is moved, because MoveWindow reads a child's position relative to its
  // parent's client area.
  SetParent(content, window_);
  const RECT frame = GetClientArea();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(content);
}

RECT Win32Window::GetClientArea() const {
  RECT frame{};
  if (window_) GetClientRect(window_, &frame);
  return frame;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
    auto *self = static_cast<Win32Window *>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    self->window_ = window;
    if (takeForegroundRequest()) SetForegroundWindow(window);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Still null for messages that precede WM_NCCREATE, such as WM_GETMINMAXINFO; those get the
  // default handling.
  auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    // The last message: nothing may reach the object through this window afterwards.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (self && self->window_ == window) self->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (self) return self->HandleMessage(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      window_ = nullptr;
      Destroy();
      if (quitOnClose_) PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (content_) {
        const RECT frame = GetClientArea();
        MoveWindow(content_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (content_) SetFocus(content_);
      return 0;
    case WM_DPICHANGED: {
      const auto *suggested = reinterpret_cast<const RECT *>(lparam);
      // The new size brings a WM_SIZE, whose case above refits the content.
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace cvrunner::win32
