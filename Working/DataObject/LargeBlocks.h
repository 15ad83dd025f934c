// Storage for the numeric columns of tables, which can hold millions of
// rows: blocks of 4 MiB and more are aligned to 2 MiB and offered to the
// system for huge pages, so that filling a large table takes a few hundred
// page faults instead of tens of thousands. Smaller blocks come from the
// usual allocator. Where the system has no huge pages the hint changes
// nothing.
#ifndef MAPTAG_WORKING_DATAOBJECT_LARGEBLOCKS_H_
#define MAPTAG_WORKING_DATAOBJECT_LARGEBLOCKS_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  static constexpr std::size_t kLarge = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  LargeBlockAllocator() noexcept = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHugePage) {
      throw std::bad_array_new_length();
    }
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) return std::allocator<T>().allocate(n);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);  // only a hint: a refusal changes nothing
#endif
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) < kLarge) {
      std::allocator<T>().deallocate(block, n);
    } else {
      std::free(block);
    }
  }

  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const noexcept {
    return true;
  }
};

#endif  // MAPTAG_WORKING_DATAOBJECT_LARGEBLOCKS_H_
