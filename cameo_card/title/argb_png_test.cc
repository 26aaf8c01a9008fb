/*
 * Tests the pixel conversion directly, then the whole encoder by decoding its output again, then
 * the arguments it refuses. The round trip uses a small card whose corners differ, so flipped
 * rows, swapped channels or a misread stride would show up as a wrong colour at a known place.
 */
#include "title/argb_png.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "title/decoded_png.h"

namespace cameo {
namespace {

constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

TEST(UnpremultiplyArgbRow, RestoresStraightColourAndRounds) {
  const std::vector<uint32_t> row = {
      argb(0, 0, 0, 0),          // transparent
      argb(255, 10, 200, 255),   // opaque: unchanged
      argb(128, 64, 128, 0),     // half: 64 * 255 / 128 = 127.5 rounds up
      argb(204, 139, 204, 175),  // 0.8 alpha of (0.68, 1.0, 0.86)
  };
  std::vector<uint8_t> rgba(4 * row.size());
  unpremultiplyArgbRow(row.data(), static_cast<int>(row.size()), rgba.data());
  // The last pixel shows rounding at alpha 204: 139 becomes 173.75 and rounds to 174, 204 becomes
  // 255, and 175 becomes 218.75 and rounds to 219.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 10, 200, 255, 255, 128, 255, 0, 128, 174, 255, 219, 204};
  EXPECT_EQ(rgba, expected);
}

// A 4 x 3 card with a named colour in each corner; rows padded to 5 words.
TEST(EncodePremultipliedArgbAsPng, RoundTripsCornersTopRowFirstAndMarksSrgb) {
  constexpr int kWidth = 4, kHeight = 3, kStrideWords = 5;
  std::array<uint32_t, kStrideWords * kHeight> pixels{};
  pixels.fill(0xDEADBEEF);  // padding must never be read as pixels
  // Clears the four visible words of each row and leaves the fifth at the fill value, so reading
  // rows as if they were packed would bring that value into the picture.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels[y * kStrideWords + x] = 0;
  pixels[0] = argb(255, 255, 0, 0);                                   // top-left red
  pixels[kWidth - 1] = argb(255, 0, 255, 0);                          // top-right green
  // Premultiplied blue 128 at alpha 128 comes back as straight blue 255, with the alpha unchanged.
  pixels[(kHeight - 1) * kStrideWords] = argb(128, 0, 0, 128);        // bottom-left half blue
  pixels[(kHeight - 1) * kStrideWords + kWidth - 1] = argb(255, 255, 255, 255);  // bottom-right white

  // No filter, the "sub" filter, and all five filter bits together, which lets libpng choose per
  // row. The decoded pixels must be the same for each.
  for (int filter : {0x08, 0x10, 0xF8}) {
    SCOPED_TRACE(filter);
    const std::optional<std::string> png = encodePremultipliedArgbAsPng(
        reinterpret_cast<const uint8_t*>(pixels.data()), kWidth, kHeight, kStrideWords * 4, {1, filter, 3});
    ASSERT_TRUE(png.has_value());
    // Chunk names are stored uncompressed, so the marker can be found in the raw bytes.
    EXPECT_NE(png->find("sRGB"), std::string::npos);
    const std::optional<DecodedPng> decoded = decodePng(*png);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, kWidth);
    ASSERT_EQ(decoded->height, kHeight);
    auto at = [&](int x, int y) {
      const uint8_t* p = decoded->pixel(x, y);
      // Widened to int so that a failed comparison prints numbers and not characters.
      return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(3, 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(at(0, 2), (std::array<int, 4>{0, 0, 255, 128}));
    EXPECT_EQ(at(3, 2), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(1, 1), (std::array<int, 4>{0, 0, 0, 0}));
  }
}

TEST(EncodePremultipliedArgbAsPng, RejectsMissingPixelsAndShortStride) {
  const std::array<uint32_t, 4> pixels{};
  const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
  // Each call breaks one rule and keeps the rest valid: null pixels, a stride of 4 where two
  // pixels need 8 bytes, and a zero width.
  EXPECT_FALSE(encodePremultipliedArgbAsPng(nullptr, 2, 2, 8).has_value());
  EXPECT_FALSE(encodePremultipliedArgbAsPng(bytes, 2, 2, 4).has_value());
  EXPECT_FALSE(encodePremultipliedArgbAsPng(bytes, 0, 2, 8).has_value());
}

}  // namespace
}  // namespace cameo
