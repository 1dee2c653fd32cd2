#include "rgba_convert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The hot loop is worth full optimisation whatever the build type.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

static_assert(std::endian::native == std::endian::little, "frame conversion assumes little endian");

namespace {

// Little-endian RGBA read as a word is 0xAABBGGRR; the painter wants 0xFFRRGGBB. A macro, so that
// each vector width is expanded inside the function compiled for it.
#define CV_SWIZZLE(w) (((w) & 0x0000FF00u) | (((w) & 0x000000FFu) << 16) | (((w) >> 16) & 0x000000FFu) | 0xFF000000u)

inline void convertTail(const uint8_t *src, uint8_t *dst, int from, int width) {
  for (int i = from; i < width; ++i) {
    uint32_t w;
    std::memcpy(&w, src + i * 4, 4);
    w = CV_SWIZZLE(w);
    std::memcpy(dst + i * 4, &w, 4);
  }
}

using RowFn = void (*)(const uint8_t *src, uint8_t *dst, int width);

#if defined(__GNUC__) || defined(__clang__)
// Four pixels per 128-bit register, two registers per step.
typedef uint32_t Pixels4 __attribute__((vector_size(16)));

void convertRow128(const uint8_t *src, uint8_t *dst, int width) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    Pixels4 a, b;
    std::memcpy(&a, src + i * 4, 16);
    std::memcpy(&b, src + i * 4 + 16, 16);
    a = CV_SWIZZLE(a);
    b = CV_SWIZZLE(b);
    std::memcpy(dst + i * 4, &a, 16);
    std::memcpy(dst + i * 4 + 16, &b, 16);
  }
  convertTail(src, dst, i, width);
}

#if defined(__x86_64__) || defined(__i386__)
#define CV_HAVE_AVX2_PATH 1
// Eight pixels per 256-bit register where the processor has them; chosen once at run time.
typedef uint32_t Pixels8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void convertRow256(const uint8_t *src, uint8_t *dst, int width) {
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    Pixels8 a, b;
    std::memcpy(&a, src + i * 4, 32);
    std::memcpy(&b, src + i * 4 + 32, 32);
    a = CV_SWIZZLE(a);
    b = CV_SWIZZLE(b);
    std::memcpy(dst + i * 4, &a, 32);
    std::memcpy(dst + i * 4 + 32, &b, 32);
  }
  convertTail(src, dst, i, width);
}

// Sixteen pixels of `src` from pixel `at` swizzled into `a` and `b`, and their stores. Lambdas would
// not inherit the functions' instruction set, so the steps are macros.
#define CV_SWIZZLE_CONSTANTS                                                                                    \
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, \
                                         4, 7, 10, 9, 8, 11, 14, 13, 12, 15);                                   \
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u))
#define CV_PIXELS16(at)                                                                  \
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + (at) * 4));      \
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + (at) * 4 + 32)); \
  a = _mm256_or_si256(_mm256_shuffle_epi8(a, order), alpha);                             \
  b = _mm256_or_si256(_mm256_shuffle_epi8(b, order), alpha)
#define CV_STORE(op, to)                  \
  op(reinterpret_cast<__m256i *>(to), a); \
  op(reinterpret_cast<__m256i *>((to) + 32), b)

// Whole frames of several megabytes: streaming stores skip reading the destination into the cache
// first (a third of the memory traffic) and leave the cache to the frame being read and painted.
__attribute__((target("avx2"))) void convertRun256Streaming(const uint8_t *src, uint8_t *dst, qsizetype count) {
  qsizetype i = 0;
  while (i < count && (reinterpret_cast<uintptr_t>(dst + i * 4) & 31) != 0) {
    convertTail(src + i * 4, dst + i * 4, 0, 1);
    ++i;
  }
  CV_SWIZZLE_CONSTANTS;
  for (; i + 16 <= count; i += 16) {
    CV_PIXELS16(i);
    CV_STORE(_mm256_stream_si256, dst + i * 4);
  }
  _mm_sfence();
  for (; i < count; ++i) convertTail(src + i * 4, dst + i * 4, 0, 1);
}

