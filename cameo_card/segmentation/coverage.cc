/*
 * Counts mask bytes above a threshold row by row and passes the mask when the count exceeds a
 * fixed share of its pixels.
 */
#include "segmentation/coverage.h"

namespace cameo {

int64_t coverageCount(const uint8_t* base, int64_t width, int64_t height, int64_t bytesPerRow) {
  if (base == nullptr) return 0;
  int64_t count = 0;
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* pixel = base + row * bytesPerRow;
    for (int64_t column = 0; column < width; ++column) count += pixel[column] > kCoverageThreshold ? 1 : 0;
  }
  return count;
}

bool coveragePasses(const uint8_t* base, int64_t width, int64_t height, int64_t bytesPerRow) {
  // Rounds down: under 200 pixels the limit is 0, so one counted byte passes.
  const int64_t limit = (width * height) / kCoverageDivisor;
  return coverageCount(base, width, height, bytesPerRow) > limit;
}

}  // namespace cameo
