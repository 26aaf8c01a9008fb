#include "segmentation/mask_refinement.h"

#include <gtest/gtest.h>

#include <cstring>

#include "segmentation/matte_planes.h"
#include "segmentation/segmentation_error.h"
#include "segmentation/segmentation_test_support.h"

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

// A low-resolution mask: background left of lowEdge, person from
// lowEdge + kRamp on, with the soft ramp between that a network gives.
constexpr uint8_t kRamp[] = {32, 96, 160, 224};
PersonMask rampMask(int64_t width, int64_t height, int64_t lowEdge, int64_t bytesPerRow, uint8_t padding) {
  PersonMask mask{width, height, bytesPerRow, std::vector<uint8_t>(size_t(bytesPerRow * height), padding)};
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      const int64_t offset = x - lowEdge;
      mask.bytes[size_t(y * bytesPerRow + x)] = offset < 0 ? 0 : offset < 4 ? kRamp[offset] : 255;
    }
  }
  return mask;
}

TEST(MaskRefinement, TransitionSnapsToTheGuideEdge) {
  // A 256-wide mask refined onto a 1024-wide photograph whose edge lies at
  // column 658, the middle of the mask's ramp. Plain bilinear upsampling
  // rises at most 16 per column over 24 columns; the refined mask must
  // take its big step exactly at the photograph's edge.
  constexpr int64_t kWidth = 1024, kHeight = 48, kEdge = 658;
  const PersonMask refined = refineMask(rampMask(256, 12, 162, 256, 0), edgeGuide(kWidth, kHeight, kEdge));
  ASSERT_EQ(refined.width, kWidth);
  ASSERT_EQ(refined.height, kHeight);
  ASSERT_EQ(refined.bytesPerRow, kWidth);
  const int64_t row = kHeight / 2;
  auto at = [&](int64_t x) { return int(refined.bytes[size_t(row * kWidth + x)]); };
  int64_t steepest = 0;
  int largestStep = 0;
  for (int64_t x = kEdge - 24; x <= kEdge + 24; ++x) {
    if (at(x) - at(x - 1) > largestStep) largestStep = at(x) - at(x - 1), steepest = x;
  }
  EXPECT_EQ(steepest, kEdge);
  EXPECT_GT(largestStep, 100);
  EXPECT_EQ(at(kEdge - 24), 0);
  EXPECT_EQ(at(kEdge + 16), 255);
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

TEST(MaskRows, AMaskOfTheTargetsSizeReadsAsItsResampledPlane) {
  // Bytes of every value, rows padded; the plain reading is the mask as a
  // float plane resampled onto its own size.
  constexpr int64_t kWidth = 37, kHeight = 11, kBytesPerRow = 40;
  PersonMask mask{kWidth, kHeight, kBytesPerRow, std::vector<uint8_t>(size_t(kBytesPerRow * kHeight), 77)};
  for (int64_t y = 0; y < kHeight; ++y)
    for (int64_t x = 0; x < kWidth; ++x) mask.bytes[size_t(y * kBytesPerRow + x)] = uint8_t((y * kWidth + x) * 7 % 256);
  matte::Plane plane(kWidth, kHeight);
  for (int64_t y = 0; y < kHeight; ++y)
    for (int64_t x = 0; x < kWidth; ++x) plane.at(x, y) = mask.bytes[size_t(y * kBytesPerRow + x)] * (1.0f / 255.0f);
  const matte::Taps columns = matte::bilinearTaps(kWidth, kWidth), rows = matte::bilinearTaps(kHeight, kHeight);
  const matte::MaskRows direct(mask, kWidth, kHeight);
  std::vector<float> expected(kWidth), read(kWidth);
  for (int64_t y = 0; y < kHeight; ++y) {
    matte::sampleRow(plane, columns, rows, y, expected.data());
    direct.read(y, read.data());
    ASSERT_EQ(0, std::memcmp(read.data(), expected.data(), sizeof(float) * kWidth)) << "row " << y;
  }
}

TEST(MaskRefinement, InconsistentImagesAreErrors) {
  const PersonMask good = rampMask(8, 8, 2, 8, 0);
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
