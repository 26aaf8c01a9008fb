#pragma once
// Huge pages for large blocks of memory. On the virtual machines the program
// runs on, a page touched for the first time costs an exit to the host of
// several microseconds, more than the work done in the page; a 2 MiB huge
// page is one fault for 512 small ones. The kernel gives huge pages only to
// memory advised for them (transparent huge pages in "madvise" mode), and
// only to whole, aligned 2 MiB stretches of it.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace cameo {

constexpr size_t kHugePageBytes = size_t(2) << 20;

// The whole huge pages inside [start, start + length): begin and end are
// kHugePageBytes-aligned addresses, equal when there are none.
struct HugePageSpan {
  uintptr_t begin = 0, end = 0;
};
constexpr HugePageSpan hugePagesWithin(uintptr_t start, size_t length) {
  const uintptr_t begin = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
  const uintptr_t end = (start + length) & ~uintptr_t(kHugePageBytes - 1);
  return end > begin ? HugePageSpan{begin, end} : HugePageSpan{begin, begin};
}

// Asks the kernel to back the whole huge pages inside the block with huge
// pages when they are first touched. Only advice: where the kernel has none
// to give, small pages serve, and memory already touched keeps its pages.
// A null block (a failed allocation) or one shorter than a huge page, which
// holds none, costs a comparison: every allocation of the program passes here.
inline void adviseHugePages(void* start, size_t length) {
  if (start == nullptr || length < kHugePageBytes) return;
  const HugePageSpan span = hugePagesWithin(reinterpret_cast<uintptr_t>(start), length);
  if (span.end > span.begin) madvise(reinterpret_cast<void*>(span.begin), span.end - span.begin, MADV_HUGEPAGE);
}

}  // namespace cameo
