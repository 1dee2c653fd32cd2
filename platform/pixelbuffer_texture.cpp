#include "pixelbuffer_texture.h"

#include <QMutexLocker>
#include <deque>
#include <vector>
#include "frame_image.h"
#include "rgba_convert.h"


namespace cv {


// What the core's handle points at. The core may still be in a write when the texture closes, or
// may not have been told (a session handed to another window keeps running): the slot stays, and
// its target is cleared under the slot's lock so a late write finds nothing. A slot whose handle the
// core has been told is gone is freed after a grace period, long past any write that was under way.
struct PixelbufferTexture::Slot {
  CorvanePixelbufferTexture record;
  QMutex mutex;
  PixelbufferTexture *target;
};

namespace {

struct ReleasedSlot {
  void *slot;
  std::chrono::steady_clock::time_point at;
};

// Every slot handed out and not yet freed stays in `liveSlots`, reachable, for the life of the
// process; the released ones also in `releasedSlots`, oldest first.
QMutex slotsMutex;
std::vector<void *> *liveSlots = new std::vector<void *>();
std::deque<ReleasedSlot> *releasedSlots = new std::deque<ReleasedSlot>();
std::chrono::milliseconds releaseGrace{5000};

}  // namespace

void PixelbufferTexture::freeExpiredSlots() {
  const auto now = std::chrono::steady_clock::now();
  while (!releasedSlots->empty() && now - releasedSlots->front().at >= releaseGrace) {
    auto *slot = static_cast<Slot *>(releasedSlots->front().slot);
    releasedSlots->pop_front();
    std::erase(*liveSlots, static_cast<void *>(slot));
    delete slot;
  }
}

PixelbufferTexture::PixelbufferTexture(int64_t textureId, QObject *parent)
    : QObject(parent), textureId_(textureId), slot_(new Slot) {
  {
    QMutexLocker lock(&slotsMutex);
    freeExpiredSlots();
    liveSlots->push_back(slot_);
  }
  slot_->record.user = slot_;
  slot_->record.write = &PixelbufferTexture::writeThunk;
  slot_->target = this;
}

PixelbufferTexture::~PixelbufferTexture() {
  {
    QMutexLocker lock(&slot_->mutex);
    slot_->target = nullptr;
  }
  QMutexLocker lock(&slotsMutex);
  freeExpiredSlots();
  if (handleReleased_) releasedSlots->push_back({slot_, std::chrono::steady_clock::now()});
}

size_t PixelbufferTexture::keptRecords() {
  QMutexLocker lock(&slotsMutex);
  freeExpiredSlots();
  return liveSlots->size();
}

void PixelbufferTexture::setReleaseGrace(std::chrono::milliseconds grace) {
  QMutexLocker lock(&slotsMutex);
  releaseGrace = grace;
}

uintptr_t PixelbufferTexture::handle() const { return reinterpret_cast<uintptr_t>(&slot_->record); }

void PixelbufferTexture::writeThunk(void *user, const uint8_t *rgba, int32_t width, int32_t height,
                                    int32_t stride) {
  auto *slot = static_cast<Slot *>(user);
  QMutexLocker lock(&slot->mutex);
  if (slot->target) slot->target->write(rgba, width, height, stride);
}

void PixelbufferTexture::write(const uint8_t *rgba, int32_t width, int32_t height, int32_t stride) {
  if (!rgba || width <= 0 || height <= 0 || width > CORVANE_MAX_DISPLAY_SIDE || height > CORVANE_MAX_DISPLAY_SIDE ||
      stride < int64_t(width) * 4)
    return;
  QImage back;
  bool intoFront = false;
  {
    QMutexLocker lock(&mutex_);
    if (front_.width() == width && front_.height() == height && front_.isDetached()) {
      // Nobody holds the shown frame: it is overwritten in place, so that one buffer serves every
      // frame and the memory the frames pass through stays in the cache. A paint asking for it
      // meanwhile waits for this conversion.
      back = std::move(front_);
      front_ = QImage();
      intoFront = writingFront_ = true;
    } else {
      back = std::move(spare_);
      spare_ = QImage();
    }
  }
  // A spare still shared with a painter, or of another size, is not written into.
  if (!intoFront && (back.width() != width || back.height() != height || !back.isDetached()))
    back = newFrameImage(width, height);
  if (back.isNull()) return;
  // The view paints the frame at its next turn: a frame small enough stays in the cache for that
  // read, a larger one bypasses it (it would push out the window's buffer and itself anyway).
  convertRgbaToRgb32(rgba, stride, back.bits(), back.bytesPerLine(), width, height, true);
  {
    QMutexLocker lock(&mutex_);
    if (intoFront) {
      writingFront_ = false;
      frontWritten_.wakeAll();
    } else {
      spare_ = std::move(front_);
    }
    front_ = std::move(back);
  }
  if (!notifyPending_.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          notifyPending_ = false;
          emit frameReady();
        },
        Qt::QueuedConnection);
  }
}

QImage PixelbufferTexture::frame() const {
  QMutexLocker lock(&mutex_);
  while (writingFront_) frontWritten_.wait(&mutex_);
  return front_;
}

int64_t PixelbufferTextures::create(int64_t key) {
  if (byKey_.contains(key)) return -1;
  auto *texture = new PixelbufferTexture(nextId_++, this);
  byKey_.insert(key, texture);
  byId_.insert(texture->textureId(), texture);
  emit textureCreated(texture->textureId());
  return texture->textureId();
}

uintptr_t PixelbufferTextures::pointer(int64_t key) const {
  auto *texture = byKey_.value(key);
  return texture ? texture->handle() : 0;
}

void PixelbufferTextures::close(int64_t key, bool coreReleased) {
  auto *texture = byKey_.take(key);
  if (!texture) return;
  byId_.remove(texture->textureId());
  if (coreReleased) texture->handleReleased();
  delete texture;
}

PixelbufferTexture *PixelbufferTextures::byId(int64_t textureId) const { return byId_.value(textureId); }

}  // namespace cv
