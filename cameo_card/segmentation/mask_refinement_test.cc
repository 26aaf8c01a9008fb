#include "mask_refinement.h"

#include <gtest/gtest.h>

#include "segmentation_error.h"
#include "segmentation_test_support.h"

namespace cameo {
namespace {

// A guide with a sharp vertical edge: dark left of edgeColumn, light right.
RgbImage edgeGuide(int64_t width, int64_t height, int64_t edgeColumn) {
  RgbImage guide = testing::uniformImage(width, height, 30);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = edgeColumn; x < width; ++x) {
      for (int64_t c = 0; c < 3; ++c) guide.pixels[size_t((y * width + x) * 3 + c)] = 220;
    }
  }
  return guide;
}

// A low-resolution mask whose person (right part) starts at column lowEdge,
// with a one-pixel soft step as a network gives.
PersonMask stepMask(int64_t width, int64_t height, int64_t lowEdge, int64_t bytesPerRow, uint8_t padding) {
  PersonMask mask{width, height, bytesPerRow, std::vector<uint8_t>(size_t(bytesPerRow * height), padding)};
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      mask.bytes[size_t(y * bytesPerRow + x)] = x < lowEdge ? 0 : x == lowEdge ? 128 : 255;
    }
  }
  return mask;
}

TEST(MaskRefinement, TransitionSnapsToTheGuideEdge) {
  // 32 columns upsampled 32 times: the low-res step at column 20 spans
  // columns 640..672 of the guide; the photograph's edge is at 656.
  constexpr int64_t kWidth = 1024, kHeight = 64, kEdge = 656;
  const PersonMask refined = refineMask(stepMask(32, 2, 20, 32, 0), edgeGuide(kWidth, kHeight, kEdge));
  ASSERT_EQ(refined.width, kWidth);
  ASSERT_EQ(refined.height, kHeight);
  ASSERT_EQ(refined.bytesPerRow, kWidth);
  const int64_t row = kHeight / 2;
  auto at = [&](int64_t x) { return int(refined.bytes[size_t(row * kWidth + x)]); };
  // A plain bilinear upsampling is about half way at the edge +- 8 px;
  // the refined mask is nearly decided there.
  EXPECT_LT(at(kEdge - 8), 40);
  EXPECT_GT(at(kEdge + 8), 215);
  EXPECT_LT(at(kEdge - 40), 5);
  EXPECT_GT(at(kEdge + 40), 250);
}

TEST(MaskRefinement, ConstantMasksStayConstantAndRowPaddingIsIgnored) {
  for (uint8_t value : {uint8_t(0), uint8_t(255)}) {
    SCOPED_TRACE(int(value));
    // Row padding holds the opposite value; it must not leak in.
    PersonMask lowRes{16, 12, 20, std::vector<uint8_t>(20 * 12, uint8_t(255 - value))};
    for (int64_t y = 0; y < 12; ++y) {
      for (int64_t x = 0; x < 16; ++x) lowRes.bytes[size_t(y * 20 + x)] = value;
    }
    const PersonMask refined = refineMask(lowRes, edgeGuide(300, 200, 150));
    ASSERT_EQ(refined.bytes.size(), 300u * 200u);
    for (uint8_t byte : refined.bytes) ASSERT_NEAR(byte, value, 1);
  }
}

TEST(MaskRefinement, InconsistentImagesAreErrors) {
  const PersonMask good = stepMask(8, 8, 4, 8, 0);
  RgbImage badGuide = testing::uniformImage(10, 10, 0);
  badGuide.pixels.pop_back();
  EXPECT_THROW(refineMask(good, badGuide), SegmentationError);
  PersonMask shortMask = good;
  shortMask.bytes.resize(10);
  EXPECT_THROW(refineMask(shortMask, testing::uniformImage(10, 10, 0)), SegmentationError);
  EXPECT_THROW(refineMask(PersonMask{}, testing::uniformImage(10, 10, 0)), SegmentationError);
}

}  // namespace
}  // namespace cameo
