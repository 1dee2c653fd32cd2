// Page faults the window thread would take before the first frame, taken elsewhere or not at all.
#pragma once

#include <cstddef>

namespace cvrunner {

// A stretch of the heap for the allocations that follow, faulted in by another thread. A heap page
// the program writes for the first time costs a page fault, about 10 µs under a hypervisor with
// shadow page tables and still some µs elsewhere; the main window's start writes about 700 of
// them. Taken on the thread whose allocations should land in it (the constructor: blocks just
// under the allocator's direct-mapping threshold, so that they come from the heap, and one more
// after them, kept until this object goes, so that the freed stretch does not join the heap's top,
// which a free may give back to the system); `warm()` on another thread then faults its pages
// in and frees the blocks. Until then they belong to this object and no one else touches them;
// afterwards the heap hands them out like any other free memory, with their pages present. Without
// glibc on Linux, nothing is taken.
class HeapWarmup {
 public:
  explicit HeapWarmup(std::size_t bytes);
  HeapWarmup(const HeapWarmup &) = delete;
  HeapWarmup &operator=(const HeapWarmup &) = delete;
  ~HeapWarmup();  // frees what warm() did not (were it never called)

  // Faults the pages in and gives the blocks to the heap. Once, on any thread.
  void warm();
  std::size_t bytes() const { return count_ * kBlockBytes; }
  // The span from the lowest block to the end of the highest (the blocks are taken one after the
  // other from the heap's top, so normally it is just them).
  const char *begin() const { return begin_; }
  const char *end() const { return end_; }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  static constexpr std::size_t kMaxBlocks = 65;  // with the fence
  void *blocks_[kMaxBlocks] = {};
  std::size_t count_ = 0;
  void *fence_ = nullptr;
  const char *begin_ = nullptr;
  const char *end_ = nullptr;
};

// Where no session bus can be reached or started, names an address of no known kind, so that each
// attempt to open the bus fails at once instead of after a fork. With no address given and no user
// bus socket ($XDG_RUNTIME_DIR/bus), the bus library starts a bus with its launcher program,
// forking the whole process to run it; after a fork every page the process had is shared
// copy-on-write, and the window thread's next write to each of them faults (about 700 faults while
// the main window is built). Where the launcher (dbus-launch) is not installed, that attempt can
// only fail, and this is the case skipped. Call before anything opens the bus: the library reads the
// variable once, on first use. Processes the program starts inherit the name, and find no bus
// either, as before.
void skipSessionBusLaunchWhereNoneCanStart();

}  // namespace cvrunner
