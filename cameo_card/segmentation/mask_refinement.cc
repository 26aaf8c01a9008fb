#include "segmentation/mask_refinement.h"

#include <algorithm>
#include <cmath>

#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

// Window radius at the working resolution (16 px of a 1024 px guide: the
// width of the network's uncertain band) and the regularisation of the
// colour covariance (guide in [0, 1]): larger values smooth more and follow
// fainter edges less.
constexpr int64_t kRadius = 4;
constexpr double kEpsilon = 1e-2;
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

// Bilinear resampling of any source read through at(x, y) to width x height.
template <typename Source>
Plane resample(Source at, int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height) {
  const Taps columns = bilinearTaps(sourceWidth, width), rows = bilinearTaps(sourceHeight, height);
  Plane target(width, height);
  for (int64_t y = 0; y < height; ++y) {
    const int64_t y0 = rows.first[size_t(y)], y1 = rows.second[size_t(y)];
    const float wy = rows.weight[size_t(y)];
    for (int64_t x = 0; x < width; ++x) {
      const int64_t x0 = columns.first[size_t(x)], x1 = columns.second[size_t(x)];
      const float wx = columns.weight[size_t(x)];
      const float top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
      const float bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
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
  constexpr float kByteScale = 1.0f / 255.0f;

  // Guide channels and the probability at the working size, in [0, 1].
  std::vector<Plane> guideWork;
  for (int64_t c = 0; c < kChannels; ++c) {
    auto channel = [&](int64_t x, int64_t y) { return guide.pixels[size_t((y * width + x) * kChannels + c)] * kByteScale; };
    guideWork.push_back(resample(channel, width, height, workWidth, workHeight));
  }
  auto probability = [&](int64_t x, int64_t y) { return lowRes.bytes[size_t(y * lowRes.bytesPerRow + x)] * kByteScale; };
  const Plane p = resample(probability, lowRes.width, lowRes.height, workWidth, workHeight);

  // Local statistics: means of I, p, I*p and the colour covariance of I.
  const Plane meanP = boxMean(p, kRadius);
  std::vector<Plane> meanI, meanIp;
  for (int64_t c = 0; c < kChannels; ++c) {
    meanI.push_back(boxMean(guideWork[size_t(c)], kRadius));
    meanIp.push_back(boxMean(product(guideWork[size_t(c)], p), kRadius));
  }
  constexpr int kPairs = 6;  // rr, rg, rb, gg, gb, bb
  constexpr int kPairFirst[kPairs] = {0, 0, 0, 1, 1, 2}, kPairSecond[kPairs] = {0, 1, 2, 1, 2, 2};
  std::vector<Plane> meanII;
  for (int k = 0; k < kPairs; ++k) {
    meanII.push_back(boxMean(product(guideWork[size_t(kPairFirst[k])], guideWork[size_t(kPairSecond[k])]), kRadius));
  }

  // Per window: p ~ a . I + b, a = (Sigma + eps)^-1 cov(I, p), b = mean p - a . mean I.
  std::vector<Plane> a(kChannels, Plane(workWidth, workHeight));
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

  // Average the coefficients over the windows covering each pixel, then
  // interpolate them to full size and apply them to the full-size guide:
  // the edges come from the guide at its own resolution.
  std::vector<Plane> meanA;
  for (const Plane& coefficient : a) meanA.push_back(boxMean(coefficient, kRadius));
  const Plane meanB = boxMean(b, kRadius);
  const Taps columns = bilinearTaps(workWidth, width), rows = bilinearTaps(workHeight, height);
  constexpr size_t kPlanes = kChannels + 2;  // a per channel, b, then p itself
  const Plane* planes[kPlanes] = {&meanA[0], &meanA[1], &meanA[2], &meanB, &p};
  std::vector<float> rowCoefficients(size_t(workWidth) * kPlanes);  // interleaved a0 a1 a2 b p
  PersonMask refined{width, height, width, std::vector<uint8_t>(size_t(width * height))};
  for (int64_t y = 0; y < height; ++y) {
    // Interpolate between the two working rows once per output row.
    const int64_t y0 = rows.first[size_t(y)], y1 = rows.second[size_t(y)];
    const float wy = rows.weight[size_t(y)];
    for (int64_t x = 0; x < workWidth; ++x) {
      for (size_t k = 0; k < kPlanes; ++k) {
        rowCoefficients[size_t(x) * kPlanes + k] = planes[k]->at(x, y0) * (1 - wy) + planes[k]->at(x, y1) * wy;
      }
    }
    const uint8_t* pixel = &guide.pixels[size_t(y * width * kChannels)];
    uint8_t* out = &refined.bytes[size_t(y * width)];
    for (int64_t x = 0; x < width; ++x, pixel += kChannels) {
      const float wx = columns.weight[size_t(x)];
      const float* left = &rowCoefficients[size_t(columns.first[size_t(x)]) * kPlanes];
      const float* right = &rowCoefficients[size_t(columns.second[size_t(x)]) * kPlanes];
      float q = left[3] + (right[3] - left[3]) * wx;
      for (size_t c = 0; c < kChannels; ++c) q += (left[c] + (right[c] - left[c]) * wx) * (pixel[c] * kByteScale);
      // Where the network is sure (p near 0 or 1) keep its answer: inside
      // the person, hair or clothes that resemble the background must not
      // turn into holes. The guide decides only where the network hesitates.
      const float upsampled = left[4] + (right[4] - left[4]) * wx;
      const float confidence = std::fabs(2.0f * upsampled - 1.0f);
      const float blended = confidence * upsampled + (1.0f - confidence) * std::clamp(q, 0.0f, 1.0f);
      out[x] = uint8_t(blended * 255.0f + 0.5f);
    }
  }
  return refined;
}

}  // namespace cameo