// A plain copy with streaming stores, for the same reason as the conversion above. The caller
// fences once after the last run.
__attribute__((target("avx2"))) void copyRun256Streaming(const uint8_t *src, uint8_t *dst, qsizetype bytes) {
  qsizetype i = qsizetype((32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31);
  if (i > bytes) i = bytes;
  std::memcpy(dst, src, size_t(i));
  for (; i + 64 <= bytes; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i), a);
    _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i + 32), b);
  }
  std::memcpy(dst + i, src + i, size_t(bytes - i));
}

// The conversion written to two places from one read of the frame: the kept image and the paint
// target. With `stream`, the kept image takes streaming stores (it is not read again until a later
// paint) while the target takes ordinary ones: the window's buffer is read right after, by its
// flush, and stays in the cache from frame to frame (measured: streaming both is up to twice as
// slow for 1920×1080). With `streamShown` as well, for frames too large for that, the target
// streams too (its rows aligned like the kept image's). No fence: the caller fences once at the end.
__attribute__((target("avx2"))) void convertRunTwice256(const uint8_t *src, uint8_t *keep, uint8_t *shown,
                                                        qsizetype count, bool stream, bool streamShown) {
  qsizetype i = 0;
  if (stream) {
    while (i < count && (reinterpret_cast<uintptr_t>(keep + i * 4) & 31) != 0) {
      convertTail(src + i * 4, keep + i * 4, 0, 1);
      std::memcpy(shown + i * 4, keep + i * 4, 4);
      ++i;
    }
  }
  CV_SWIZZLE_CONSTANTS;
  if (!stream) {
    for (; i + 16 <= count; i += 16) {
      CV_PIXELS16(i);
      CV_STORE(_mm256_storeu_si256, keep + i * 4);
      CV_STORE(_mm256_storeu_si256, shown + i * 4);
    }
  } else if (streamShown) {
    for (; i + 16 <= count; i += 16) {
      CV_PIXELS16(i);
      CV_STORE(_mm256_stream_si256, keep + i * 4);
      CV_STORE(_mm256_stream_si256, shown + i * 4);
    }
  } else {
    for (; i + 16 <= count; i += 16) {
      CV_PIXELS16(i);
      CV_STORE(_mm256_stream_si256, keep + i * 4);
      CV_STORE(_mm256_storeu_si256, shown + i * 4);
    }
  }
  for (; i < count; ++i) {
    convertTail(src + i * 4, keep + i * 4, 0, 1);
    std::memcpy(shown + i * 4, keep + i * 4, 4);
  }
}

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

RowFn pickRow() {
#ifdef CV_HAVE_AVX2_PATH
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &convertRow256;
#endif
  return &convertRow128;
}
#else
void convertRowPlain(const uint8_t *src, uint8_t *dst, int width) { convertTail(src, dst, 0, width); }
RowFn pickRow() { return &convertRowPlain; }
#endif

// Whole frames this large bypass the cache on the way out (measured: pays off from about
// 1024×1024).
constexpr qsizetype kStreamingBytes = 4 << 20;

// A result read again right after it is written stays in the cache up to this size (a 2560×1600
// frame): the read then finds it there instead of in memory. Measured on the texture path, a
// conversion and the paint's blit of a 1920×1080 frame: 2.0× a memcpy of the frame kept in the
// cache, 2.4× streamed. A 3840×2160 frame, its source and the window's buffer together no longer
// fit: kept there it evicts itself and the other buffers, 2.5× against 2.3× streamed.
constexpr qsizetype kReadSoonCachedBytes = 16 << 20;

bool streams(qsizetype bytes, bool readSoon) {
  return bytes >= kStreamingBytes && !(readSoon && bytes <= kReadSoonCachedBytes);
}

// Streaming stores go only where every row starts on a 32-byte boundary. Otherwise each row would
// begin and end with ordinary stores into a line the streaming stores fill too, and a line written
// both ways is flushed piecemeal: measured, a 1920×1080 frame whose rows lie 16 bytes off a boundary
// took twice as long as an aligned one.
bool rowsAligned(const uint8_t *first, qsizetype stride, int height) {
  return (reinterpret_cast<uintptr_t>(first) & 31) == 0 && (height <= 1 || (stride & 31) == 0);
}

}  // namespace

