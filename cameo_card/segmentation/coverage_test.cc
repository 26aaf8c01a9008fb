/*
 * Checks the count and the pass rule on masks built from a table of cases, with and without row
 * padding, and on a null base.
 */
#include "segmentation/coverage.h"

#include <vector>

#include <gtest/gtest.h>

namespace cameo {
namespace {

struct CoverageCase {
  const char* name;
  int64_t width, height, bytesPerRow;
  int64_t personBytes;   // bytes set to personValue, in reading order
  uint8_t personValue;
  uint8_t rowPadding;    // value of the bytes past the width in each row
  int64_t expectedCount;
  bool expectedPass;
};

std::vector<uint8_t> makeMask(const CoverageCase& c) {
  std::vector<uint8_t> bytes(size_t(c.bytesPerRow * c.height), c.rowPadding);
  int64_t placed = 0;
  for (int64_t row = 0; row < c.height; ++row) {
    for (int64_t column = 0; column < c.width; ++column) {
      // placed advances on each pixel, so the first personBytes pixels in reading order get the
      // value and the rest 0; padding bytes keep rowPadding.
      bytes[size_t(row * c.bytesPerRow + column)] = placed++ < c.personBytes ? c.personValue : 0;
    }
  }
  return bytes;
}

TEST(Coverage, CountsBytesAboveTheMiddleAgainstHalfAPercent) {
  // The 30 x 7 mask has 3 padding bytes per row at 255, so counting them would give 231 instead of
  // 210. In the 640-byte rows the padding alone would lift a refused mask over its limit.
  const CoverageCase cases[] = {
      // 512 x 384: limit 196,608 / 200 = 983.
      {"983 person bytes are refused", 512, 384, 512, 983, 255, 0, 983, false},
      {"984 person bytes pass", 512, 384, 512, 984, 255, 0, 984, true},
      {"128 is not person", 20, 20, 20, 400, 128, 0, 0, false},
      {"129 is person", 20, 20, 20, 3, 129, 0, 3, true},  // limit 2
      {"row padding is never counted", 512, 384, 640, 983, 255, 255, 983, false},
      {"a padded full mask counts only its pixels", 30, 7, 33, 210, 200, 255, 210, true},
      {"all zero is refused", 64, 48, 64, 0, 0, 0, 0, false},
      {"a tiny mask needs one person byte", 10, 10, 10, 1, 255, 0, 1, true},  // limit 0
  };
  for (const CoverageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = makeMask(c);
    EXPECT_EQ(coverageCount(bytes.data(), c.width, c.height, c.bytesPerRow), c.expectedCount);
    EXPECT_EQ(coveragePasses(bytes.data(), c.width, c.height, c.bytesPerRow), c.expectedPass);
  }
}

TEST(Coverage, UnreachableMaskCountsNothing) {
  EXPECT_EQ(coverageCount(nullptr, 512, 384, 512), 0);
  // The null base counts 0, which does not exceed the limit of 983.
  EXPECT_FALSE(coveragePasses(nullptr, 512, 384, 512));
}

}  // namespace
}  // namespace cameo
