// The runner's top-level window and engine host on the real Win32 API (run under wine).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "copy_data_hand_over.h"
#include "engine_host_window.h"
#include "logic/hand_over.h"
#include "logic/launch_rules.h"
#include "test_engine.h"
#include "win32_test_support.h"
#include "win32_window.h"

using namespace cvrunner::win32;
using cvwin32test::pumpMessages;
namespace logic = cvrunner::logic;

namespace {

// False when the class is not registered for this module, which is how the tests see it come and
// go. The structure is zeroed and its size set before the call.
bool classInfo(WNDCLASSEXW &wc) {
  wc = {};
  wc.cbSize = sizeof(wc);
  return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &wc) != 0;
}

RECT windowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// A window's frame in its parent's client coordinates.
RECT frameInParent(HWND child) {
  RECT r = windowRect(child);
  // The RECT is passed as two points, left-top and right-bottom, hence the 2. A child that fills
  // its parent's client area comes out as 0,0-width,height and can be compared with GetClientArea
  // directly.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT *>(&r), 2);
  return r;
}

bool sameRect(const RECT &a, const RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string describe(const RECT &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

// The icon file the window class would take, beside this test program.
std::wstring iconFile() {
  // loadWindowIcon derives its path with the same iconPathFor, so the test and the window look in
  // one place.
  const std::wstring module = cvwin32test::programFolder() + L"test_runner_win32.exe";
  const auto path = logic::iconPathFor(std::u16string(module.begin(), module.end()));
  return std::wstring(path->begin(), path->end());
}

}  // namespace

TEST(Win32WindowTest, TheClassTakesIcon101WithoutAnIconFileAndGoesWithTheLastWindow) {
  // A file left behind by an earlier run would be taken before the resource and spoil the first
  // half of the test.
  ASSERT_FALSE(cvwin32test::fileExists(iconFile()));
  // LoadIconW returns a shared handle, so loading the same resource again gives the same value and
  // the class's icon can be compared with it.
  HICON resourceIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource));
  ASSERT_NE(resourceIcon, nullptr) << "the test program carries the runner's resources";
  {
    Win32Window first;
    Win32Window second;
    ASSERT_TRUE(first.Create(L"first", {10, 10}, {300, 200}, true));
    ASSERT_TRUE(second.Create(L"second", {20, 20}, {300, 200}, true));
    WNDCLASSEXW wc;
    ASSERT_TRUE(classInfo(wc));
    EXPECT_EQ(wc.hIcon, resourceIcon);
    EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.hbrBackground, nullptr);
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    // Created hidden, with the title given.
    EXPECT_FALSE(IsWindowVisible(first.GetHandle()));
    wchar_t title[32] = {};
    GetWindowTextW(first.GetHandle(), title, 32);
    EXPECT_EQ(std::wstring(title), L"first");

    first.Destroy();
    EXPECT_EQ(first.GetHandle(), nullptr);
    EXPECT_TRUE(classInfo(wc)) << "another window still lives";
  }
  // Here second was destroyed first and took the count from 2 to 1; first, which had no window any
  // more, then took it to 0 and unregistered the class.
  WNDCLASSEXW wc;
  EXPECT_FALSE(classInfo(wc)) << "the last window unregisters the class";

  // With an icon file in the asset folder, a newly registered class takes that one instead.
  const std::wstring folder = cvwin32test::programFolder() + L"data\\engine_assets\\assets\\";
  // CreateDirectoryW makes one level at a time, so the parents come first. The results are not
  // checked, as a folder may exist already; a real failure shows in the copy below.
  CreateDirectoryW((cvwin32test::programFolder() + L"data").c_str(), nullptr);
  CreateDirectoryW((cvwin32test::programFolder() + L"data\\engine_assets").c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW((cvwin32test::programFolder() + L"test_icon.ico").c_str(), iconFile().c_str(), FALSE));
  {
    Win32Window w;
    ASSERT_TRUE(w.Create(L"with file", {10, 10}, {300, 200}, true));
    ASSERT_TRUE(classInfo(wc));
    EXPECT_NE(wc.hIcon, nullptr);
    // Only a handle other than the resource's shows that the file was read; a non-null one alone
    // would also fit the fallback.
    EXPECT_NE(wc.hIcon, resourceIcon);
  }
  cvwin32test::removeFolder(cvwin32test::programFolder() + L"data");
}

