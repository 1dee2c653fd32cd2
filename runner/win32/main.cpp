// Taveron for Windows: the runner's start-up (runner_startup.h) with the engine it is linked with
// and the WM_COPYDATA hand-over to a running main window.
#include <windows.h>

#include "deep_link_dispatch.h"
#include "runner_startup.h"
#include "test_engine.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  cvrunner::win32::TestEngineLibrary engine;
  cvrunner::win32::CopyDataDeepLinkDispatch deepLinks;
  return cvrunner::win32::runRunner(GetCommandLineW(), engine, deepLinks);
}
