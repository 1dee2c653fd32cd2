/*
 * Encodes an RGBA pixel buffer as an 8-bit PNG file through libpng and returns an error text, or
 * an empty one on success.
 */
#include "sim_png.h"

#include <cstdio>
#include <png.h>

namespace cvcore {

std::string writePng(const std::string &path, const std::vector<uint8_t> &rgba, int width, int height) {
  // Rows are read without further checks, so the buffer must hold four bytes per pixel: 2 by 2
  // needs 16. The cast comes first so that the product is computed in size_t.
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) return "Invalid picture";
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) return "Failed to open the file for writing";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return "Failed to encode the picture";
  }
  // libpng reports errors by jumping back here, so this must precede the writing calls. The
  // half-written file is then removed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(path.c_str());
    return "Failed to encode the picture";
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only now, so a full disk can first show here.
  if (std::fclose(file) != 0) return "Failed to write the file";
  return {};
}

}  // namespace cvcore
