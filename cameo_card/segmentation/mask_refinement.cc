#include "segmentation/mask_refinement.h"

#include <algorithm>
#include <cmath>

#include "segmentation/matte_planes.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

using matte::Plane;

// Guided filter: window radius at its working resolution (16 px of a 1024 px
// guide: the width of the network's uncertain band) and the regularisation
// of the colour covariance (guide in [0, 1]): larger values smooth more and
// follow fainter edges less.
constexpr int64_t kRadius = 4;
constexpr double kEpsilon = 1e-2;
constexpr int64_t kChannels = 3;
constexpr float kByteScale = 1.0f / 255.0f;

// The network's answer counts as sure at or beyond these probabilities; sure
// pixels become exactly person or exactly background and are never undone.
constexpr float kSurePerson = 0.9f;
constexpr float kSureBackground = 0.1f;

// The colour model: the long side of the grid on which local person and
// background colours are gathered, and the window radius in cells over which
// they are averaged (about 3 % of the long side).
constexpr int64_t kCellsOnLongSide = 256;
constexpr int64_t kColourRadius = 4;
// How far apart (squared RGB distance, 0..1 scale) person and background
// colours must be before the colour model is trusted: at this separation it
// gets half the say.
constexpr float kHalfTrustSeparation = 0.02f;
// A pixel far off the line between the two colours (a third colour) is not
// explained by mixing them; the model loses its say as the residual grows to
// this share of the separation.
constexpr float kResidualShare = 0.5f;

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

Plane product(const Plane& a, const Plane& b) {
  Plane result(a.width, a.height);
  for (size_t i = 0; i < result.values.size(); ++i) result.values[i] = a.values[i] * b.values[i];
  return result;
}

// The guided filter's averaged coefficients at the working resolution:
// locally p ~ a . I + b. Returns planes a0 a1 a2 b.
std::vector<Plane> guidedFilterCoefficients(const PersonMask& lowRes, const RgbImage& guide, int64_t workingLongSide) {
  const int64_t width = guide.width, height = guide.height;
  const double shrink = std::max(1.0, double(matte::scaleLength(width, height)) / double(workingLongSide));
  const int64_t workWidth = std::max<int64_t>(1, std::lround(double(width) / shrink));
  const int64_t workHeight = std::max<int64_t>(1, std::lround(double(height) / shrink));

  std::vector<Plane> guideWork;
  for (int64_t c = 0; c < kChannels; ++c) {
    auto channel = [&](int64_t x, int64_t y) { return guide.pixels[size_t((y * width + x) * kChannels + c)] * kByteScale; };
    guideWork.push_back(matte::resample(channel, width, height, workWidth, workHeight));
  }
  auto probability = [&](int64_t x, int64_t y) { return lowRes.bytes[size_t(y * lowRes.bytesPerRow + x)] * kByteScale; };
  const Plane p = matte::resample(probability, lowRes.width, lowRes.height, workWidth, workHeight);

  // Local statistics: means of I, p, I*p and the colour covariance of I.
  const Plane meanP = matte::boxMean(p, kRadius);
  std::vector<Plane> meanI, meanIp;
  for (int64_t c = 0; c < kChannels; ++c) {
    meanI.push_back(matte::boxMean(guideWork[size_t(c)], kRadius));
    meanIp.push_back(matte::boxMean(product(guideWork[size_t(c)], p), kRadius));
  }
  constexpr int kPairs = 6;  // rr, rg, rb, gg, gb, bb
  constexpr int kPairFirst[kPairs] = {0, 0, 0, 1, 1, 2}, kPairSecond[kPairs] = {0, 1, 2, 1, 2, 2};
  std::vector<Plane> meanII;
  for (int k = 0; k < kPairs; ++k) {
    meanII.push_back(matte::boxMean(product(guideWork[size_t(kPairFirst[k])], guideWork[size_t(kPairSecond[k])]), kRadius));
  }

  // Per window: a = (Sigma + eps)^-1 cov(I, p), b = mean p - a . mean I.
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
  // Averaged over the windows covering each value.
  std::vector<Plane> averaged;
  for (const Plane& coefficient : a) averaged.push_back(matte::boxMean(coefficient, kRadius));
  averaged.push_back(matte::boxMean(b, kRadius));
  return averaged;
}

