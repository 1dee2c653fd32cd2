// Copies of the core's message objects and pixel-buffer writes never go past what they are given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "message_ports.h"
#include "pixelbuffer_texture.h"

namespace {

Host_CObject typed(int32_t kind, intptr_t length, const void *values) {
  Host_CObject o{};
  o.type = Host_CObject_kTypedData;
  o.value.as_typed_data.type = kind;
  o.value.as_typed_data.length = length;
  o.value.as_typed_data.values = static_cast<const uint8_t *>(values);
  return o;
}

}  // namespace

TEST(HostObjectCopy, UnknownKindsAndLengthsPastTheBoundsArriveAsNull) {
  // Four bytes only: an element size guessed as 8 reads past them.
  const uint8_t four[4] = {1, 2, 3, 4};
  const int32_t ints[2] = {7, -7};
  const struct {
    const char *name;
    Host_CObject object;
    bool copied;
  } cases[] = {
      {"bytes", typed(Host_TypedData_kUint8, 4, four), true},
      {"int32 list", typed(Host_TypedData_kInt32, 2, ints), true},
      {"empty list without values", typed(Host_TypedData_kInt64, 0, nullptr), true},
      {"unknown kind", typed(7, 4, four), false},
      {"negative kind", typed(-1, 4, four), false},
      {"a length past 1 GiB", typed(Host_TypedData_kUint8, intptr_t(1) << 40, four), false},
      {"a length whose byte count overflows", typed(Host_TypedData_kFloat64, intptr_t(1) << 61, four), false},
      {"a negative length", typed(Host_TypedData_kUint8, -5, four), false},
      {"values missing", typed(Host_TypedData_kInt32, 2, nullptr), false},
  };
  for (const auto &c : cases) {
    const cv::HostObjectPtr copy = cv::copyHostObject(&c.object);
    ASSERT_TRUE(copy) << c.name;
    if (!c.copied) {
      EXPECT_EQ(copy->type, Host_CObject_kNull) << c.name;
      continue;
    }
    ASSERT_EQ(copy->type, Host_CObject_kTypedData) << c.name;
    EXPECT_EQ(copy->value.as_typed_data.length, c.object.value.as_typed_data.length) << c.name;
    const size_t bytes = c.object.value.as_typed_data.type == Host_TypedData_kUint8 ? 4 : 8;
    if (c.object.value.as_typed_data.length) {
      EXPECT_EQ(std::memcmp(copy->value.as_typed_data.values, c.object.value.as_typed_data.values, bytes), 0)
          << c.name;
    }
  }
}

TEST(HostObjectCopy, ArraysPastTheBoundsAndTreesTooDeepArriveAsNull) {
  Host_CObject item{};
  item.type = Host_CObject_kInt32;
  item.value.as_int32 = 5;
  Host_CObject *items[1] = {&item};
  Host_CObject huge{};
  huge.type = Host_CObject_kArray;
  huge.value.as_array = {intptr_t(1) << 40, items};  // a length the values do not have
  EXPECT_EQ(cv::copyHostObject(&huge)->type, Host_CObject_kNull);

  // A chain of one-element arrays: 64 levels below the top are copied, deeper ones are null.
  std::vector<Host_CObject> chain(100);
  std::vector<Host_CObject *> links(100);
  for (size_t i = 0; i < chain.size(); ++i) {
    chain[i].type = Host_CObject_kArray;
    links[i] = i + 1 < chain.size() ? &chain[i + 1] : &item;
    chain[i].value.as_array = {1, &links[i]};
  }
  const cv::HostObjectPtr copy = cv::copyHostObject(&chain[0]);
  const Host_CObject *at = copy.get();
  int depth = 0;
  while (at->type == Host_CObject_kArray) {
    at = at->value.as_array.values[0];
    ++depth;
  }
  EXPECT_EQ(depth, 65);
  EXPECT_EQ(at->type, Host_CObject_kNull);
}

TEST(PixelbufferTexture, FramesPastTheDisplayLimitAreIgnored) {
  cv::PixelbufferTexture texture(1);
  const std::vector<uint8_t> small(16 * 4 * 4, 200);
  // Nothing is read for a frame too large: the small buffer stands for a core that is wrong.
  texture.write(small.data(), CORVANE_MAX_DISPLAY_SIDE + 1, 4, (CORVANE_MAX_DISPLAY_SIDE + 1) * 4);
  texture.write(small.data(), 16, 100000, 16 * 4);
  EXPECT_TRUE(texture.frame().isNull());
  texture.write(small.data(), 16, 4, 16 * 4);
  EXPECT_EQ(texture.frame().size(), QSize(16, 4));
}

// A frame a painter still holds is never written over: the next frames go to other buffers. Once
// nobody holds the shown frame, the next one takes its buffer, and a paint asking for the frame from
// another thread during that write gets a whole frame, never a mix of two.
TEST(PixelbufferTexture, AHeldFrameStaysAsItWasAndAReadNeverSeesHalfAFrame) {
  cv::PixelbufferTexture texture(1);
  constexpr int kW = 64, kH = 64;
  const auto rgbaOf = [](uint8_t red) {
    std::vector<uint8_t> bytes(size_t(kW) * kH * 4, 0);
    for (size_t i = 0; i < bytes.size(); i += 4) bytes[i] = red;
    return bytes;
  };
  const std::vector<uint8_t> first = rgbaOf(10), second = rgbaOf(20);
  texture.write(first.data(), kW, kH, kW * 4);
  const QImage held = texture.frame();
  const uchar *heldBits = held.constBits();
  texture.write(second.data(), kW, kH, kW * 4);
  texture.write(second.data(), kW, kH, kW * 4);
  EXPECT_EQ(held.constBits(), heldBits);
  EXPECT_EQ(qRed(held.pixel(kW - 1, kH - 1)), 10);
  EXPECT_EQ(qRed(texture.frame().pixel(kW - 1, kH - 1)), 20);
  EXPECT_NE(texture.frame().constBits(), heldBits);

  // Writes from another thread, reads here: every frame read is one colour throughout.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) texture.write((i % 2 ? first : second).data(), kW, kH, kW * 4);
  });
  bool whole = true;
  for (int i = 0; i < 2000 && whole; ++i) {
    const QImage frame = texture.frame();
    const int red = qRed(frame.pixel(0, 0));
    for (int y = 0; y < kH && whole; y += 7)
      for (int x = 0; x < kW && whole; x += 5) whole = qRed(frame.pixel(x, y)) == red;
  }
  stop = true;
  writer.join();
  EXPECT_TRUE(whole);
}
