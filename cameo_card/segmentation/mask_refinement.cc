#include "mask_refinement.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "segmentation_error.h"

namespace cameo {
namespace {

// Window radius at the working resolution and the regularisation of the
// colour covariance (guide in [0, 1]): larger values smooth more and follow
// fainter edges less.
constexpr int64_t kRadius = 4;
constexpr double kEpsilon = 1e-3;
constexpr int64_t kChannels = 3;

// One float plane of width x height values.
struct Plane {
  int64_t width = 0, height = 0;
  std::vector<float> values;
  Plane(int64_t w, int64_t h) : width(w), height(h), values(size_t(w * h)) {}
  float& at(int64_t x, int64_t y) { return values[size_t(y * width + x)]; }
  float at(int64_t x, int64_t y) const { return values[size_t(y * width + x)]; }
};

// Bilinear sampling positions along one axis (half-pixel centres, clamped).
struct Taps {
  std::vector<int64_t> first, second;
  std::vector<float> weight;  // of `second`
};

Taps bilinearTaps(int64_t sourceSize, int64_t targetSize) {
  Taps taps;
  const double scale = double(sourceSize) / double(targetSize);
  for (int64_t t = 0; t < targetSize; ++t) {
    double source = std::max(0.0, (double(t) + 0.5) * scale - 0.5);
    int64_t lower = std::min<int64_t>(int64_t(source), sourceSize - 1);
    taps.first.push_back(lower);
    taps.second.push_back(std::min(lower + 1, sourceSize - 1));
    taps.weight.push_back(float(source - double(lower)));
  }
  return taps;
}

Plane resample(const Plane& source, int64_t width, int64_t height) {
  Taps columns = bilinearTaps(source.width, width), rows = bilinearTaps(source.height, height);
  Plane target(width, height);
  for (int64_t y = 0; y < height; ++y) {
    const float wy = rows.weight[size_t(y)];
    for (int64_t x = 0; x < width; ++x) {
      const int64_t x0 = columns.first[size_t(x)], x1 = columns.second[size_t(x)];
      const float wx = columns.weight[size_t(x)];
      float top = source.at(x0, rows.first[size_t(y)]) * (1 - wx) + source.at(x1, rows.first[size_t(y)]) * wx;
      float bottom = source.at(x0, rows.second[size_t(y)]) * (1 - wx) + source.at(x1, rows.second[size_t(y)]) * wx;
      target.at(x, y) = top * (1 - wy) + bottom * wy;
    }
  }
  return target;
}

// Mean over the (2r+1)^2 window around each value, the window clipped at
// the borders. Running sums in double keep the variance terms exact enough.
Plane boxMean(const Plane& source, int64_t radius) {
  const int64_t w = source.width, h = source.height;
  Plane columnMeans(w, h);
  std::vector<double> sum(size_t(w), 0.0);
  for (int64_t y = 0; y < std::min(radius, h); ++y) {
    for (int64_t x = 0; x < w; ++x) sum[size_t(x)] += source.at(x, y);
  }
  for (int64_t y = 0; y < h; ++y) {
    if (y + radius < h) for (int64_t x = 0; x < w; ++x) sum[size_t(x)] += source.at(x, y + radius);
    if (y - radius - 1 >= 0) for (int64_t x = 0; x < w; ++x) sum[size_t(x)] -= source.at(x, y - radius - 1);
    const double count = double(std::min(y + radius, h - 1) - std::max<int64_t>(y - radius, 0) + 1);
    for (int64_t x = 0; x < w; ++x) columnMeans.at(x, y) = float(sum[size_t(x)] / count);
  }
  Plane result(w, h);
  for (int64_t y = 0; y < h; ++y) {
    double rowSum = 0;
    for (int64_t x = 0; x < std::min(radius, w); ++x) rowSum += columnMeans.at(x, y);
    for (int64_t x = 0; x < w; ++x) {
      if (x + radius < w) rowSum += columnMeans.at(x + radius, y);
      if (x - radius - 1 >= 0) rowSum -= columnMeans.at(x - radius - 1, y);
      const double count = double(std::min(x + radius, w - 1) - std::max<int64_t>(x - radius, 0) + 1);
      result.at(x, y) = float(rowSum / count);
    }
  }
  return result;
}

Plane product(const Plane& a, const Plane& b) {
  Plane result(a.width, a.height);
  for (size_t i = 0; i < result.values.size(); ++i) result.values[i] = a.values[i] * b.values[i];
  return result;
}

void checkInputs(const PersonMask& lowRes, const RgbImage& guide) {
  if (lowRes.width <= 0 || lowRes.height <= 0 || lowRes.bytesPerRow < lowRes.width ||
      lowRes.bytes.size() < size_t((lowRes.height - 1) * lowRes.bytesPerRow + lowRes.width)) {
    throw SegmentationError("mask to refine is empty or its bytes do not match " + std::to_string(lowRes.width) +
                            "x" + std::to_string(lowRes.height) + " with " + std::to_string(lowRes.bytesPerRow) +
                            " bytes per row");
  }
  if (guide.width <= 0 || guide.height <= 0 || guide.pixels.size() != size_t(guide.width * guide.height * kChannels)) {
    throw SegmentationError("guide image for mask refinement is empty or its pixels do not match " +
                            std::to_string(guide.width) + "x" + std::to_string(guide.height) + " RGB");
  }
}

}  // namespace

PersonMask refineMask(const PersonMask& lowRes, const RgbImage& guide) {
  checkInputs(lowRes, guide);
  const int64_t width = guide.width, height = guide.height;
  const double shrink = std::max(1.0, double(std::max(width, height)) / double(kWorkingLongSide));
  const int64_t workWidth = std::max<int64_t>(1, std::lround(double(width) / shrink));
  const int64_t workHeight = std::max<int64_t>(1, std::lround(double(height) / shrink));

  // Guide channels at full size and at the working size, in [0, 1].
  std::vector<Plane> guideFull(kChannels, Plane(width, height));
  for (int64_t i = 0; i < width * height; ++i) {
    for (int64_t c = 0; c < kChannels; ++c) guideFull[size_t(c)].values[size_t(i)] = guide.pixels[size_t(i * kChannels + c)] / 255.0f;
  }
  std::vector<Plane> guideWork;
  for (const Plane& channel : guideFull) guideWork.push_back(resample(channel, workWidth, workHeight));

  Plane probability(lowRes.width, lowRes.height);
  for (int64_t y = 0; y < lowRes.height; ++y) {
    for (int64_t x = 0; x < lowRes.width; ++x) probability.at(x, y) = lowRes.bytes[size_t(y * lowRes.bytesPerRow + x)] / 255.0f;
  }
  const Plane p = resample(probability, workWidth, workHeight);

  // Local statistics: means of I, p, I*p and the colour covariance of I.
  const Plane meanP = boxMean(p, kRadius);
  std::array<Plane, kChannels> meanI{boxMean(guideWork[0], kRadius), boxMean(guideWork[1], kRadius), boxMean(guideWork[2], kRadius)};
  std::array<Plane, kChannels> meanIp{boxMean(product(guideWork[0], p), kRadius), boxMean(product(guideWork[1], p), kRadius),
                                      boxMean(product(guideWork[2], p), kRadius)};
  constexpr int kPairs = 6;  // rr, rg, rb, gg, gb, bb
  constexpr int kPairFirst[kPairs] = {0, 0, 0, 1, 1, 2}, kPairSecond[kPairs] = {0, 1, 2, 1, 2, 2};
  std::vector<Plane> meanII;
  for (int k = 0; k < kPairs; ++k) meanII.push_back(boxMean(product(guideWork[size_t(kPairFirst[k])], guideWork[size_t(kPairSecond[k])]), kRadius));

  // Per window: p ~ a . I + b, a = (Sigma + eps)^-1 cov(I, p), b = mean p - a . mean I.
  std::array<Plane, kChannels> a{Plane(workWidth, workHeight), Plane(workWidth, workHeight), Plane(workWidth, workHeight)};
  Plane b(workWidth, workHeight);
  for (size_t i = 0; i < p.values.size(); ++i) {
    double m[kChannels], cov[kChannels], s[kPairs];
    for (size_t c = 0; c < kChannels; ++c) {
      m[c] = meanI[c].values[i];
      cov[c] = meanIp[c].values[i] - m[c] * meanP.values[i];
    }
    for (int k = 0; k < kPairs; ++k) s[k] = meanII[size_t(k)].values[i] - m[kPairFirst[k]] * m[kPairSecond[k]];
    const double rr = s[0] + kEpsilon, rg = s[1], rb = s[2], gg = s[3] + kEpsilon, gb = s[4], bb = s[5] + kEpsilon;
    // Inverse of the symmetric 3x3 by cofactors; eps keeps it well away from singular.
    const double i00 = gg * bb - gb * gb, i01 = rb * gb - rg * bb, i02 = rg * gb - rb * gg;
    const double i11 = rr * bb - rb * rb, i12 = rb * rg - rr * gb, i22 = rr * gg - rg * rg;
    const double determinant = rr * i00 + rg * i01 + rb * i02;
    const double coefficient[kChannels] = {(i00 * cov[0] + i01 * cov[1] + i02 * cov[2]) / determinant,
                                           (i01 * cov[0] + i11 * cov[1] + i12 * cov[2]) / determinant,
                                           (i02 * cov[0] + i12 * cov[1] + i22 * cov[2]) / determinant};
    double offset = meanP.values[i];
    for (size_t c = 0; c < kChannels; ++c) {
      a[c].values[i] = float(coefficient[c]);
      offset -= coefficient[c] * m[c];
    }
    b.values[i] = float(offset);
  }

  // Average the coefficients over the windows covering each pixel, bring
  // them to full size and apply them to the full-size guide.
  std::array<Plane, kChannels> aFull{resample(boxMean(a[0], kRadius), width, height), resample(boxMean(a[1], kRadius), width, height),
                                     resample(boxMean(a[2], kRadius), width, height)};
  const Plane bFull = resample(boxMean(b, kRadius), width, height);

  PersonMask refined{width, height, width, std::vector<uint8_t>(size_t(width * height))};
  for (size_t i = 0; i < refined.bytes.size(); ++i) {
    float q = bFull.values[i];
    for (size_t c = 0; c < kChannels; ++c) q += aFull[c].values[i] * guideFull[c].values[i];
    refined.bytes[i] = uint8_t(std::lround(std::clamp(q, 0.0f, 1.0f) * 255.0f));
  }
  return refined;
}

}  // namespace cameo
