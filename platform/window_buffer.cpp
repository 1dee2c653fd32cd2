#include "window_buffer.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace cv {

namespace {

uintptr_t systemPageSize() {
#if defined(__linux__)
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? uintptr_t(size) : 0;
#else
  return 0;
#endif
}

constexpr const char *kWarmupName = "cvWindowBufferWarmup";

// Holds the window's paint, resize, hiding and destruction until the warm-up of its buffer is
// done: any of them may write into the buffer or free it. Each of them reaches the window (or its
// native window) as one of the events below first; the warm-up takes about as long as the window
// needs from being shown to its first paint, so the wait is mostly none.
class BufferWarmup final : public QObject {
 public:
  BufferWarmup(QWidget *window, std::shared_ptr<std::latch> done)
      : QObject(window), surface_(window->windowHandle()), done_(std::move(done)) {
    setObjectName(QLatin1String(kWarmupName));
    window->installEventFilter(this);
    if (surface_) surface_->installEventFilter(this);
  }
  // A child goes before its window's buffer: the window's destructor waits here.
  ~BufferWarmup() override { finish(); }

  void finish() {
    if (!done_) return;
    done_->wait();
    done_.reset();
    parent()->removeEventFilter(this);  // the window: this is its child until it goes
    if (surface_) surface_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    switch (event->type()) {
      case QEvent::UpdateRequest:
      case QEvent::UpdateLater:
      case QEvent::Paint:
      case QEvent::Expose:
      case QEvent::Resize:
      case QEvent::Hide:
      case QEvent::Close:
      case QEvent::PlatformSurface:
      case QEvent::WinIdChange:
      case QEvent::ParentAboutToChange:
        finish();
        deleteLater();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QPointer<QWindow> surface_;
  std::shared_ptr<std::latch> done_;
};

}  // namespace

void prepareWindowBuffer(QWidget *window) {
  if (!window || !window->isWindow() || !window->isVisible()) return;
  // A window coming up minimised draws nothing yet; one coming up maximised or in full screen gets
  // its size from the window manager only after this, and a buffer made now would be thrown away.
  if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  QBackingStore *store = window->backingStore();
  if (!store) return;
  waitForWindowBuffer(window);
  // The size the first paint asks for: a later paint finds the buffer ready and keeps it.
  if (store->size() != window->size()) store->resize(window->size());
  auto *image = dynamic_cast<QImage *>(store->paintDevice());
  // Where pages cannot be brought in ahead (no page size known here), they come in at the paint.
  if (!image || image->isNull() || systemPageSize() == 0) return;
  // The buffer is the backing store's own; constBits does not detach it.
  auto *data = const_cast<uint8_t *>(image->constBits());
  const auto bytes = size_t(image->sizeInBytes());
  auto done = std::make_shared<std::latch>(1);
  const bool aside = QThreadPool::globalInstance()->tryStart([data, bytes, done] {
    populateAndWritePages(data, bytes);
    done->count_down();
  });
  if (aside) {
    new BufferWarmup(window, std::move(done));
  } else {
    populatePages(data, bytes);
  }
}

void waitForWindowBuffer(QWidget *window) {
  if (!window) return;
  if (auto *warmup = window->findChild<BufferWarmup *>(QLatin1String(kWarmupName), Qt::FindDirectChildrenOnly)) {
    warmup->finish();
    delete warmup;
  }
}

void populateAndWritePages(void *data, size_t bytes) {
  populatePages(data, bytes);
  const uintptr_t page = systemPageSize();
  if (!data || page == 0 || (page & (page - 1)) != 0) return;
  const auto last = reinterpret_cast<uintptr_t>(data) + bytes;
  // The first whole aligned word of the range on each page the range touches.
  for (uintptr_t at = (reinterpret_cast<uintptr_t>(data) + 3) & ~uintptr_t(3); at + 4 <= last;
       at = (at & ~(page - 1)) + page)
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(at)).fetch_or(0, std::memory_order_relaxed);
}

bool populatePages(const void *data, size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const uintptr_t pageSize = systemPageSize();
  if (!data || pageSize == 0 || (pageSize & (pageSize - 1)) != 0) return false;
  const auto first = reinterpret_cast<uintptr_t>(data);
  // madvise takes whole pages from a page boundary; a part page at either end comes in at its use.
  const uintptr_t begin = (first + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t end = (first + bytes) & ~(pageSize - 1);
  return end > begin && ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

}  // namespace cv
