/*
 * Turns the detector's raw output into person boxes and thins them out. decodeDetectionRows walks
 * the grids cell by cell, takes the score from the person logit and builds a box from four
 * distance distributions around the cell centre. Its boxes are in network pixels and may overlap
 * heavily; suppressOverlaps sorts them and drops near duplicates. Letterbox::fit supplies the
 * scale and offsets that relate image and network pixels.
 */
#include "segmentation/detection_decoding.h"

#include <algorithm>
#include <cmath>

#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

float logistic(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Expected distance of one side: softmax over the bins, weighted by bin index.
float expectedDistance(const float* logits) {
  // Subtracting the largest logit keeps the exponents at or below 0, so exp cannot overflow and
  // sum is at least 1. Eleven equal logits give 55 / 11 = 5 strides.
  float largest = *std::max_element(logits, logits + DetectionLayout::kBinCount);
  float sum = 0, weighted = 0;
  for (int64_t bin = 0; bin < DetectionLayout::kBinCount; ++bin) {
    float w = std::exp(logits[bin] - largest);
    sum += w;
    weighted += w * float(bin);
  }
  return weighted / sum;
}

float area(const PersonBox& b) { return std::max(0.0f, b.x1 - b.x0) * std::max(0.0f, b.y1 - b.y0); }

float overlap(const PersonBox& a, const PersonBox& b) {
  PersonBox common{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1), 0};
  float shared = area(common);
  float joint = area(a) + area(b) - shared;
  // Two empty boxes give 0 rather than 0 / 0.
  return joint > 0 ? shared / joint : 0;
}

}  // namespace

Letterbox Letterbox::fit(int64_t imageWidth, int64_t imageHeight, int64_t side) {
  Letterbox box;
  box.scale = double(side) / double(std::max(imageWidth, imageHeight));
  // Example: 800 x 400 into side 416 gives scale 0.52, content 416 x 208 and offsetY 104. The
  // lower bound of 1 keeps a very thin image from rounding to no pixels.
  box.contentWidth = std::clamp<int64_t>(std::llround(double(imageWidth) * box.scale), 1, side);
  box.contentHeight = std::clamp<int64_t>(std::llround(double(imageHeight) * box.scale), 1, side);
  box.offsetX = double((side - box.contentWidth) / 2);
  box.offsetY = double((side - box.contentHeight) / 2);
  return box;
}

PeopleDetections decodeDetectionRows(std::span<const float> rows, std::span<const DetectionGrid> grids,
                                     float minScore) {
  using L = DetectionLayout;
  PeopleDetections result;
  size_t cells = 0;
  for (const DetectionGrid& grid : grids) cells += size_t(grid.height * grid.width);
  // Must come before the loop below, which reaches into rows by pointer without bounds checks.
  if (rows.size() != cells * L::kRowSize) {
    throw SegmentationError("detector output holds " + std::to_string(rows.size()) + " values, expected " +
                            std::to_string(cells * L::kRowSize));
  }
  float bestPersonLogit = -INFINITY, bestOtherLogit = -INFINITY;
  size_t row = 0;
  for (const DetectionGrid& grid : grids) {
    for (int64_t y = 0; y < grid.height; ++y) {
      for (int64_t x = 0; x < grid.width; ++x, ++row) {
        const float* values = rows.data() + row * L::kRowSize;
        const float personLogit = values[L::kPersonClass];
        // The best logits are taken before the minScore test, so they cover rejected cells too.
        // The logistic is monotonic, so converting the maximum once at the end is enough.
        bestPersonLogit = std::max(bestPersonLogit, personLogit);
        for (int64_t c = 0; c < L::kClassCount; ++c) {
          if (c != L::kPersonClass) bestOtherLogit = std::max(bestOtherLogit, values[c]);
        }
        const float score = logistic(personLogit);
        if (score < minScore) continue;
        // Distances from the cell's centre, in strides.
        const float centreX = (float(x) + 0.5f) * float(grid.stride), centreY = (float(y) + 0.5f) * float(grid.stride);
        const float* sides = values + L::kClassCount;
        const float stride = float(grid.stride);
        // With stride 8, cell x = 3 has its centre at 28; an expected left distance of 2 puts x0
        // at 12.
        result.people.push_back({centreX - expectedDistance(sides) * stride,
                                 centreY - expectedDistance(sides + L::kBinCount) * stride,
                                 centreX + expectedDistance(sides + 2 * L::kBinCount) * stride,
                                 centreY + expectedDistance(sides + 3 * L::kBinCount) * stride, score});
      }
    }
  }
  if (row > 0) {
    result.bestPersonScore = logistic(bestPersonLogit);
    result.bestOtherScore = logistic(bestOtherLogit);
  }
  return result;
}

std::vector<PersonBox> suppressOverlaps(std::vector<PersonBox> boxes, float overlapLimit) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const PersonBox& a, const PersonBox& b) { return a.score > b.score; });
  std::vector<PersonBox> kept;
  for (const PersonBox& box : boxes) {
    // Compares with kept boxes alone, so a dropped box suppresses nothing; an overlap equal to the
    // limit is kept.
    bool covered = std::any_of(kept.begin(), kept.end(), [&](const PersonBox& k) { return overlap(k, box) > overlapLimit; });
    if (!covered) kept.push_back(box);
  }
  return kept;
}

}  // namespace cameo
