/*
 * Checks the box blur against a slow, direct Gaussian convolution used as the reference. The tests
 * cover the chosen widths by themselves, then a blurred square in a padded plane, then sigmas too
 * small to change anything. The padded plane goes through the blur while a packed copy of the same
 * pixels feeds the reference, which knows no stride.
 */
#include "title/alpha_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace cameo {
namespace {

// Plain 2-D convolution with a sampled, normalised Gaussian; zeros outside.
std::vector<double> referenceGaussian(const std::vector<uint8_t>& in, int width, int height, double sigma) {
  // Weights beyond four sigma are negligible. Sigma 4 gives a reach of 16, so 33 weights per axis.
  const int reach = static_cast<int>(std::ceil(4 * sigma));
  std::vector<double> kernel(2 * reach + 1);
  double total = 0;
  for (int i = -reach; i <= reach; ++i) total += kernel[i + reach] = std::exp(-i * i / (2 * sigma * sigma));
  // Dividing by the total makes the weights sum to 1, so the inside of a large solid area keeps
  // its value.
  for (double& k : kernel) k /= total;
  std::vector<double> out(in.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
          sum += kernel[dx + reach] * kernel[dy + reach] * in[sy * width + sx];
        }
      out[y * width + x] = sum;
    }
  return out;
}

TEST(BoxWidthsForSigma, VarianceOfTheThreeBoxesMatchesTheGaussian) {
  for (double sigma : {1.0, 2.37, 5.0, 14.76, 29.5}) {
    SCOPED_TRACE(sigma);
    double variance = 0;
    for (int w : boxWidthsForSigma(sigma)) {
      EXPECT_EQ(w % 2, 1);
      // Variances of successive box passes add. For sigma 5 the widths 9, 9, 11 give (80 + 80 +
      // 120) / 12 = 23.3, a deviation of 4.83.
      variance += (w * w - 1) / 12.0;
    }
    // Odd widths step the variance in coarse units; within one step of the target.
    EXPECT_NEAR(std::sqrt(variance), sigma, 0.35);
  }
}

TEST(BlurAlphaPlane, SolidSquareBlursLikeAGaussianAndKeepsRowPadding) {
  constexpr int kWidth = 61, kHeight = 47, kStride = 64;
  constexpr uint8_t kPadding = 0xAB;
  for (double sigma : {1.5, 4.0}) {
    SCOPED_TRACE(sigma);
    std::vector<uint8_t> plane(kStride * kHeight, kPadding), packed(kWidth * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The 16 x 16 square lies at least 15 pixels from each edge. At sigma 4 the widths 7, 7, 9
        // spread it by 3 + 3 + 4 = 10 pixels, so no ink leaves the plane and the sums can be
        // compared.
        const bool inSquare = x >= 20 && x < 36 && y >= 15 && y < 31;
        plane[y * kStride + x] = packed[y * kWidth + x] = inSquare ? 255 : 0;
      }
    blurAlphaPlane(plane.data(), kWidth, kHeight, kStride, sigma);
    const std::vector<double> expected = referenceGaussian(packed, kWidth, kHeight, sigma);

    double maxError = 0, blurredSum = 0, originalSum = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        maxError = std::max(maxError, std::abs(plane[y * kStride + x] - expected[y * kWidth + x]));
        blurredSum += plane[y * kStride + x];
        originalSum += packed[y * kWidth + x];
      }
      for (int x = kWidth; x < kStride; ++x) ASSERT_EQ(plane[y * kStride + x], kPadding);
    }
    EXPECT_LE(maxError, 8.0);  // of 255: box passes only approximate the bell
    EXPECT_NEAR(blurredSum, originalSum, originalSum * 0.01);  // ink is spread, not lost
  }
}

TEST(BlurAlphaPlane, NegligibleSigmaLeavesThePlaneUnchanged) {
  std::vector<uint8_t> plane = {0, 255, 7, 128, 0, 64};
  const std::vector<uint8_t> original = plane;
  // Sigma 0 is turned away at the start; 0.3 passes that check but yields widths 1, 1, 1, which
  // also return early.
  for (double sigma : {0.0, 0.3}) {
    blurAlphaPlane(plane.data(), 3, 2, 3, sigma);
    EXPECT_EQ(plane, original);
  }
}

}  // namespace
}  // namespace cameo
