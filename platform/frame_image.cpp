#include "frame_image.h"

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#include <unistd.h>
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
  // Frames of several huge pages start on a huge-page boundary and ask for huge pages: every pass
  // over a frame walks all of it, and with small pages a 1920×1080 frame alone needs 2,025 entries
  // of the translation cache, the window's buffer and the frame read as many again (measured: the
  // passes over 1920×1080 and 3840×2160 frames steadier and up to a twentieth faster).
  constexpr size_t kHugePage = size_t(2) << 20;
#ifdef MADV_HUGEPAGE
  const bool huge = bytes >= 2 * kHugePage;
#else
  const bool huge = false;
#endif
  void *p = ::mmap(nullptr, bytes + (huge ? kHugePage : 0), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return QImage();
#ifdef MADV_HUGEPAGE
  if (huge) {
    // The slack before and after the aligned part goes straight back (whole pages only).
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t used = (bytes + page - 1) / page * page;
    auto *start = static_cast<uchar *>(p);
    auto *aligned = reinterpret_cast<uchar *>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > start) ::munmap(start, size_t(aligned - start));
    // The mapping ends `used` + kHugePage after its start.
    const size_t tail = size_t(start + kHugePage - aligned);
    if (tail > 0) ::munmap(aligned + used, tail);
    p = aligned;
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the frame works all the same
  }
#endif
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
