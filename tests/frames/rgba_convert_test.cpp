// Conversion of RGBA frames into the painter's format.
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "frame_image.h"
#include "rgba_convert.h"
#include "utils/rgba_frame.h"

namespace {

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto &b : out) b = uint8_t(rng());
  return out;
}

QRgb expectedPixel(const uint8_t *rgba) { return qRgb(rgba[0], rgba[1], rgba[2]); }

}  // namespace

// Widths around the 8-pixel step (remainders 0..7), odd heights, and padded source rows.
TEST(RgbaConvert, EveryPixelLandsInPlaceForOddWidthsAndPaddedRows) {
  struct Case {
    int width, height, padding;
  };
  const Case cases[] = {{1, 1, 0}, {3, 5, 0}, {7, 2, 4}, {8, 3, 0}, {9, 3, 12}, {15, 1, 0}, {17, 7, 8}, {33, 4, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pad " << c.padding);
    const qsizetype stride = qsizetype(c.width) * 4 + c.padding;
    const auto src = randomBytes(size_t(stride) * c.height, unsigned(c.width * 31 + c.height));
    QImage image;
    ASSERT_TRUE(writeRgbaFrame(image, src.data(), qsizetype(src.size()), c.width, c.height, stride));
    ASSERT_EQ(image.size(), QSize(c.width, c.height));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(image.pixel(x, y), expectedPixel(src.data() + y * stride + x * 4)) << "at " << x << "," << y;
  }
}

TEST(RgbaConvert, KnownColoursAndAlphaIsIgnored) {
  const uint8_t src[] = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 0x12, 0x34, 0x56, 7};
  uint32_t out[4] = {};
  cv::convertRgbaToRgb32(src, 16, reinterpret_cast<uint8_t *>(out), 16, 4, 1);
  EXPECT_EQ(out[0], 0xFFFF0000u);
  EXPECT_EQ(out[1], 0xFF00FF00u);
  EXPECT_EQ(out[2], 0xFF0000FFu);
  EXPECT_EQ(out[3], 0xFF123456u);
}

TEST(RgbaConvert, BufferIsReusedUnlessSharedAndAPaintedCopyIsNeverTouched) {
  const auto a = randomBytes(16 * 4 * 4, 1);
  const auto b = randomBytes(16 * 4 * 4, 2);
  QImage image;
  ASSERT_TRUE(writeRgbaFrame(image, a.data(), qsizetype(a.size()), 16, 4, 64));
  const uchar *first = image.constBits();
  ASSERT_TRUE(writeRgbaFrame(image, b.data(), qsizetype(b.size()), 16, 4, 64));
  EXPECT_EQ(image.constBits(), first) << "same size, unshared: written in place";

  const QImage painting = image;  // someone holds the current frame
  ASSERT_TRUE(writeRgbaFrame(image, a.data(), qsizetype(a.size()), 16, 4, 64));
  EXPECT_NE(image.constBits(), painting.constBits());
  EXPECT_EQ(painting.pixel(0, 0), expectedPixel(b.data())) << "the held frame keeps its pixels";
  EXPECT_EQ(image.pixel(0, 0), expectedPixel(a.data()));
}

TEST(RgbaConvert, RefusesFramesShorterThanTheirGeometry) {
  const auto bytes = randomBytes(4 * 4 * 4, 3);
  QImage image;
  ASSERT_TRUE(writeRgbaFrame(image, bytes.data(), qsizetype(bytes.size()), 4, 4, 16));
  const QImage before = image;
  EXPECT_FALSE(writeRgbaFrame(image, bytes.data(), qsizetype(bytes.size()) - 1, 4, 4, 16));
  EXPECT_FALSE(writeRgbaFrame(image, bytes.data(), qsizetype(bytes.size()), 4, 4, 20));
  EXPECT_FALSE(writeRgbaFrame(image, bytes.data(), qsizetype(bytes.size()), 0, 4, 16));
  EXPECT_FALSE(writeRgbaFrame(image, nullptr, 64, 4, 4, 16));
  EXPECT_EQ(image, before);
}

