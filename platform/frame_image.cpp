#include "frame_image.h"

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace cv {

// From the general heap a frame's placement would depend on what the heap held before: a buffer
// 16 bytes off a 32-byte boundary makes every row's first and last line half streamed, half not,
// and costs the conversion twice its time (so a process was fast or slow depending on its start).
// Frames written on the core's session threads would also land in those threads' arenas, which
// keep freed frames, so the process would grow with the sessions that ran although nothing leaks.
QImage newFrameImage(int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
#ifdef Q_OS_UNIX
  struct Mapping {
    void *address;
    size_t bytes;
  };
  const qsizetype bytesPerLine = qsizetype(width) * 4;
  const size_t bytes = size_t(bytesPerLine) * size_t(height);
  void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return QImage();
  auto *mapping = new Mapping{p, bytes};
  return QImage(
      static_cast<uchar *>(p), width, height, bytesPerLine, QImage::Format_RGB32,
      [](void *info) {
        auto *m = static_cast<Mapping *>(info);
        ::munmap(m->address, m->bytes);
        delete m;
      },
      mapping);
#else
  return QImage(width, height, QImage::Format_RGB32);
#endif
}

}  // namespace cv
