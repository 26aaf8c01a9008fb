// The person's edges end to end on a synthetic photograph whose truth is
// known: a textured red "person" on a flat blue wall, mixed along a soft
// edge, and coarse probabilities shaped like a network's: blurry, and
// spilling well over the wall. The refined matte must find the true edge,
// and the person layer must carry the person's colour, not the wall's, where
// it is half transparent.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>

#include "imaging/encoded_test_image.h"
#include "layers/layers.h"
#include "segmentation/foreground_estimation.h"
#include "segmentation/mask_refinement.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

constexpr int kCanvasWidth = 800, kCanvasHeight = 600;
constexpr int kGuideWidth = 400, kGuideHeight = 300;
constexpr float kPerson[3] = {200, 70, 50};
constexpr float kWall[3] = {60, 110, 210};

// True alpha at canvas point (x, y) (top-left origin, canvas pixels): an
// ellipse whose edge ramps from person to wall over 8 canvas pixels.
double trueAlpha(double x, double y) {
  const double dx = (x - 400) / 230, dy = (y - 330) / 200;
  const double outside = (std::sqrt(dx * dx + dy * dy) - 1) * 215;  // about canvas pixels beyond the edge
  return std::clamp(0.5 - outside / 8, 0.0, 1.0);
}

// The person's colour: a fine texture of +-6 levels around kPerson.
float personColour(int c, double x, double y) { return kPerson[c] + 6.0f * float(std::sin(x * 0.9) * std::cos(y * 0.7)); }

Image syntheticPhotograph() {
  initImaging();
  std::vector<uint8_t> pixels;
  for (int row = 0; row < kCanvasHeight; ++row)
    for (int col = 0; col < kCanvasWidth; ++col) {
      const double x = col + 0.5, y = row + 0.5, a = trueAlpha(x, y);
      for (int c = 0; c < 3; ++c)
        pixels.push_back(uint8_t(std::lround(a * personColour(c, x, y) + (1 - a) * kWall[c])));
      pixels.push_back(255);
    }
  vips::VImage image =
      vips::VImage::new_from_memory(pixels.data(), pixels.size(), kCanvasWidth, kCanvasHeight, 4, VIPS_FORMAT_UCHAR);
  return *Image::decode(std::make_shared<const std::string>(encodedByLibvips(image, ".png")));
}

// Coarse probabilities at 100 x 75: the edge pushed 10 canvas pixels out over
// the wall and blurred across 60, so a broad band of wall is half person.
PersonMask coarseProbabilities() {
  constexpr int kWidth = 100, kHeight = 75;
  PersonMask mask{kWidth, kHeight, kWidth, std::vector<uint8_t>(kWidth * kHeight)};
  for (int row = 0; row < kHeight; ++row)
    for (int col = 0; col < kWidth; ++col) {
      const double x = (col + 0.5) * 8, y = (row + 0.5) * 8;
      const double dx = (x - 400) / 230, dy = (y - 330) / 200;
      const double outside = (std::sqrt(dx * dx + dy * dy) - 1) * 215 - 10;
      mask.bytes[size_t(row * kWidth + col)] = uint8_t(std::lround(255 * std::clamp(0.5 - outside / 60, 0.0, 1.0)));
    }
  return mask;
}

struct Matte {
  Image photograph;
  RgbImage guide;
  PersonMask refined;
};

Matte refinedMatte() {
  Matte matte{syntheticPhotograph(), {}, {}};
  matte.guide = RgbImage{kGuideWidth, kGuideHeight, matte.photograph.renderRgb8(kGuideWidth, kGuideHeight)};
  matte.refined = refineMask(coarseProbabilities(), matte.guide);
  return matte;
}

TEST(PersonEdges, RefinedMatteFindsTheTrueEdgeOverAFlatWall) {
  const Matte matte = refinedMatte();
  const PersonMask coarse = coarseProbabilities();
  // Mean error against the true alpha (at guide pixel centres) over the band
  // the coarse probabilities leave uncertain, for the refined matte and for
  // the coarse probabilities upsampled plainly, as a scale.
  double refinedError = 0, plainError = 0;
  int count = 0;
  for (int row = 0; row < kGuideHeight; ++row)
    for (int col = 0; col < kGuideWidth; ++col) {
      const double truth = trueAlpha((col + 0.5) * 2, (row + 0.5) * 2);
      const int coarseCol = std::min(99, col / 4), coarseRow = std::min(74, row / 4);
      const double plain = coarse.bytes[size_t(coarseRow * 100 + coarseCol)] / 255.0;
      if (plain <= 0.02 || plain >= 0.98) continue;
      refinedError += std::fabs(matte.refined.bytes[size_t(row * kGuideWidth + col)] / 255.0 - truth);
      plainError += std::fabs(plain - truth);
      ++count;
    }
  ASSERT_GT(count, 2000);
  refinedError /= count;
  plainError /= count;
  // Measured: refined 0.007, plain 0.26.
  EXPECT_LT(refinedError, 0.02) << "plain upsampling: " << plainError;
  EXPECT_GT(plainError, 0.15);
}