// Frames larger than the caches take the streaming path; its head (unaligned destination) and tail
// (pixel count not a multiple of the step) must match the plain conversion.
TEST(RgbaConvert, LargeFramesWithUnalignedDestinationConvertExactly) {
  const int width = 2051, height = 2048;
  const qsizetype stride = qsizetype(width) * 4;
  const auto src = randomBytes(size_t(stride) * height, 9);
  std::vector<uint8_t> storage(size_t(stride) * height + 64);
  for (const size_t offset : {size_t(4), size_t(32)})
   for (const bool readSoon : {false, true}) {
    SCOPED_TRACE(testing::Message() << offset << (readSoon ? " kept in the cache" : ""));
    uint8_t *dst = storage.data() + offset;
    std::fill(storage.begin(), storage.end(), uint8_t(0));
    cv::convertRgbaToRgb32(src.data(), stride, dst, stride, width, height, readSoon);
    for (qsizetype i = 0; i < qsizetype(width) * height; ++i) {
      uint32_t got;
      std::memcpy(&got, dst + i * 4, 4);
      ASSERT_EQ(got, expectedPixel(src.data() + i * 4)) << "pixel " << i;
    }
  }
}

// A frame's buffer starts on a page boundary with packed rows, whatever the heap held before: the
// conversion's streaming stores then fill whole lines from every row's first pixel. Large frames,
// whose mapping is trimmed to a huge-page boundary, hold every pixel up to the last one.
TEST(RgbaConvert, FrameImagesStartOnAPageBoundary) {
  std::vector<QImage> held;  // earlier frames and small blocks, so the heap is not empty
  for (const QSize size : {QSize(1, 1), QSize(37, 9), QSize(1920, 1080), QSize(3, 1000)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    held.emplace_back(5, 3, QImage::Format_RGB32);
    const auto src = randomBytes(size_t(size.width()) * size.height() * 4, unsigned(size.width()));
    QImage image;
    ASSERT_TRUE(writeRgbaFrame(image, src.data(), qsizetype(src.size()), size.width(), size.height(), size.width() * 4));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.constBits()) % 4096, 0u);
    // Frames of several huge pages start on one, so that they can be mapped with huge pages.
    if (src.size() >= size_t(4) << 20) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(image.constBits()) % (size_t(2) << 20), 0u);
    }
    EXPECT_EQ(image.bytesPerLine(), qsizetype(size.width()) * 4);
    EXPECT_TRUE(image.isDetached());
    const int w = size.width(), h = size.height();
    EXPECT_EQ(image.pixel(w - 1, h - 1), expectedPixel(src.data() + (qsizetype(h - 1) * w + w - 1) * 4));
    held.push_back(image);
  }
}

// Copies small and large (the streaming path), into rows that start at every alignment; large
// copies read right after stay in the cache up to a size and stream beyond it.
TEST(RgbaConvert, PixelCopyKeepsEveryWordAndTouchesNothingAroundIt) {
  struct Case {
    int width, height, dstPadding, dstOffset;
    bool readSoon = false;
  };
  const Case cases[] = {{5, 3, 0, 0},        {33, 4, 12, 1},           {1920, 1080, 0, 0}, {1100, 1000, 28, 3},
                        {1200, 900, 0, 5},   {1920, 1080, 0, 0, true}, {1100, 1000, 28, 3, true},
                        {2900, 1500, 32, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pad " << c.dstPadding << " at " << c.dstOffset
                                    << (c.readSoon ? " read soon" : ""));
    const qsizetype srcStride = qsizetype(c.width) * 4;
    const qsizetype dstStride = srcStride + c.dstPadding;
    const auto src = randomBytes(size_t(srcStride) * c.height, unsigned(c.width + c.height));
    std::vector<uint8_t> dst(size_t(dstStride) * c.height + c.dstOffset * 4 + 64, 0xAB);
    cv::copyPixels32(src.data(), srcStride, dst.data() + c.dstOffset * 4, dstStride, c.width, c.height, c.readSoon);
    for (int y = 0; y < c.height; ++y)
      ASSERT_EQ(std::memcmp(dst.data() + c.dstOffset * 4 + y * dstStride, src.data() + y * srcStride, size_t(srcStride)), 0)
          << "row " << y;
    for (int i = 0; i < c.dstOffset * 4; ++i) ASSERT_EQ(dst[size_t(i)], 0xAB);
    for (size_t i = size_t(c.dstOffset * 4 + dstStride * (c.height - 1) + srcStride); i < dst.size(); ++i)
      ASSERT_EQ(dst[i], 0xAB) << "after the last row at " << i;
    for (int i = 0; i < c.dstPadding; ++i) ASSERT_EQ(dst[size_t(c.dstOffset * 4 + srcStride + i)], 0xAB);
  }
}

