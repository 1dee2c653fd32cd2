// The holder of an overlay host's place: its own host when mounted, else the window's, else none.
#include <QWidget>
#include <gtest/gtest.h>

#include "overlay_key_state.h"
#include "window_context.h"

TEST(OverlayKeyState, FallsBackToTheWindowsHostThenToNone) {
  cv::WindowContext ctx(7);
  cv::OverlayKeyState state(ctx);
  EXPECT_EQ(state.state(), nullptr);  // no window, no key

  QWidget window;
  ctx.attach(&window);
  auto *page = new QWidget(&window);
  state.setKey(page);
  EXPECT_EQ(state.state(), nullptr);  // neither has a host yet
  cv::OverlayHost *windowHost = cv::OverlayHost::of(&window);
  EXPECT_EQ(state.state(), windowHost);
  cv::OverlayHost *pageHost = cv::OverlayHost::of(page);
  EXPECT_EQ(state.state(), pageHost);
  delete page;  // the key goes: the window's host again
  EXPECT_EQ(state.state(), windowHost);
}
