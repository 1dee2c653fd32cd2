#include "window_buffer.h"

#include <QBackingStore>
#include <QImage>
#include <QWidget>

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace cv {

void prepareWindowBuffer(QWidget *window) {
  if (!window || !window->isWindow() || !window->isVisible()) return;
  // A window coming up minimised draws nothing yet; one coming up maximised or in full screen gets
  // its size from the window manager only after this, and a buffer made now would be thrown away.
  if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  QBackingStore *store = window->backingStore();
  if (!store) return;
  // The size the first paint asks for: a later paint finds the buffer ready and keeps it.
  if (store->size() != window->size()) store->resize(window->size());
  auto *image = dynamic_cast<QImage *>(store->paintDevice());
  if (!image || image->isNull()) return;
  populatePages(image->constBits(), size_t(image->sizeInBytes()));
}

bool populatePages(const void *data, size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const auto pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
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
