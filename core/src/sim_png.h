// Writes RGBA pixels as a PNG file (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvcore {
// The empty text on success, else what went wrong.
std::string writePng(const std::string &path, const std::vector<uint8_t> &rgba, int width, int height);
}  // namespace cvcore