// The frame is kept whole and, from the same pass, the part on screen lands in the target: for
// parts in the middle, at the edges, over all of it, partly or wholly outside, in small frames and
// in large ones (the kept image streamed; beyond 16 MiB the target too, where its rows line up with
// the kept image's), into target rows at every alignment. The kept image is a frame image, as in the
// program, and the target starts where a window's buffer does, on a 32-byte boundary, moved by the
// case's offset. Nothing around the target's part may change.
TEST(RgbaConvert, KeptAndShownFromOnePassMatchThePlainConversion) {
  struct Case {
    int width, height;
    QRect part;
    int targetPadding, targetOffset;
  };
  const Case cases[] = {
      {37, 9, {5, 2, 20, 5}, 8, 1},            // inside, strips on both sides
      {37, 9, {0, 0, 37, 9}, 0, 0},            // all of it
      {37, 9, {30, 7, 50, 50}, 4, 3},          // runs off the bottom right
      {37, 9, {40, 0, 5, 5}, 0, 0},            // wholly outside: kept only
      {1920, 1080, {0, 0, 1920, 1080}, 0, 0},  // large, packed target
      {1100, 1000, {3, 10, 1000, 900}, 28, 5}, // large, target rows unaligned
      {2600, 1700, {0, 0, 2600, 1700}, 0, 0},  // over 16 MiB, packed target: both streamed
      {2600, 1700, {8, 4, 2560, 1600}, 0, 0},  // over 16 MiB, a part whose rows line up: both streamed
      {2600, 1700, {8, 4, 2560, 1600}, 0, 3},  // over 16 MiB, target rows off the kept rows' alignment
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " part " << c.part.x() << "," << c.part.y() << " "
                                    << c.part.width() << "x" << c.part.height() << " at " << c.targetOffset);
    const qsizetype stride = qsizetype(c.width) * 4;
    const auto src = randomBytes(size_t(stride) * c.height, unsigned(c.width * 7 + c.part.x()));
    QImage keep = cv::newFrameImage(c.width, c.height);
    keep.fill(Qt::magenta);
    const QRect part = c.part & QRect(0, 0, c.width, c.height);
    const qsizetype targetStride = qsizetype(std::max(1, part.width())) * 4 + c.targetPadding;
    std::vector<uint8_t> target(size_t(targetStride) * std::max(1, part.height()) + c.targetOffset * 4 + 96, 0xAB);
    const qsizetype origin = qsizetype((32 - (reinterpret_cast<uintptr_t>(target.data()) & 31)) & 31) + c.targetOffset * 4;
    uint8_t *shown = target.data() + origin;
    cv::convertRgbaToRgb32Showing(src.data(), stride, keep.bits(), keep.bytesPerLine(), c.width, c.height, c.part,
                                  shown, targetStride);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(keep.pixel(x, y), expectedPixel(src.data() + y * stride + x * 4)) << "kept " << x << "," << y;
    for (size_t i = 0; i < target.size(); ++i) {
      const qsizetype at = qsizetype(i) - origin;
      const qsizetype row = at >= 0 ? at / targetStride : -1;
      const qsizetype col = at >= 0 ? (at % targetStride) / 4 : -1;
      const bool inPart = at >= 0 && row < part.height() && col < part.width();
      if (!inPart) {
        ASSERT_EQ(target[i], 0xAB) << "outside the part at byte " << i;
        continue;
      }
      if (at % 4) continue;
      uint32_t got;
      std::memcpy(&got, target.data() + i, 4);
      const int x = part.x() + int(col), y = part.y() + int(row);
      ASSERT_EQ(got, expectedPixel(src.data() + y * stride + x * 4)) << "shown " << x << "," << y;
    }
  }
}
