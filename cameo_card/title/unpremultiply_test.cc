/*
 * Converts one row of four pixels twice, into a separate buffer and then over its own memory, and
 * expects the same bytes both times.
 */
#include "title/unpremultiply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace cameo {
namespace {

constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

TEST(UnpremultiplyArgbRow, RestoresStraightColourAndRoundsAlsoInPlace) {
  // In the last pixel red is (139 * 255 + 102) / 204 = 174 and blue is (175 * 255 + 102) / 204 =
  // 219, both after integer division.
  const std::vector<uint32_t> row = {
      argb(0, 0, 0, 0),          // transparent
      argb(255, 10, 200, 255),   // opaque: unchanged
      argb(128, 64, 128, 0),     // half: 64 * 255 / 128 = 127.5 rounds up
      argb(204, 139, 204, 175),  // 0.8 alpha of (0.68, 1.0, 0.86)
  };
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 10, 200, 255, 255, 128, 255, 0, 128, 174, 255, 219, 204};
  std::vector<uint8_t> rgba(4 * row.size());
  unpremultiplyArgbRow(row.data(), static_cast<int>(row.size()), rgba.data());
  EXPECT_EQ(rgba, expected);

  std::vector<uint32_t> inPlace = row;
  unpremultiplyArgbRow(inPlace.data(), static_cast<int>(inPlace.size()), reinterpret_cast<uint8_t*>(inPlace.data()));
  std::vector<uint8_t> inPlaceBytes(rgba.size());
  // Copied out as bytes so that the vectors compare directly.
  std::memcpy(inPlaceBytes.data(), inPlace.data(), inPlaceBytes.size());
  EXPECT_EQ(inPlaceBytes, expected);
}

}  // namespace
}  // namespace cameo
