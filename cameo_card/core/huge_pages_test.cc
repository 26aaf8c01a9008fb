#include "core/huge_pages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace cameo {
namespace {

constexpr uintptr_t kPage = kHugePageBytes;

TEST(HugePages, OnlyWholeAlignedPagesInsideTheBlockAreAdvised) {
  struct Case {
    const char* name;
    uintptr_t start;
    size_t length;
    HugePageSpan expected;
  };
  const Case cases[] = {
      {"aligned, two pages", 4 * kPage, 2 * kPage, {4 * kPage, 6 * kPage}},
      {"unaligned start loses its first part", 4 * kPage + 16, 3 * kPage, {5 * kPage, 7 * kPage}},
      {"unaligned end loses its last part", 4 * kPage, 3 * kPage - 1, {4 * kPage, 6 * kPage}},
      {"two pages long, but across three", 4 * kPage + 4096, 2 * kPage, {5 * kPage, 6 * kPage}},
      {"shorter than a page", 4 * kPage, kPage - 1, {4 * kPage, 4 * kPage}},
      {"a page long, unaligned", 4 * kPage + 1, kPage, {5 * kPage, 5 * kPage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HugePageSpan span = hugePagesWithin(c.start, c.length);
    EXPECT_EQ(span.begin, c.expected.begin);
    EXPECT_EQ(span.end, c.expected.end);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The kernel's flags of the mapping that holds `address` ("hg": advised
// for huge pages), from /proc/self/smaps.
std::string mappingFlags(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}
#endif

TEST(HugePages, LargeBlocksOfTheProgramsAllocatorAreAdvised) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds keep their own operator new";
#else
  // The test program links the program's operator new: a block of several
  // huge pages is advised before anything is written to it, whether or not
  // it asks for more than the usual alignment.
  const size_t size = 3 * kHugePageBytes;
  for (const size_t alignment : {size_t(0), size_t(4096)}) {
    SCOPED_TRACE(alignment);
    void* block = alignment ? operator new(size, std::align_val_t(alignment)) : operator new(size);
    const HugePageSpan span = hugePagesWithin(reinterpret_cast<uintptr_t>(block), size);
    ASSERT_LT(span.begin, span.end);
    EXPECT_NE(mappingFlags(reinterpret_cast<void*>(span.begin)).find(" hg"), std::string::npos);
    EXPECT_NE(mappingFlags(reinterpret_cast<void*>(span.end - 1)).find(" hg"), std::string::npos);
    alignment ? operator delete(block, std::align_val_t(alignment)) : operator delete(block);
  }
#endif
}

}  // namespace
}  // namespace cameo
