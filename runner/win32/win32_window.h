// A top-level window of class UI_RUNNER_WIN32_WINDOW: created at a DPI-scaled size, hosting one
// child window that always fills its client area, with its messages routed to HandleMessage.
// The class is registered by the first window and unregistered when the last one goes.
#pragma once

#include <windows.h>

#include <string>

namespace cvrunner::win32 {

inline constexpr const wchar_t *kWindowClassName = L"UI_RUNNER_WIN32_WINDOW";
// The program's icon group resource, used when there is no icon file.
inline constexpr int kAppIconResource = 101;

class Win32Window {
 public:
  struct Point {
    unsigned int x, y;
  };
  struct Size {
    unsigned int width, height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window &) = delete;
  Win32Window &operator=(const Win32Window &) = delete;

  // Creates the window (not shown) at origin and size in logical pixels, scaled by the DPI of the
  // monitor nearest to the origin. Without a taskbar button the button is removed (which needs COM
  // on this thread). True when the window exists and OnCreated agreed.
  bool Create(const std::wstring &title, const Point &origin, const Size &size, bool showInTaskbar);
  // Ends the window; safe when there is none.
  void Destroy();
  // Makes `content` the child that fills the client area, and gives it the keyboard focus.
  void AttachContent(HWND content);
  // With true, destroying the window ends the thread's message loop.
  void SetQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
  HWND GetHandle() const { return window_; }
  RECT GetClientArea() const;

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  virtual bool OnCreated() { return true; }
  virtual void OnDestroyed() {}

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  static void RegisterWindowClass();

  bool quitOnClose_ = false;
  HWND window_ = nullptr;
  HWND content_ = nullptr;
};

}  // namespace cvrunner::win32
