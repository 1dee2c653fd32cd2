// What the runner needs of the UI engine library, as interfaces: the runner hosts whatever engine
// the program is linked with (the test build links test_engine.*). Every call happens on the
// runner's main thread; the engine calls its callbacks and handlers on that thread too.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/host_value.h"

namespace cvrunner::win32 {

// The engine's project: its files, named relative to the runner's folder, and its entry point.
struct EngineProject {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring aotLibraryPath;
  std::string entrypoint;  // empty: the application's default entry routine
  std::vector<std::string> entrypointArguments;
};

// A host method call's reply; nothing means "not implemented".
using HostMethodReply = std::optional<logic::HostValue>;
using HostMethodHandler = std::function<HostMethodReply(const std::string &method, const logic::HostValue &arguments)>;

// One engine with its view (the engine's view controller), owned by the window that hosts it;
// releasing it shuts the engine down.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  virtual bool hasEngine() const = 0;
  // The view's window; nullptr when there is no view.
  virtual HWND viewWindow() const = 0;
  // Lets the engine and its plug-ins answer a message of the top-level window first.
  virtual std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual void forceRedraw() = 0;
  virtual void reloadSystemFonts() = 0;
  // Called once the engine has drawn its next frame.
  virtual void setNextFrameCallback(std::function<void()> callback) = 0;
  // Registers the native plug-in of that name with this engine; false when the engine has none.
  virtual bool registerPlugin(std::string_view name) = 0;
  // Opens a method channel on the engine's messenger; the handler answers its calls.
  virtual void openMethodChannel(std::string_view channel, HostMethodHandler handler) = 0;
  // The multi-window plug-in's callback for every sub-window it creates in this process.
  virtual void setSubWindowCreatedCallback(std::function<void(EngineHost &)> callback) = 0;
};

class EngineLibrary {
 public:
  virtual ~EngineLibrary() = default;
  // A view controller of that size in physical pixels; it may lack an engine or a view.
  virtual std::unique_ptr<EngineHost> createViewController(int width, int height, const EngineProject &project) = 0;
  // The standard streams were reopened on a new console: the engine follows them.
  virtual void resyncOutputStreams() = 0;
};

}  // namespace cvrunner::win32
