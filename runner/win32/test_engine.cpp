/*
 * Stands in for a UI engine: it answers the runner's calls with plain Win32 windows, counters and
 * one-line records. A host writes its "created" record, then makes a hidden parking window and a
 * child view inside it. The view's window procedure counts size changes in data attached to the
 * window, and nudges() reads them back from there. Hand-overs are taken once the deep-link plug-in
 * is registered. The next-frame callback must be set before the frame it waits for is reported.
 */
#include "test_engine.h"

#include <cstdio>
#include <cstdlib>

#include "copy_data_hand_over.h"

namespace cvrunner::win32 {

namespace {

constexpr const wchar_t *kViewClass = L"CorvaneTestEngineView";
constexpr const wchar_t *kParkingClass = L"CorvaneTestEngineParking";

// The view's own numbers, kept with its window.
struct ViewCounters {
  // -1 stands for no size seen yet, so that a first size is not counted as a nudge.
  int lastWidth = -1;
  int nudges = 0;
};

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SIZE) {
    // Messages sent while CreateWindowExW still runs arrive before the counters are attached, so
    // null is normal here.
    if (auto *c = reinterpret_cast<ViewCounters *>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      const int width = LOWORD(lparam);
      // A nudge is growth by exactly one pixel: from 800, a size of 801 counts, and the step back
      // to 800 does not.
      if (c->lastWidth >= 0 && width == c->lastWidth + 1) ++c->nudges;
      c->lastWidth = width;
    }
    return 0;
  }
  if (message == WM_NCDESTROY) {
    // The window owns its counters. Freeing them at its last message works whether the host or a
    // parent window destroys it.
    delete reinterpret_cast<ViewCounters *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void registerClasses() {
  // Hosts are made repeatedly in one process, but a class name can be registered just once.
  static bool done = false;
  if (done) return;
  WNDCLASSW view{};
  view.lpfnWndProc = viewProc;
  view.hInstance = GetModuleHandleW(nullptr);
  view.lpszClassName = kViewClass;
  RegisterClassW(&view);
  WNDCLASSW parking{};
  parking.lpfnWndProc = DefWindowProcW;
  parking.hInstance = GetModuleHandleW(nullptr);
  parking.lpszClassName = kParkingClass;
  RegisterClassW(&parking);
  done = true;
}

void appendJsonText(std::string &out, const std::string &text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", unsigned(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string narrow(const std::wstring &text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

}  // namespace

std::string jsonList(const std::vector<std::string> &items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    appendJsonText(out, items[i]);
  }
  return out + "]";
}

TestEngineHost::TestEngineHost(int width, int height, const EngineProject &project, bool withView)
    : project_(project) {
  registerClasses();
  const char *firstFrame = std::getenv("CORVANE_TEST_ENGINE_FIRST_FRAME");
  firstFrameAtRedraw_ = firstFrame && std::string(firstFrame) == "1";
  record("created " + std::to_string(width) + "x" + std::to_string(height) + " " + narrow(project.assetsPath) + " " +
         jsonList(project.entrypointArguments));
  // Without a view the record is still written, but viewWindow() stays null.
  if (!withView) return;
  parking_ = CreateWindowExW(0, kParkingClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr),
                             nullptr);
  view_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parking_, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  // Starting from the creation width lets the very first one-pixel growth count.
  if (view_) SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ViewCounters{width, 0}));
}

TestEngineHost::~TestEngineHost() {
  // The view may already be gone with a window it was moved into, hence the IsWindow tests.
  if (view_ && IsWindow(view_)) DestroyWindow(view_);
  if (parking_ && IsWindow(parking_)) DestroyWindow(parking_);
  record("released");
}

void TestEngineHost::record(const std::string &line) {
  const char *path = std::getenv("CORVANE_TEST_ENGINE_LOG");
  if (!path || !*path) return;
  // Opening and closing the file for each record lets another process read the lines while this
  // one runs. Binary mode keeps "\n" as a single byte.
  if (FILE *f = std::fopen(path, "ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

std::optional<LRESULT> TestEngineHost::handleTopLevelMessage(HWND, UINT message, WPARAM, LPARAM lparam) {
  // The deep-link plug-in takes the arguments later launches hand over.
  if (deepLinks_ && message == WM_COPYDATA) {
    if (auto args = receiveHandOver(lparam)) {
      record("handover " + jsonList(*args));
      handOvers_.push_back(std::move(*args));
      return TRUE;
    }
  }
  return std::nullopt;
}

void TestEngineHost::forceRedraw() {
  ++redraws_;
  record("redraw");
  if (firstFrameAtRedraw_) reportFirstFrame();
}

void TestEngineHost::reloadSystemFonts() {
  ++fontReloads_;
  record("fonts");
}

bool TestEngineHost::registerPlugin(std::string_view name) {
  plugins_.emplace_back(name);
  if (name == "cv_deep_links") deepLinks_ = true;
  record("plugin " + std::string(name));
  return true;
}

void TestEngineHost::openMethodChannel(std::string_view channel, HostMethodHandler handler) {
  channels_.emplace_back(channel);
  channelHandlers_.emplace_back(std::string(channel), std::move(handler));
  record("channel " + std::string(channel));
}

void TestEngineHost::reportFirstFrame() {
  if (!nextFrame_) return;
  // The callback is moved out and the member cleared before the call, so it runs once and may
  // itself set a new one.
  auto callback = std::move(nextFrame_);
  nextFrame_ = nullptr;
  record("first frame");
  callback();
}

// An outer nullopt means that no such channel is open. An empty reply inside a filled optional
// means that the handler did not implement the method.
std::optional<HostMethodReply> TestEngineHost::callChannel(const std::string &channel, const std::string &method,
                                                           const logic::HostValue &arguments) {
  for (auto &[name, handler] : channelHandlers_) {
    if (name != channel) continue;
    const HostMethodReply reply = handler(method, arguments);
    record("call " + channel + " " + method + (reply ? "" : " not implemented"));
    return reply;
  }
  return std::nullopt;
}

std::unique_ptr<TestEngineHost> TestEngineHost::createSubWindow() {
  auto sub = std::make_unique<TestEngineHost>(100, 100, project_, true);
  // The callback sees the sub-window's host before the caller receives ownership of it.
  if (subWindowCreated_) subWindowCreated_(*sub);
  return sub;
}

int TestEngineHost::nudges() const {
  const auto *c = view_ ? reinterpret_cast<const ViewCounters *>(GetWindowLongPtrW(view_, GWLP_USERDATA)) : nullptr;
  return c ? c->nudges : 0;
}

std::unique_ptr<EngineHost> TestEngineLibrary::createViewController(int width, int height,
                                                                   const EngineProject &project) {
  auto controller = std::make_unique<TestEngineHost>(width, height, project, withView);
  // Not an owning pointer: it is valid only while the returned controller lives.
  last = controller.get();
  return controller;
}

void TestEngineLibrary::resyncOutputStreams() {}

}  // namespace cvrunner::win32
