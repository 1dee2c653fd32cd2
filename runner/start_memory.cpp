#include "start_memory.h"

#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace cvrunner {

namespace {

#if defined(__linux__)
void faultIn(void *block, std::size_t bytes) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const auto pageBytes = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  if (pageBytes == 0 || (pageBytes & (pageBytes - 1)) != 0) return;
  const auto first = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (first + pageBytes - 1) & ~(pageBytes - 1);
  const std::uintptr_t end = (first + bytes) & ~(pageBytes - 1);
  if (end <= begin) return;
  // One call backs the whole range (about 1 µs a page against 10 for a fault each); writing a
  // byte of each page afterwards also fills a hypervisor's shadow page tables, which the window
  // thread would otherwise still fill one page at a time. Where the call is unknown (before
  // Linux 5.14) the writes fault the pages in alone.
  ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
  for (std::uintptr_t page = begin; page < end; page += pageBytes) *reinterpret_cast<volatile char *>(page) = 0;
}

bool isExecutable(const std::string &path) { return ::access(path.c_str(), X_OK) == 0; }
#endif

}  // namespace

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
#if defined(__linux__)
  for (std::size_t i = 0; i < count_; ++i) faultIn(blocks_[i], kBlockBytes);
#endif
  for (std::size_t i = 0; i < count_; ++i) std::free(blocks_[i]);
  count_ = 0;
}

void skipSessionBusLaunchWhereNoneCanStart() {
#if defined(__linux__)
  if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return;
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat info {};
    if (::stat((std::string(runtime) + "/bus").c_str(), &info) == 0) return;
  }
  // The library runs the launcher from its own folder, then from each folder of the search path
  // (an empty entry being the working folder).
  if (isExecutable("/usr/bin/dbus-launch") || isExecutable("/bin/dbus-launch")) return;
  const char *path = std::getenv("PATH");
  const std::string folders = path ? path : "";
  for (std::size_t start = 0; path && start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (isExecutable((end > start ? folders.substr(start, end - start) : std::string(".")) + "/dbus-launch")) return;
    start = end + 1;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
#endif
}

}  // namespace cvrunner
