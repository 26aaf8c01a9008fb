/*
 * Runs a table of extents through canvasSizeOf: accepted rows compare the resulting sides, refused
 * ones the message of the IntroError thrown. The origin stays at zero throughout, so only width
 * and height vary.
 */
#include "intake/canvas_size.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/intro_error.h"

namespace cameo {
namespace {

TEST(CanvasSize, TruncatesAndChecksTheLimits) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double width;
    double height;
    bool accepted;
    int64_t canvasWidth = 0;
    int64_t canvasHeight = 0;
  };
  // The area limit is tested as width against 36,000,000 / height: 240 gives 150000, so 150001 is
  // refused, and 6001 gives 5999, so 6000 is. Sides of 9.2e18 still fit in int64_t and are refused
  // by the same division, which yields 0.
  const Case cases[] = {
      {"smallest", 320, 240, true, 320, 240},
      {"fractions truncated", 320.9, 240.99, true, 320, 240},
      {"largest area", 6000, 6000, true, 6000, 6000},
      {"long strip within the area", 150000, 240, true, 150000, 240},
      {"width truncated below the minimum", 319.99, 240, false},
      {"too narrow", 319, 240, false},
      {"too low", 320, 239, false},
      {"area one row over", 6000, 6001, false},
      {"area over by one column", 150001, 240, false},
      {"product beyond 64 bits", 5e9, 5e9, false},
      {"sides at the edge of 64 bits", 9.2e18, 9.2e18, false},
      {"side beyond 64 bits", 1e19, 240, false},
      {"negative", -640, 480, false},
      {"infinite", inf, 480, false},
      {"not a number", 640, nan, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect extent{0, 0, c.width, c.height};
    if (c.accepted) {
      const Canvas size = canvasSizeOf(extent);
      EXPECT_EQ(size.width, c.canvasWidth);
      EXPECT_EQ(size.height, c.canvasHeight);
    } else {
      try {
        canvasSizeOf(extent);
        // Reached only when nothing was thrown; the failure is nonfatal, so the remaining rows
        // still run.
        ADD_FAILURE() << "accepted";
      } catch (const IntroError& error) {
        EXPECT_EQ(error.message(), "PERSON_IMAGE_INVALID");
      }
    }
  }
}

}  // namespace
}  // namespace cameo