TEST(PersonEdges, PersonLayerCarriesThePersonsColourWhereItIsHalfTransparent) {
  const Matte matte = refinedMatte();
  const Canvas canvas{kCanvasWidth, kCanvasHeight};
  RgbImage foreground = estimateForeground(matte.guide, matte.refined);
  auto edgeColours = std::make_shared<EdgeColours>(
      EdgeColours{kGuideWidth, kGuideHeight, std::move(foreground.pixels), matte.guide.pixels});
  const Image mask = Image::fromMask(matte.refined.bytes.data(), kGuideWidth, kGuideHeight, kGuideWidth)
                         .transformed(AffineTransform::scale(2, 2), EdgeMode::kClamp);
  const std::vector<uint8_t> layer = personLayer(matte.photograph, mask, edgeColours, canvas).renderRgba8();
  const std::vector<uint8_t> plainLayer = personLayer(matte.photograph, mask, nullptr, canvas).renderRgba8();

  // Over the pixels the layer shows between a quarter and three quarters
  // opaque: mean and largest distance from the person's own colour.
  double sum = 0, plainSum = 0, largest = 0;
  int count = 0;
  for (int row = 0; row < kCanvasHeight; ++row)
    for (int col = 0; col < kCanvasWidth; ++col) {
      const size_t i = size_t(row * kCanvasWidth + col) * 4;
      if (layer[i + 3] < 64 || layer[i + 3] > 192) continue;
      for (int c = 0; c < 3; ++c) {
        const double want = personColour(c, col + 0.5, row + 0.5);
        const double off = std::fabs(layer[i + size_t(c)] - want);
        sum += off;
        plainSum += std::fabs(plainLayer[i + size_t(c)] - want);
        largest = std::max(largest, off);
      }
      ++count;
    }
  ASSERT_GT(count, 500);
  // Measured: mean 3.7 levels (the texture alone is up to 6), largest 13;
  // the photograph's own colour there is 57 off on average.
  EXPECT_LT(sum / (3 * count), 6.0) << "without edge colours: " << plainSum / (3 * count);
  EXPECT_LT(largest, 24.0);
  EXPECT_GT(plainSum / (3 * count), 25.0);

  // Opaque pixels are the photograph's exactly; clear ones stay clear.
  const std::vector<uint8_t> photo = matte.photograph.renderRgba8();
  for (size_t i = 0; i < layer.size(); i += 4) {
    if (layer[i + 3] == 255) {
      ASSERT_TRUE(std::equal(&layer[i], &layer[i + 3], &photo[i])) << i / 4;
    }
    if (plainLayer[i + 3] == 0) {
      ASSERT_EQ(layer[i + 3], 0) << i / 4;
    }
  }
}

TEST(PersonEdges, MismatchedSizesAreErrors) {
  const RgbImage photo{4, 3, std::vector<uint8_t>(4 * 3 * 3, 100)};
  EXPECT_THROW(estimateForeground(photo, PersonMask{4, 2, 4, std::vector<uint8_t>(8, 128)}), SegmentationError);
  EXPECT_THROW(estimateForeground(photo, PersonMask{4, 3, 4, std::vector<uint8_t>(5, 128)}), SegmentationError);
  EXPECT_THROW(estimateForeground(RgbImage{4, 3, std::vector<uint8_t>(7)}, PersonMask{4, 3, 4, std::vector<uint8_t>(12)}),
               SegmentationError);

  initImaging();
  const uint8_t grey[] = {128, 128, 128, 128};
  const Image mask = Image::fromMask(grey, 2, 2, 2);
  for (const EdgeColours& bad : {EdgeColours{2, 2, std::vector<uint8_t>(12), std::vector<uint8_t>(11)},
                                 EdgeColours{2, 2, std::vector<uint8_t>(9), std::vector<uint8_t>(12)},
                                 EdgeColours{0, 2, {}, {}}}) {
    EXPECT_THROW(mask.cutOut(mask, std::make_shared<EdgeColours>(bad)), ImagingError);
  }
}

}  // namespace
}  // namespace cameo
