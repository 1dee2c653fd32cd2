#include "runner_startup.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "core_library.h"
#include "debug_console.h"
#include "engine_host_window.h"
#include "logic/handshake.h"
#include "logic/launch_rules.h"
#include "logic/placement.h"

namespace cvrunner::win32 {

namespace {

void writeFailure(const std::string &line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The process's own arguments (the program path excluded), each converted to UTF-8.
std::vector<std::string> processArguments(const wchar_t *commandLine) {
  int count = 0;
  wchar_t **split = CommandLineToArgvW(commandLine, &count);
  if (!split) return {};
  std::vector<std::u16string> args;
  for (int i = 1; i < count; ++i) {
    const std::wstring arg(split[i]);
    args.emplace_back(arg.begin(), arg.end());
  }
  LocalFree(split);
  return logic::argumentsFromUtf16(args);
}

// The work area of the monitor nearest to `r`, else of the primary monitor.
std::optional<logic::Rect> nearestWorkArea(const logic::Rect &r) {
  const RECT probe{r.left, r.top, r.right, r.bottom};
  HMONITOR monitor = MonitorFromRect(&probe, MONITOR_DEFAULTTONEAREST);
  if (!monitor) monitor = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return logic::Rect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

}  // namespace

EngineProject engineProject(std::vector<std::string> entrypointArguments) {
  EngineProject p;
  p.assetsPath = wide(logic::kEngineAssetFolder);
  p.icuDataPath = L"data\\icudtl.dat";
  p.aotLibraryPath = L"data\\app.so";
  p.entrypointArguments = std::move(entrypointArguments);
  return p;
}

int runRunner(const wchar_t *commandLine, EngineLibrary &engine, DeepLinkDispatch &deepLinks) {
  // 1-3: the core, from the program's folder only.
  HMODULE core = cv::win32::loadCoreLibrary();
  if (!core) {
    writeFailure("Failed to load libcorvane.dll.");
    return 1;
  }
  // 4-8: the arguments and the application name, settled with the core.
  logic::HandshakeResult handshake = logic::coreHandshake(
      [core](const char *name) { return cv::win32::coreExport(core, name); }, processArguments(commandLine));
  if (handshake.exitCode) {
    if (!handshake.failure.empty()) writeFailure(handshake.failure);
    return *handshake.exitCode;
  }
  const std::wstring appName = wide(handshake.appName);

  // 9: one main window per application name; "--install" and "--cm" always start anew.
  if (HWND running = FindWindowW(kWindowClassName, appName.c_str());
      running && !logic::bypassesSingleInstance(handshake.processArgs)) {
    if (handshake.processArgs.empty()) {
      ShowWindow(running, SW_SHOWNORMAL);
      SetForegroundWindow(running);
    } else {
      deepLinks.dispatch(running, handshake.processArgs);
    }
    return 1;
  }

  // 10-12: console, COM, the engine's project.
  cv::win32::attachOrCreateConsole([&engine] { engine.resyncOutputStreams(); });
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // 13-14: the window kind comes from the first process argument, before the core's are added.
  const logic::WindowKind kind = logic::windowKindOf(handshake.processArgs);
  std::vector<std::string> entryArgs = handshake.processArgs;
  entryArgs.insert(entryArgs.end(), handshake.coreArgs.begin(), handshake.coreArgs.end());

  // 15-18: the one top-level window of this process.
  auto window = std::make_unique<EngineHostWindow>(engine, engineProject(std::move(entryArgs)));
  const logic::Placement placement = logic::initialGeometry(&nearestWorkArea);
  const std::wstring title = wide(logic::windowTitle(handshake.appName, kind));
  if (!window->Create(title, {static_cast<unsigned int>(placement.x), static_cast<unsigned int>(placement.y)},
                      {placement.width, placement.height}, logic::showsInTaskbar(kind))) {
    window.reset();
    return 1;
  }

  // 19: until the window is destroyed.
  window->SetQuitOnClose(true);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  window.reset();
  return 0;
}

}  // namespace cvrunner::win32
