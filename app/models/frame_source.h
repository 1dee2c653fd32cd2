// Where a session's RGBA frames come from, and where they are handed back.
#pragma once

#include <QUuid>
#include <cstdint>
#include <span>

class CorvaneImpl;

// The core's frame access for one window. The session object implements it over PlatformFFI;
// tests implement it over fakes. A frame read with getRgba stays valid until nextRgba is called
// for its display.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Byte size of the display's latest frame, 0 when there is none.
  virtual uint64_t getRgbaSize(const QUuid &sessionId, int display) = 0;
  // The display's latest frame, read in place (`size` bytes), or an empty span when there is none.
  virtual std::span<const uint8_t> getRgba(const QUuid &sessionId, int display, uint64_t size) = 0;
  // The frame has been used: the core may deliver the next one of that display.
  virtual void nextRgba(const QUuid &sessionId, int display) = 0;
};

// The frame access of a window's core bridge: the two synchronous operations and the core's direct
// frame export, looked up once.
class CoreFrameSource : public FrameSource {
 public:
  explicit CoreFrameSource(CorvaneImpl &bind);
  uint64_t getRgbaSize(const QUuid &sessionId, int display) override;
  std::span<const uint8_t> getRgba(const QUuid &sessionId, int display, uint64_t size) override;
  void nextRgba(const QUuid &sessionId, int display) override;

 private:
  using DirectFrameFn = const uint8_t *(*)(const char *sessionUuidText, int32_t display);
  CorvaneImpl &bind_;
  DirectFrameFn direct_ = nullptr;
};
