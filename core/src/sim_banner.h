// The simulated peer's status banner: one line of text drawn into the top of its test pattern with
// a built-in 5 x 7 bitmap font, so that what the program asked of the peer can be seen on screen
// and in screenshots.
#pragma once

#include <cstdint>
#include <string>

#include "sim_session.h"

namespace cvcore {

// The strip the banner takes in a frame of that size: rows [top, top + height).
struct BannerStrip {
  int top = 0;
  int height = 0;
  int scale = 1;
};
BannerStrip bannerStrip(int width, int height);

// Draws `text` (upper-cased; a character without a glyph shows as a blank) on a dark strip across
// the whole width of an RGBA frame, clipped to the frame.
void drawBanner(FrameBytes &pixels, int width, int height, const std::string &text);

}  // namespace cvcore
