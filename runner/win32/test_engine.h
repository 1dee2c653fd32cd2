// The engine the test build links in place of the real UI engine: its view is a plain child window
// that counts redraws and nudges, it reports a first frame when asked (or at its first redraw when
// CORVANE_TEST_ENGINE_FIRST_FRAME is "1"), and it records what the runner asked of it, including
// the arguments later launches handed over, in memory and, when CORVANE_TEST_ENGINE_LOG names a
// file, as lines appended there. Only for tests: the record holds the handed-over arguments.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_host.h"

namespace cvrunner::win32 {

class TestEngineHost : public EngineHost {
 public:
  TestEngineHost(int width, int height, const EngineProject &project, bool withView);
  ~TestEngineHost() override;

  bool hasEngine() const override { return true; }
  HWND viewWindow() const override { return view_; }
  std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  void forceRedraw() override;
  void reloadSystemFonts() override;
  void setNextFrameCallback(std::function<void()> callback) override { nextFrame_ = std::move(callback); }
  bool registerPlugin(std::string_view name) override;
  void openMethodChannel(std::string_view channel, HostMethodHandler handler) override;
  void setSubWindowCreatedCallback(std::function<void(EngineHost &)> callback) override {
    subWindowCreated_ = std::move(callback);
  }

  // ---- What tests ask of it ----
  // The engine drew a frame: the next-frame callback runs (once).
  void reportFirstFrame();
  // A call on the channel as the application would make it; nothing when no such channel is open.
  std::optional<HostMethodReply> callChannel(const std::string &channel, const std::string &method,
                                             const logic::HostValue &arguments);
  // The multi-window plug-in creates a sub-window engine; returns it.
  std::unique_ptr<TestEngineHost> createSubWindow();

  int redraws() const { return redraws_; }
  int nudges() const;
  int fontReloads() const { return fontReloads_; }
  const std::vector<std::string> &plugins() const { return plugins_; }
  const std::vector<std::string> &channels() const { return channels_; }
  const std::vector<std::vector<std::string>> &handOvers() const { return handOvers_; }
  const EngineProject &project() const { return project_; }

 private:
  void record(const std::string &line);

  EngineProject project_;
  HWND parking_ = nullptr;  // the view's parent until the runner attaches it
  HWND view_ = nullptr;
  std::function<void()> nextFrame_;
  std::function<void(EngineHost &)> subWindowCreated_;
  std::vector<std::pair<std::string, HostMethodHandler>> channelHandlers_;
  std::vector<std::string> plugins_;
  std::vector<std::string> channels_;
  std::vector<std::vector<std::string>> handOvers_;
  int redraws_ = 0;
  int fontReloads_ = 0;
  bool deepLinks_ = false;
  bool firstFrameAtRedraw_ = false;
};

class TestEngineLibrary : public EngineLibrary {
 public:
  std::unique_ptr<EngineHost> createViewController(int width, int height, const EngineProject &project) override;
  void resyncOutputStreams() override;

  // With false, controllers come without a view (the runner must refuse them).
  bool withView = true;
  // The controller made last (owned by the window that asked for it).
  TestEngineHost *last = nullptr;
};

// A JSON text of a list of texts, for the record.
std::string jsonList(const std::vector<std::string> &items);

}  // namespace cvrunner::win32