// The refinement proper. `filtered` is what the guided filter moves onto
// the photograph's edges; `sureness` says where the answer is already
// known (at least kSurePerson or at most kSureBackground, read at the
// guide's size): those pixels come out exactly 255 or 0, and their colours
// are the local person and background colours of the colour model.
// `floor`, when given (one byte per guide pixel), is the least alpha of each.
PersonMask refineWith(const PersonMask& filtered, const PersonMask& sureness, const RgbImage& guide,
                      int64_t workingLongSide, const std::vector<uint8_t>* floor = nullptr) {
  checkInputs(filtered, guide);
  checkInputs(sureness, guide);
  const int64_t width = guide.width, height = guide.height;

  // The network's probability, read at the guide's size row by row.
  const matte::MaskRows coarse(sureness, width, height);

  // The guided filter decides by edges the network got roughly right.
  const std::vector<Plane> coefficients = guidedFilterCoefficients(filtered, guide, workingLongSide);

  // The colour model decides by colour where the network hesitates: the
  // local colours of the surely-person and surely-background pixels nearby,
  // and each uncertain pixel's place on the line between them. A band of
  // flat wall the network half believes in is the wall's colour, so it
  // becomes background; a strand of hair is the hair's colour.
  const int64_t cellSize = std::max<int64_t>(1, (matte::scaleLength(width, height) + kCellsOnLongSide - 1) / kCellsOnLongSide);
  const matte::PersonAndBackgroundMeans means =
      matte::localColourMeans(guide, cellSize, kColourRadius, [&](int64_t y, float* person, float* background) {
        coarse.read(y, person);
        for (int64_t x = 0; x < width; ++x) {
          background[x] = person[x] <= kSureBackground ? 1.0f : 0.0f;
          person[x] = person[x] >= kSurePerson ? 1.0f : 0.0f;
        }
      });
  const matte::ColourMeans& person = means.person;
  const matte::ColourMeans& background = means.background;

  PersonMask refined{width, height, width, std::vector<uint8_t>(size_t(width * height))};
  const std::vector<const Plane*> coefficientPlanes = {&coefficients[0], &coefficients[1], &coefficients[2],
                                                       &coefficients[3]};
  const std::vector<const Plane*> colourPlanes = {&person.colour[0], &person.colour[1], &person.colour[2],
                                                  &person.valid, &background.colour[0], &background.colour[1],
                                                  &background.colour[2], &background.valid};
  matte::forRowBands(height, [&](int64_t firstRow, int64_t endRow) {
    std::vector<float> probabilities(static_cast<size_t>(width));
    matte::RowSampler filter(coefficientPlanes, matte::bilinearTaps(coefficients[0].width, width),
                      matte::bilinearTaps(coefficients[0].height, height));
    matte::RowSampler colours(colourPlanes, matte::cellTaps(width, cellSize, person.width),
                       matte::cellTaps(height, cellSize, person.height));
    for (int64_t y = firstRow; y < endRow; ++y) {
      coarse.read(y, probabilities.data());
      uint8_t* out = &refined.bytes[size_t(y * width)];
      bool rowStarted = false;
      for (int64_t x = 0; x < width; ++x) {
        const float pv = probabilities[x];
        if (pv >= kSurePerson || pv <= kSureBackground) {
          out[x] = pv >= kSurePerson ? 255 : 0;
          continue;
        }
        if (!rowStarted) {
          filter.startRow(y);
          colours.startRow(y);
          rowStarted = true;
        }
        const uint8_t* pixel = &guide.pixels[size_t((y * width + x) * kChannels)];
        const float rgb[kChannels] = {pixel[0] * kByteScale, pixel[1] * kByteScale, pixel[2] * kByteScale};
        float g[4];
        filter.sample(x, g);
        const float guided = std::clamp(g[3] + g[0] * rgb[0] + g[1] * rgb[1] + g[2] * rgb[2], 0.0f, 1.0f);

        float m[8];  // person r g b valid, background r g b valid
        colours.sample(x, m);
        float alpha = guided;
        if (m[3] >= 1.0f && m[7] >= 1.0f) {
          float separation = 0, along = 0;
          for (int c = 0; c < kChannels; ++c) {
            const float d = m[c] - m[4 + c];
            separation += d * d;
            along += (rgb[c] - m[4 + c]) * d;
          }
          const float byColour = std::clamp(along / std::max(separation, 1e-6f), 0.0f, 1.0f);
          float residual = 0;
          for (int c = 0; c < kChannels; ++c) {
            const float off = rgb[c] - (m[4 + c] + byColour * (m[c] - m[4 + c]));
            residual += off * off;
          }
          const float trust = separation / (separation + kHalfTrustSeparation) *
                              std::max(0.0f, 1.0f - residual / (kResidualShare * separation + 1e-6f));
          alpha = trust * byColour + (1.0f - trust) * guided;
        }
        out[x] = uint8_t(alpha * 255.0f + 0.5f);
        if (floor) out[x] = std::max(out[x], (*floor)[size_t(y * width + x)]);
      }
    }
  });
  return refined;
}

}  // namespace

PersonMask refineMask(const PersonMask& lowRes, const RgbImage& guide) {
  return refineWith(lowRes, lowRes, guide, kWorkingLongSide);
}

PersonMask solveMatte(Trimap trimap, const RgbImage& guide) {
  const PersonMask region{trimap.width, trimap.height, trimap.width, std::move(trimap.region)};
  const PersonMask classes{trimap.width, trimap.height, trimap.width, std::move(trimap.classes)};
  if (trimap.width != guide.width || trimap.height != guide.height) {
    throw SegmentationError("trimap of " + std::to_string(trimap.width) + "x" + std::to_string(trimap.height) +
                            " does not match its guide of " + std::to_string(guide.width) + "x" +
                            std::to_string(guide.height));
  }
  const bool floored = trimap.floor.size() == classes.bytes.size();
  return refineWith(region, classes, guide, kBandWorkingLongSide, floored ? &trimap.floor : nullptr);
}

}  // namespace cameo
