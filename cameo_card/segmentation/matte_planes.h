// Float planes and the few whole-plane operations the matte refinement and
// the foreground colour estimation share: bilinear resampling, box means and
// weighted local colour means gathered on a coarse grid of cells.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "segmentation/person_mask.h"

namespace cameo::matte {

// One float plane of width x height values, top row first.
struct Plane {
  int64_t width = 0, height = 0;
  std::vector<float> values;
  Plane() = default;
  Plane(int64_t w, int64_t h, float fill = 0.0f) : width(w), height(h), values(size_t(w * h), fill) {}
  float& at(int64_t x, int64_t y) { return values[size_t(y * width + x)]; }
  float at(int64_t x, int64_t y) const { return values[size_t(y * width + x)]; }
};

// The length that neighbourhoods (filter windows, colour cells) are sized
// against: the image's long side, but for a strip longer than kStripAspect
// times its short side, that multiple of the short side, so that a person in
// a panorama gets neighbourhoods of the size a person of that height gets in
// a photograph of ordinary shape.
constexpr int64_t kStripAspect = 4;
constexpr int64_t scaleLength(int64_t width, int64_t height) {
  const int64_t longSide = width > height ? width : height, shortSide = width > height ? height : width;
  return longSide < kStripAspect * shortSide ? longSide : kStripAspect * shortSide;
}

// Bilinear sampling positions along one axis (half-pixel centres, clamped),
// from a source of sourceSize samples onto targetSize samples.
struct Taps {
  std::vector<int64_t> first, second;
  std::vector<float> weight;  // of `second`
};
Taps bilinearTaps(int64_t sourceSize, int64_t targetSize);
// Taps from a grid of cells (cellSize pixels each, `cells` of them) back onto
// the `size` pixels they cover: cell centres sit at (c + 0.5) * cellSize.
Taps cellTaps(int64_t size, int64_t cellSize, int64_t cells);

// Bilinear reading of a few planes along output rows: each plane's two
// source rows blended once per output row, then two taps per pixel.
class RowSampler {
 public:
  RowSampler(std::vector<const Plane*> planes, Taps columns, Taps rows);
  void startRow(int64_t y);
  // Fills out[k] for every plane k at output column x of the started row.
  void sample(int64_t x, float* out) const {
    const size_t count = planes_.size();
    const float wx = columns_.weight[size_t(x)];
    const float* left = &row_[size_t(columns_.first[size_t(x)]) * count];
    const float* right = &row_[size_t(columns_.second[size_t(x)]) * count];
    for (size_t k = 0; k < count; ++k) out[k] = left[k] + (right[k] - left[k]) * wx;
  }

 private:
  std::vector<const Plane*> planes_;
  Taps columns_, rows_;
  std::vector<float> row_;  // the started row, planes interleaved
};

// One plane bilinearly resampled along output row y: out[x] for every x.
void sampleRow(const Plane& plane, const Taps& columns, const Taps& rows, int64_t y, float* out);

// A byte mask read as probabilities (byte / 255) along the rows of a target
// size, bilinearly resampled. A mask of the target's own size is read
// straight from its bytes: resampling it gives the same floats to the bit
// (every tap's weight is 0), after filling a float plane of the whole mask.
// Keeps a reference to the mask.
class MaskRows {
 public:
  MaskRows(const PersonMask& mask, int64_t width, int64_t height);
  void read(int64_t y, float* out) const;

 private:
  const PersonMask& mask_;
  int64_t width_;
  bool direct_;
  Plane plane_;  // the mask as floats, when resampled
  Taps columns_, rows_;
};

// Bilinear resampling of a source read through at(x, y) to width x height.
template <typename At>
Plane resample(const At& at, int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height) {
  const Taps columns = bilinearTaps(sourceWidth, width), rows = bilinearTaps(sourceHeight, height);
  // Rows of the source resampled horizontally once, then blended per row.
  Plane horizontal(width, sourceHeight);
  for (int64_t y = 0; y < sourceHeight; ++y)
    for (int64_t x = 0; x < width; ++x) {
      const float wx = columns.weight[size_t(x)];
      horizontal.at(x, y) = at(columns.first[size_t(x)], y) * (1 - wx) + at(columns.second[size_t(x)], y) * wx;
    }
  Plane target(width, height);
  for (int64_t y = 0; y < height; ++y) {
    const float* top = &horizontal.values[size_t(rows.first[size_t(y)] * width)];
    const float* bottom = &horizontal.values[size_t(rows.second[size_t(y)] * width)];
    const float wy = rows.weight[size_t(y)];
    float* out = &target.values[size_t(y * width)];
    for (int64_t x = 0; x < width; ++x) out[x] = top[x] + (bottom[x] - top[x]) * wy;
  }
  return target;
}

// Mean over the (2r+1)^2 window around each value, the window clipped at the
// borders.
Plane boxMean(const Plane& source, int64_t radius);

// Runs fn(firstRow, endRow) over bands of rows on every core.
void forRowBands(int64_t height, const std::function<void(int64_t, int64_t)>& fn);

// Local colour means of the pixels a weight selects, on a grid of cells of
// cellSize x cellSize guide pixels: the weight-summed colour and the summed
// weight per cell, box-summed over a window of cells, divided. Where a window
// holds almost no weight the mean of a window `wideFactor` times larger is
// used; where that is empty too, `valid` is 0.
struct ColourMeans {
  int64_t width = 0, height = 0;  // in cells
  std::array<Plane, 3> colour;    // 0..1
  Plane valid;                    // 1 where the mean stands on enough pixels
};

// The person's and the background's colour means at once, in one pass over
// the guide. rowWeights(y, person, background) fills the weights (0..1) of
// the guide's row y. radius in cells.
struct PersonAndBackgroundMeans {
  ColourMeans person, background;
};
PersonAndBackgroundMeans localColourMeans(const RgbImage& guide, int64_t cellSize, int64_t radius,
                                          const std::function<void(int64_t, float*, float*)>& rowWeights);

// The guide size's cells: ceil(size / cellSize).
inline int64_t cellCount(int64_t size, int64_t cellSize) { return (size + cellSize - 1) / cellSize; }

}  // namespace cameo::matte
