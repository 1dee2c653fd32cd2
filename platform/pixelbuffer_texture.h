// Pixel-buffer textures: images the core writes from its own thread and a view paints directly.
#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QWaitCondition>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "corvane_abi.h"

namespace cv {

// One texture. The core holds the address of its record (handle()) and calls `write` with each
// frame from its own thread; the frame is converted without any lock held, so the core never waits
// for a paint. While no painter holds the shown frame, the frame is converted into its buffer in
// place (a paint asking for it meanwhile waits for that one conversion); otherwise into a back
// buffer that is swapped to the front under a short lock. frameReady() reaches the GUI thread
// queued, at most once per shown frame.
class PixelbufferTexture : public QObject {
  Q_OBJECT
 public:
  explicit PixelbufferTexture(int64_t textureId, QObject *parent = nullptr);
  ~PixelbufferTexture() override;

  int64_t textureId() const { return textureId_; }
  // The address of the record the core calls into. The record outlives the texture: once the
  // texture is gone a late call from the core does nothing instead of touching freed memory.
  uintptr_t handle() const;
  // The core has been told the handle is gone, and that call returned: the record is freed a grace
  // period after the texture goes (setReleaseGrace), past any write the core had under way.
  void handleReleased() { handleReleased_ = true; }
  // The records not freed yet, of textures alive or gone; and the grace period (5 s).
  static size_t keptRecords();
  static void setReleaseGrace(std::chrono::milliseconds grace);

  // Any thread. Frames with a bad geometry are ignored.
  void write(const uint8_t *rgba, int32_t width, int32_t height, int32_t stride);

  // The latest complete frame (null before the first). The copy shares the buffer, which stays
  // untouched while it is held.
  QImage frame() const;

 signals:
  void frameReady();

 private:
  struct Slot;
  static void writeThunk(void *user, const uint8_t *rgba, int32_t width, int32_t height, int32_t stride);
  // Frees the released slots whose grace period is over; the caller holds the slots' lock.
  static void freeExpiredSlots();

  const int64_t textureId_;
  Slot *slot_;  // freed only after handleReleased(), a grace period after the texture, see handle()
  bool handleReleased_ = false;
  mutable QMutex mutex_;
  QImage front_;  // guarded by mutex_
  QImage spare_;  // guarded by mutex_: the buffer the next write may reuse
  bool writingFront_ = false;  // guarded by mutex_: a write is converting into the shown frame's buffer
  mutable QWaitCondition frontWritten_;
  std::atomic<bool> notifyPending_{false};
};

// The window's texture facility: a texture per integer key, found again by its texture id.
class PixelbufferTextures : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Creates the texture for `key`; returns its id, or -1 when the key is taken.
  int64_t create(int64_t key);
  // The native pointer the core is given for the key's texture, 0 when there is none.
  uintptr_t pointer(int64_t key) const;
  // Closes the key's texture. The core must have been told it is gone; `coreReleased` when that call
  // has returned (then its record is freed after the grace period).
  void close(int64_t key, bool coreReleased = false);
  PixelbufferTexture *byId(int64_t textureId) const;

 signals:
  void textureCreated(qint64 textureId);

 private:
  int64_t nextId_ = 1;
  QHash<int64_t, PixelbufferTexture *> byKey_;
  QHash<int64_t, PixelbufferTexture *> byId_;
};

}  // namespace cv
