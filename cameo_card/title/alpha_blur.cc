/*
 * Copies the alpha bytes into a packed float plane, runs the row passes and then the column
 * passes, and rounds back into the caller's rows once at the end. Two planes trade places after
 * each pass, so current holds the latest result and scratch receives the next. boxWidthsForSigma
 * supplies the widths, and the same three serve both directions.
 */
#include "title/alpha_blur.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace cameo {
namespace {

// The width arrays hold three entries and are filled by a loop up to this count, so a larger value
// would write past their end.
constexpr int kBoxPasses = 3;

// One box pass along a row: out[x] is the mean of in[x - r .. x + r], with
// zeros beyond the ends. Running sums keep it O(width) for any radius.
void boxPassRow(const float* in, float* out, int width, int radius) {
  const double scale = 1.0 / (2 * radius + 1);
  double sum = 0;
  // The window for x = 0, cut at the row's end. For input 0 0 9 0 0 and radius 1 the sum starts at
  // 0, gains the 9 and later drops it, giving 0 3 3 3 0.
  for (int i = 0; i <= std::min(radius, width - 1); ++i) sum += in[i];
  for (int x = 0; x < width; ++x) {
    out[x] = static_cast<float>(sum * scale);
    if (x + radius + 1 < width) sum += in[x + radius + 1];
    // This reads in[x - radius] after out[x - radius] was written, so in and out must not be the
    // same row.
    if (x - radius >= 0) sum -= in[x - radius];
  }
}

// The same pass down the columns, walking rows so memory is read in order.
void boxPassColumns(const float* in, float* out, int width, int height, int radius,
                    std::vector<double>& columnSums) {
  const double scale = 1.0 / (2 * radius + 1);
  // The sums are shared between passes, so what the last one left must be cleared.
  std::fill(columnSums.begin(), columnSums.end(), 0.0);
  for (int y = 0; y <= std::min(radius, height - 1); ++y) {
    const float* row = in + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) columnSums[x] += row[x];
  }
  for (int y = 0; y < height; ++y) {
    float* outRow = out + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) outRow[x] = static_cast<float>(columnSums[x] * scale);
    if (y + radius + 1 < height) {
      const float* added = in + static_cast<size_t>(y + radius + 1) * width;
      for (int x = 0; x < width; ++x) columnSums[x] += added[x];
    }
    if (y - radius >= 0) {
      const float* removed = in + static_cast<size_t>(y - radius) * width;
      for (int x = 0; x < width; ++x) columnSums[x] -= removed[x];
    }
  }
}

}  // namespace

std::array<int, 3> boxWidthsForSigma(double sigmaPx) {
  // A box of width w has variance (w^2 - 1) / 12; pick two neighbouring odd
  // widths and how many of each so the three variances add up to sigma^2.
  const double variance = sigmaPx * sigmaPx;
  const double idealWidth = std::sqrt(12.0 * variance / kBoxPasses + 1.0);
  int lower = static_cast<int>(std::floor(idealWidth));
  if (lower % 2 == 0) --lower;
  lower = std::max(lower, 1);
  const int upper = lower + 2;
  // Solves n * (lower^2 - 1) + (3 - n) * (upper^2 - 1) = 12 * sigma^2 for n. Sigma 5 gives an
  // ideal width of 10.05, so lower is 9, n is 1.5 and rounds to 2, and the widths are 9, 9, 11.
  const double lowerCount =
      (12.0 * variance - kBoxPasses * lower * lower - 4.0 * kBoxPasses * lower - 3.0 * kBoxPasses) /
      (-4.0 * lower - 4.0);
  const int lowerPasses = std::clamp(static_cast<int>(std::lround(lowerCount)), 0, kBoxPasses);
  std::array<int, 3> widths{};
  for (int i = 0; i < kBoxPasses; ++i) widths[i] = i < lowerPasses ? lower : upper;
  return widths;
}

void blurAlphaPlane(uint8_t* alpha, int width, int height, ptrdiff_t strideBytes, double sigmaPx) {
  // Written as a negated comparison so that a NaN sigma also returns here.
  if (width <= 0 || height <= 0 || !(sigmaPx > 0)) return;
  const std::array<int, 3> widths = boxWidthsForSigma(sigmaPx);
  if (widths == std::array<int, 3>{1, 1, 1}) return;

  const size_t pixelCount = static_cast<size_t>(width) * height;
  std::vector<float> current(pixelCount), scratch(pixelCount);
  for (int y = 0; y < height; ++y)
    std::copy_n(alpha + y * strideBytes, width, current.begin() + static_cast<ptrdiff_t>(y) * width);

  for (int boxWidth : widths) {
    const int radius = (boxWidth - 1) / 2;
    // Skips the swap as well, since scratch holds no new result for this width.
    if (radius == 0) continue;
    for (int y = 0; y < height; ++y) {
      const size_t rowStart = static_cast<size_t>(y) * width;
      boxPassRow(current.data() + rowStart, scratch.data() + rowStart, width, radius);
    }
    std::swap(current, scratch);
  }
  std::vector<double> columnSums(width);
  for (int boxWidth : widths) {
    const int radius = (boxWidth - 1) / 2;
    if (radius == 0) continue;
    boxPassColumns(current.data(), scratch.data(), width, height, radius, columnSums);
    std::swap(current, scratch);
  }

  for (int y = 0; y < height; ++y) {
    const float* row = current.data() + static_cast<size_t>(y) * width;
    uint8_t* outRow = alpha + y * strideBytes;
    for (int x = 0; x < width; ++x)
      outRow[x] = static_cast<uint8_t>(std::clamp(std::lround(row[x]), 0L, 255L));
  }
}

}  // namespace cameo