namespace cv {

void convertRgbaToRgb32(const uint8_t *src, qsizetype srcStride, uint8_t *dst, qsizetype dstStride,
                        int width, int height, bool readSoon) {
  static const RowFn convertRow = pickRow();
  if (srcStride == dstStride && srcStride == qsizetype(width) * 4) {
#ifdef CV_HAVE_AVX2_PATH
    static const bool avx2 = hasAvx2();
    if (avx2 && streams(srcStride * height, readSoon)) {
      convertRun256Streaming(src, dst, qsizetype(width) * height);
      return;
    }
#endif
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

void copyPixels32(const uint8_t *src, qsizetype srcStride, uint8_t *dst, qsizetype dstStride, int width, int height,
                  bool readSoon) {
  if (width <= 0 || height <= 0) return;
  const qsizetype rowBytes = qsizetype(width) * 4;
  const bool contiguous = srcStride == rowBytes && dstStride == rowBytes;
#ifdef CV_HAVE_AVX2_PATH
  static const bool avx2 = hasAvx2();
  if (avx2 && streams(rowBytes * height, readSoon) && (contiguous || rowsAligned(dst, dstStride, height))) {
    if (contiguous) {
      copyRun256Streaming(src, dst, rowBytes * height);
    } else {
      for (int y = 0; y < height; ++y) copyRun256Streaming(src + y * srcStride, dst + y * dstStride, rowBytes);
    }
    _mm_sfence();
    return;
  }
#endif
  if (contiguous) {
    std::memcpy(dst, src, size_t(rowBytes * height));
    return;
  }
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, size_t(rowBytes));
}

void convertRgbaToRgb32Showing(const uint8_t *src, qsizetype srcStride, uint8_t *keep, qsizetype keepStride,
                               int width, int height, QRect part, uint8_t *shown, qsizetype shownStride) {
  part &= QRect(0, 0, width, height);
  if (part.isEmpty()) {
    convertRgbaToRgb32(src, srcStride, keep, keepStride, width, height);
    return;
  }
  const auto rows = [&](int from, int to) {
    if (to > from)
      convertRgbaToRgb32(src + from * srcStride, srcStride, keep + from * keepStride, keepStride, width, to - from);
  };
  rows(0, part.top());
  const auto at = [](auto *base, qsizetype stride, int x, int y) { return base + y * stride + qsizetype(x) * 4; };
  const int left = part.left();
  const int right = part.right() + 1;
#ifdef CV_HAVE_AVX2_PATH
  static const bool avx2 = hasAvx2();
  const bool stream = srcStride * height >= kStreamingBytes &&
                     rowsAligned(at(keep, keepStride, left, part.top()), keepStride, part.height());
  // A frame too large to stay in the cache with its source and the kept image (the rule of
  // streams()) is streamed into the target as well: kept there, the target's lines would only be
  // read in before each store and pushed out again by the rest of the pass. Measured on the bitmap
  // path at 3840×2160, eight processes each: 1.42× a memcpy of the frame (1.34–1.45) against 1.51×
  // (1.38–1.56). The target streams only where its rows are aligned like the kept image's.
  const bool streamShown =
      stream && streams(srcStride * height, true) && rowsAligned(shown, shownStride, part.height());
#endif
  for (int y = part.top(); y <= part.bottom(); ++y) {
    uint8_t *shownRow = shown + (y - part.top()) * shownStride;
    if (left > 0)
      convertRgbaToRgb32(at(src, srcStride, 0, y), srcStride, at(keep, keepStride, 0, y), keepStride, left, 1);
#ifdef CV_HAVE_AVX2_PATH
    if (avx2) {
      convertRunTwice256(at(src, srcStride, left, y), at(keep, keepStride, left, y), shownRow, part.width(), stream,
                         streamShown);
    } else
#endif
    {
      uint8_t *kept = at(keep, keepStride, left, y);
      convertRgbaToRgb32(at(src, srcStride, left, y), srcStride, kept, keepStride, part.width(), 1);
      std::memcpy(shownRow, kept, size_t(part.width()) * 4);
    }
    if (right < width)
      convertRgbaToRgb32(at(src, srcStride, right, y), srcStride, at(keep, keepStride, right, y), keepStride,
                         width - right, 1);
  }
#ifdef CV_HAVE_AVX2_PATH
  if (avx2 && stream) _mm_sfence();
#endif
  rows(part.bottom() + 1, height);
}

}  // namespace cv
