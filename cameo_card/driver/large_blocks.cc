// The program's operator new: the C library's allocator, with every large
// block advised for huge pages before it is touched (core/huge_pages.h).
// The run's large buffers are C++ containers made all over the program (the
// guide and its planes, the model files and their weights, the request's
// text, PNG bytes); one allocation point serves them all. Blocks are still
// the C library's: deleting is a plain free().
//
// The allocator is also told to keep freed memory for the blocks that come
// after, which would otherwise be faulted in afresh: blocks below 32 MiB
// come from its heaps instead of mappings of their own, a heap's free top
// goes back to the kernel only beyond 256 MiB, and the threads share two
// heaps instead of growing one each.
//
// Linked into the program and the benchmarks that time whole runs, not into
// sanitizer builds, whose own operator new checks how blocks are paired.

#if !defined(__SANITIZE_ADDRESS__)

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/huge_pages.h"

namespace {

void* allocate(size_t size, size_t alignment) {
  const size_t bytes = std::max<size_t>(size, 1);
  for (;;) {
    void* block = nullptr;
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      block = std::malloc(bytes);
    } else if (posix_memalign(&block, alignment, bytes) != 0) {
      block = nullptr;
    }
    if (block != nullptr) {
      cameo::adviseHugePages(block, size);
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocateOrNull(size_t size, size_t alignment) noexcept {
  try {
    return allocate(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

constexpr size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Set before main, ahead of the threads whose heaps the limit bounds.
constexpr int kOwnMappingFrom = 32 << 20;
constexpr int kHeapKeeps = 256 << 20;
constexpr int kHeaps = 2;
const bool kAllocatorSet = mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom) && mallopt(M_TRIM_THRESHOLD, kHeapKeeps) &&
                           mallopt(M_ARENA_MAX, kHeaps);

}  // namespace

void* operator new(size_t size) { return allocate(size, kPlain); }
void* operator new[](size_t size) { return allocate(size, kPlain); }
void* operator new(size_t size, std::align_val_t alignment) { return allocate(size, size_t(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return allocate(size, size_t(alignment)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size, kPlain); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size, kPlain); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, size_t(alignment));
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }

#endif
