#include "rgba_convert.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The hot loop is worth full optimisation whatever the build type.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

static_assert(std::endian::native == std::endian::little, "frame conversion assumes little endian");

namespace {

#if defined(__GNUC__) || defined(__clang__)
// Four pixels per step: one 128-bit register on every target we build for.
typedef uint32_t Pixels4 __attribute__((vector_size(16)));

inline void convertRow(const uint8_t *src, uint8_t *dst, int width) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    Pixels4 a, b;
    std::memcpy(&a, src + i * 4, 16);
    std::memcpy(&b, src + i * 4 + 16, 16);
    // Little-endian RGBA read as a word is 0xAABBGGRR; the painter wants 0xFFRRGGBB.
    a = (a & 0x0000FF00u) | ((a & 0x000000FFu) << 16) | ((a >> 16) & 0x000000FFu) | 0xFF000000u;
    b = (b & 0x0000FF00u) | ((b & 0x000000FFu) << 16) | ((b >> 16) & 0x000000FFu) | 0xFF000000u;
    std::memcpy(dst + i * 4, &a, 16);
    std::memcpy(dst + i * 4 + 16, &b, 16);
  }
  for (; i < width; ++i) {
    uint32_t w;
    std::memcpy(&w, src + i * 4, 4);
    w = (w & 0x0000FF00u) | ((w & 0x000000FFu) << 16) | ((w >> 16) & 0x000000FFu) | 0xFF000000u;
    std::memcpy(dst + i * 4, &w, 4);
  }
}
#else
inline void convertRow(const uint8_t *src, uint8_t *dst, int width) {
  for (int i = 0; i < width; ++i) {
    uint32_t w;
    std::memcpy(&w, src + i * 4, 4);
    w = (w & 0x0000FF00u) | ((w & 0x000000FFu) << 16) | ((w >> 16) & 0x000000FFu) | 0xFF000000u;
    std::memcpy(dst + i * 4, &w, 4);
  }
}
#endif

}  // namespace

namespace cv {

void convertRgbaToRgb32(const uint8_t *src, qsizetype srcStride, uint8_t *dst, qsizetype dstStride,
                        int width, int height) {
  if (srcStride == dstStride && srcStride == qsizetype(width) * 4) {
    // Contiguous rows: one long run lets the loop stream without per-row overhead.
    const qsizetype total = qsizetype(width) * height;
    constexpr qsizetype kChunk = 1 << 20;  // pixels per call, keeps the int width in range
    for (qsizetype done = 0; done < total; done += kChunk) {
      const int n = int(std::min(kChunk, total - done));
      convertRow(src + done * 4, dst + done * 4, n);
    }
    return;
  }
  for (int y = 0; y < height; ++y) convertRow(src + y * srcStride, dst + y * dstStride, width);
}

}  // namespace cv
