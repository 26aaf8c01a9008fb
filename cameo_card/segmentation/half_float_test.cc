/*
 * Checks halfToFloat on hand-picked bit patterns from each branch of the conversion, comparing for
 * exact equality rather than closeness.
 */
#include "segmentation/half_float.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace cameo {
namespace {

TEST(HalfFloat, ConvertsEveryClassOfValueExactly) {
  struct Case {
    uint16_t half;
    float expected;
  };
  // For example, 0x3555 has exponent 13 and mantissa 341, so it is (1 + 341/1024) / 4 =
  // 0.333251953125.
  const Case cases[] = {
      {0x0000, 0.0f},
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x3555, 0.333251953125f},
      {0x7BFF, 65504.0f},                        // largest finite
      {0x0400, std::ldexp(1.0f, -14)},           // smallest normal
      {0x0001, std::ldexp(1.0f, -24)},           // smallest subnormal
      {0x03FF, 1023.0f * std::ldexp(1.0f, -24)}, // largest subnormal
      {0x8001, -std::ldexp(1.0f, -24)},
      {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.half);
    EXPECT_EQ(halfToFloat(c.half), c.expected);
  }
  // Equality cannot test these two: -0 equals +0, and NaN equals nothing.
  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
  EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
}

}  // namespace
}  // namespace cameo
