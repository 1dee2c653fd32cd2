// A window over the real stand-in core for the shell tests: its context, its bridge and a shown
// top-level widget that hosts overlays.
#pragma once

#include <QApplication>
#include <QWidget>
#include <memory>

#include "core_fixture.h"
#include "models/native_model.h"
#include "window_context.h"

namespace cvtest {

class ShellTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    ctx.attach(window.get());
    window->show();
    // Focus moves only inside the active window.
    QApplication::setActiveWindow(window.get());
  }
  void TearDown() override {
    window.reset();
    CoreTest::TearDown();
  }

  cv::WindowContext ctx;
  std::unique_ptr<QWidget> window;
};

}  // namespace cvtest
