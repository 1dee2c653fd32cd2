// An allocator that maps large blocks straight from the system and unmaps them when freed.
//
// Frame buffers are megabytes each and are made on each session's own thread. From the general heap
// they land in that thread's arena, and once the heap has raised its threshold for mapping large
// blocks, a freed frame stays in the arena: the process grows with every session that ran on a new
// arena, although nothing leaks. Mapped blocks go back to the system the moment they are freed.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace cvcore {

template <typename T>
struct PageAllocator {
  using value_type = T;
  // Below this a block comes from the heap, where small blocks belong.
  static constexpr size_t kMapFrom = 256 * 1024;

  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U> &) {}

  T *allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) {
      if (void *p = std::malloc(bytes ? bytes : 1)) return static_cast<T *>(p);
      throw std::bad_alloc();
    }
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom)
      std::free(p);
    else
      ::munmap(p, bytes);
  }
  template <typename U>
  bool operator==(const PageAllocator<U> &) const noexcept {
    return true;
  }
};

}  // namespace cvcore
