// The coverage rule deciding whether a mask shows enough of a person: more
// than 0.5 % of its pixels must be above the middle value 128.
#pragma once

#include <cstdint>

namespace cameo {

// The mask byte must be above this to count as person (129..255 count).
constexpr uint8_t kCoverageThreshold = 128;
// The count must exceed (width * height) / kCoverageDivisor, integer division.
constexpr int64_t kCoverageDivisor = 200;

// Bytes above kCoverageThreshold among exactly width x height pixels, row r
// starting at base + r * bytesPerRow; bytes past `width` in a row are never
// read. A null base counts 0. Reads each byte once; allocates nothing.
int64_t coverageCount(const uint8_t* base, int64_t width, int64_t height, int64_t bytesPerRow);

// True only when coverageCount(...) > (width * height) / kCoverageDivisor.
bool coveragePasses(const uint8_t* base, int64_t width, int64_t height, int64_t bytesPerRow);

}  // namespace cameo