TEST(Win32WindowTest, TheContentFillsTheClientAreaAndFollowsResizesAndDpiChanges) {
  Win32Window w;
  ASSERT_TRUE(w.Create(L"content", {30, 40}, {400, 300}, true));
  // At 96 DPI the logical size is the physical one.
  const RECT outer = windowRect(w.GetHandle());
  EXPECT_EQ(outer.right - outer.left, 400) << describe(outer);
  EXPECT_EQ(outer.bottom - outer.top, 300) << describe(outer);

  // Made 10 by 10 on purpose, so that a match with the client area can only come from
  // AttachContent.
  HWND content = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, w.GetHandle(), nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(content, nullptr);
  w.AttachContent(content);
  EXPECT_EQ(GetParent(content), w.GetHandle());
  EXPECT_TRUE(sameRect(frameInParent(content), w.GetClientArea())) << describe(frameInParent(content));

  SetWindowPos(w.GetHandle(), nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT client = w.GetClientArea();
  // The client is 640 less the borders; being wider than the old 400 proves that the resize took
  // place before the content is compared with it.
  EXPECT_GT(client.right, 400);
  EXPECT_TRUE(sameRect(frameInParent(content), client)) << describe(frameInParent(content)) << " vs " << describe(client);

  // Moved to a monitor of another DPI: the window takes the rectangle the system suggests.
  RECT suggested{50, 60, 50 + 700, 60 + 520};
  // 144 is 1.5 times 96 DPI, but the handler reads only the rectangle: the window must end at
  // 50,60-750,580, not at a size it scaled itself.
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
  EXPECT_TRUE(sameRect(windowRect(w.GetHandle()), suggested)) << describe(windowRect(w.GetHandle()));
  EXPECT_TRUE(sameRect(frameInParent(content), w.GetClientArea()));
}

TEST(Win32WindowTest, DestroyingTheWindowEndsTheLoopOnlyWithQuitOnClose) {
  for (const bool quit : {false, true}) {
    Win32Window w;
    ASSERT_TRUE(w.Create(L"quit", {10, 10}, {200, 100}, true));
    w.SetQuitOnClose(quit);
    DestroyWindow(w.GetHandle());  // as when the user or the application closes it
    EXPECT_EQ(w.GetHandle(), nullptr);
    MSG message;
    // PM_REMOVE takes the WM_QUIT out of the queue, where it would otherwise end a message loop of
    // a later test.
    EXPECT_EQ(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0, quit);
  }
}

TEST(Win32WindowTest, TheForegroundRequestIsTakenOutOfTheEnvironmentOnlyForOne) {
  // Only the exact value 1 is a request: 2 must leave the variable alone, and 1 must be gone once
  // Create returns, since WM_NCCREATE takes it.
  for (const char *value : {"2", "1"}) {
    _putenv((std::string("SET_FOREGROUND_WINDOW=") + value).c_str());
    Win32Window w;
    ASSERT_TRUE(w.Create(L"foreground", {10, 10}, {200, 100}, true));
    const char *left = std::getenv("SET_FOREGROUND_WINDOW");
    char system[8] = {};
    // The C runtime keeps its own copy of the environment beside the system's, and child processes
    // inherit the latter, so both are read.
    const DWORD inSystem = GetEnvironmentVariableA("SET_FOREGROUND_WINDOW", system, 8);
    if (std::string(value) == "1") {
      EXPECT_EQ(left, nullptr);
      EXPECT_EQ(inSystem, 0u) << "a child process would inherit " << system;
    } else {
      ASSERT_NE(left, nullptr);
      EXPECT_STREQ(left, value);
      EXPECT_STREQ(system, value);
    }
  }
  _putenv("SET_FOREGROUND_WINDOW=");
}

// ---- The engine host ----

namespace {

// Gives each test a hidden window with a fresh test engine. view is a plain pointer to the host
// that engine made during Create, not owned here, so a test must not use it once the window has
// let the engine go.
class EngineHostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<EngineHostWindow>(engine, EngineProject{L"data\\engine_assets", L"i", L"a", "", {"--x"}});
    ASSERT_TRUE(window->Create(L"engine", {10, 10}, {500, 400}, true));
    view = engine.last;
    ASSERT_NE(view, nullptr);
    // The tests drive the watchdog by hand: no real tick may come in between.
    KillTimer(window->GetHandle(), logic::FirstFrameWatchdog::kTimerId);
  }
  // Sent straight to the window, so the tick is handled before this returns and needs no running
  // timer.
  void tick() { SendMessageW(window->GetHandle(), WM_TIMER, logic::FirstFrameWatchdog::kTimerId, 0); }
  // Whether the watchdog timer was running (it is stopped by asking).
  bool timerWasRunning() { return KillTimer(window->GetHandle(), logic::FirstFrameWatchdog::kTimerId) != 0; }

  // Declared before window, so it is destroyed after it and outlives the host window built on it.
  TestEngineLibrary engine;
  std::unique_ptr<EngineHostWindow> window;
  TestEngineHost *view = nullptr;
};

}  // namespace

