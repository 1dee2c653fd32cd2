#include "start_memory.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include "window_buffer.h"

namespace cvrunner {

HeapWarmup::HeapWarmup(std::size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__)
  // One block more than asked, the one highest in memory kept as the fence: a small allocation
  // could come from any free chunk, a block comes after the others.
  for (bytes += kBlockBytes; count_ < kMaxBlocks && bytes >= kBlockBytes; bytes -= kBlockBytes) {
    void *block = std::malloc(kBlockBytes);
    if (!block) break;
    blocks_[count_++] = block;
  }
  if (count_ < 2) {
    if (count_) std::free(blocks_[0]);
    count_ = 0;
    return;
  }
  const auto address = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
  std::size_t highest = 0;
  for (std::size_t i = 1; i < count_; ++i)
    if (address(blocks_[i]) > address(blocks_[highest])) highest = i;
  fence_ = blocks_[highest];
  blocks_[highest] = blocks_[--count_];
  for (std::size_t i = 0; i < count_; ++i) {
    const char *start = static_cast<const char *>(blocks_[i]);
    if (!begin_ || address(start) < address(begin_)) begin_ = start;
    if (address(start + kBlockBytes) > address(end_)) end_ = start + kBlockBytes;
  }
#else
  (void)bytes;
#endif
}

HeapWarmup::~HeapWarmup() {
  for (std::size_t i = 0; i < count_; ++i) std::free(blocks_[i]);
  std::free(fence_);  // the stretch is the heap's now, like any other free memory
}

void HeapWarmup::warm() {
  // One call backs the whole pages (about 1 µs a page against 10 for a fault each); the write to
  // each page afterwards also fills a hypervisor's shadow page tables, which the window thread
  // would otherwise still fill one page at a time.
  for (std::size_t i = 0; i < count_; ++i) cv::populateAndWritePages(blocks_[i], kBlockBytes);
  for (std::size_t i = 0; i < count_; ++i) std::free(blocks_[i]);
  count_ = 0;
}

void skipSessionBusLaunchWhereNoneCanStart() {
#if defined(__linux__)
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))) return;
  // The library runs the launcher from its own folder, then from the search path.
  const QString launcher = QStringLiteral("dbus-launch");
  if (!QStandardPaths::findExecutable(launcher, {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}).isEmpty() ||
      !QStandardPaths::findExecutable(launcher).isEmpty())
    return;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
#endif
}

}  // namespace cvrunner