TEST_F(EngineHostWindowTest, TheEngineGetsItsPluginsChannelAndTheWholeClientArea) {
  const std::vector<std::string> expected(kEnginePlugins.begin(), kEnginePlugins.end());
  EXPECT_EQ(view->plugins(), expected);
  EXPECT_EQ(view->channels(), std::vector<std::string>{"org.corvane.corvane/host"});
  EXPECT_EQ(view->project().entrypointArguments, std::vector<std::string>{"--x"});
  EXPECT_EQ(GetParent(view->viewWindow()), window->GetHandle());
  EXPECT_TRUE(sameRect(frameInParent(view->viewWindow()), window->GetClientArea()));

  // Every sub-window engine gets the two texture plug-ins, and nothing else.
  const auto sub = view->createSubWindow();
  EXPECT_EQ(sub->plugins(), (std::vector<std::string>{"cv_rgba_texture", "cv_gpu_texture"}));
  EXPECT_TRUE(sub->channels().empty());

  SendMessageW(window->GetHandle(), WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(view->fontReloads(), 1);

  // Destroying the window releases the engine.
  DestroyWindow(window->GetHandle());
  // The EngineHostWindow object outlives its HWND and can still be asked; view is left alone from
  // here on.
  EXPECT_EQ(window->viewController(), nullptr);
}

TEST(EngineHostWindowCreateTest, AnEngineWithoutAViewFailsTheCreation) {
  TestEngineLibrary engine;
  engine.withView = false;
  EngineHostWindow window(engine, EngineProject{});
  EXPECT_FALSE(window.Create(L"no view", {10, 10}, {300, 200}, true));
}

TEST_F(EngineHostWindowTest, TheWatchdogRedrawsNudgesAndGivesUpAtTick26) {
  const auto afterTicks = [&](int n) {
    for (int i = 0; i < n; ++i) tick();
  };
  // Ticks 1 and 2 redraw, ticks 3 to 25 nudge, which makes 23, and tick 26 gives up: 2 + 23 + 1 =
  // 26.
  afterTicks(2);
  EXPECT_EQ(view->redraws(), 2);
  EXPECT_EQ(view->nudges(), 0);
  afterTicks(23);
  EXPECT_EQ(view->redraws(), 2);
  EXPECT_EQ(view->nudges(), 23);
  // SetUp killed the timer; without a running one the check below would report it stopped whatever
  // tick 26 did.
  SetTimer(window->GetHandle(), logic::FirstFrameWatchdog::kTimerId, 200, nullptr);
  afterTicks(1);  // tick 26: given up
  EXPECT_FALSE(timerWasRunning());
  afterTicks(3);
  EXPECT_EQ(view->nudges(), 23);
  // The nudges leave the view as it was.
  EXPECT_TRUE(sameRect(frameInParent(view->viewWindow()), window->GetClientArea()));

  // Showing the window before a first frame starts again from tick 0.
  ShowWindow(window->GetHandle(), SW_SHOWNA);
  EXPECT_TRUE(timerWasRunning());
  EXPECT_EQ(window->watchdog().ticks(), 0u);
  afterTicks(1);
  EXPECT_EQ(view->redraws(), 3);

  // A first frame: one more nudge, then the timer stops.
  SetTimer(window->GetHandle(), logic::FirstFrameWatchdog::kTimerId, 200, nullptr);
  view->reportFirstFrame();
  afterTicks(1);
  EXPECT_EQ(view->nudges(), 24);
  EXPECT_FALSE(timerWasRunning());
  // Hidden first, because showing a window that is already visible sends no WM_SHOWWINDOW.
  ShowWindow(window->GetHandle(), SW_HIDE);
  ShowWindow(window->GetHandle(), SW_SHOWNA);
  EXPECT_FALSE(timerWasRunning()) << "after the first frame showing starts nothing";
}

TEST_F(EngineHostWindowTest, TheWatchdogRunsOnItsTimerUntilTheFirstFrame) {
  SetTimer(window->GetHandle(), logic::FirstFrameWatchdog::kTimerId, logic::FirstFrameWatchdog::kPeriodMs, nullptr);
  ASSERT_TRUE(cvwin32test::waitUntil([&] { return view->nudges() >= 1; }, 5000));
  EXPECT_EQ(view->redraws(), 2);
  view->reportFirstFrame();
  const int nudges = view->nudges();
  ASSERT_TRUE(cvwin32test::waitUntil([&] { return view->nudges() > nudges; }, 5000));
  pumpMessages(700);  // three more periods: nothing more happens
  EXPECT_EQ(view->nudges(), nudges + 1);
  EXPECT_EQ(view->redraws(), 2);
}

TEST_F(EngineHostWindowTest, BumpMouseMovesTheSystemCursor) {
  using logic::HostList;
  using logic::HostMap;
  ASSERT_TRUE(SetCursorPos(200, 200));
  struct Case {
    const char *name;
    logic::HostValue arguments;
    POINT expected;
  };
  // The moves add up, each case starting where the last one ended: 200 + 5 and 200 - 3 give
  // 205,197, then the list's one number is dx and gives 210,197. A missing value or one of another
  // type counts as 0, so the last two cases stay there.
  const std::vector<Case> cases = {
      {"map", HostMap{{"dx", 5}, {"dy", -3}}, {205, 197}},
      {"list of one", HostList{5}, {210, 197}},
      {"empty map", HostMap{}, {210, 197}},
      {"64-bit and text", HostMap{{"dx", int64_t{9}}, {"dy", "9"}}, {210, 197}},
  };
  for (const auto &c : cases) {
    const auto reply = view->callChannel(logic::kHostChannel, "bumpMouse", c.arguments);
    // The outer optional holds for an unknown method too, as seen below; the inner one is filled
    // only when the method is implemented.
    ASSERT_TRUE(reply.has_value() && reply->has_value()) << c.name;
    EXPECT_TRUE(std::get<bool>((*reply)->value)) << c.name;
    POINT now{};
    GetCursorPos(&now);
    EXPECT_EQ(now.x, c.expected.x) << c.name;
    EXPECT_EQ(now.y, c.expected.y) << c.name;
  }
  // Any other method is not implemented and changes nothing.
  const auto other = view->callChannel(logic::kHostChannel, "setCursor", HostMap{{"dx", 5}});
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
  POINT now{};
  GetCursorPos(&now);
  EXPECT_EQ(now.x, 210);
}

TEST_F(EngineHostWindowTest, TheDeepLinkPluginTakesOnlyWellFormedHandOvers) {
  const std::vector<std::string> args = {"--connect", "123", "--password", "p w", ""};
  EXPECT_TRUE(sendHandOver(window->GetHandle(), args));
  ASSERT_EQ(view->handOvers().size(), 1u);
  EXPECT_EQ(view->handOvers()[0], args);

  const auto payload = *logic::encodeHandOver({"--connect", "9"});
  // Sends a raw WM_COPYDATA past sendHandOver, so that the receiving side is tested with messages
  // the sender would not make.
  auto send = [&](ULONG_PTR tag, const void *data, DWORD size) {
    COPYDATASTRUCT cds{tag, size, const_cast<void *>(data)};
    return SendMessageW(window->GetHandle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  };
  std::vector<uint8_t> bad = payload;
  bad[0] = 9;  // more arguments than the payload holds
  std::vector<uint8_t> oversize(logic::kMaxHandOverBytes + 1, 0);
  EXPECT_EQ(send(logic::kHandOverTag + 1, payload.data(), DWORD(payload.size())), 0) << "another tag";
  EXPECT_EQ(send(logic::kHandOverTag, bad.data(), DWORD(bad.size())), 0) << "malformed";
  EXPECT_EQ(send(logic::kHandOverTag, oversize.data(), DWORD(oversize.size())), 0) << "oversize";
  EXPECT_EQ(send(logic::kHandOverTag, nullptr, 0), 0) << "empty";
  EXPECT_EQ(view->handOvers().size(), 1u);
  // The text alone fills the limit, so the argument count stored with it puts the message over.
  EXPECT_FALSE(sendHandOver(window->GetHandle(), {std::string(logic::kMaxHandOverBytes, 'a')})) << "too long to send";
}
