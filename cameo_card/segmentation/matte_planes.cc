/*
 * Resamples float planes, averages them over windows, and gathers local person and background
 * colours on a coarse grid. Colour gathering runs in bands of cell rows on several threads: pixels
 * are summed into cells under the caller's weights, then window sums over the cells are divided by
 * their weight. Bilinear reading is split in two: taps are worked out once per axis, and the row
 * readers then only look up two neighbours and a weight. A RowSampler must be given startRow(y)
 * before its columns are sampled for that row.
 */
#include "segmentation/matte_planes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace cameo::matte {
namespace {

// A window holding less weight than this (in pixels' worth) has no mean.
constexpr float kLeastWeight = 4.0f;
constexpr float kByteScale = 1.0f / 255.0f;

// Box sum (not mean) over the (2r+1)^2 window, clipped at the borders.
Plane boxSum(const Plane& source, int64_t radius) {
  // Two passes of running sums, down the columns and then along the rows, so the cost does not
  // grow with the radius. The sums are doubles because values are added and later subtracted
  // again, which would let float rounding build up.
  const int64_t w = source.width, h = source.height;
  Plane columns(w, h);
  std::vector<double> sum(size_t(w), 0.0);
  // Seeds only the first radius rows; the loop below adds row y + radius itself. With radius 4, y
  // = 5 adds row 9 and drops row 0, leaving rows 1 to 9.
  for (int64_t y = 0; y < std::min(radius, h); ++y)
    for (int64_t x = 0; x < w; ++x) sum[size_t(x)] += source.at(x, y);
  for (int64_t y = 0; y < h; ++y) {
    if (y + radius < h)
      for (int64_t x = 0; x < w; ++x) sum[size_t(x)] += source.at(x, y + radius);
    if (y - radius - 1 >= 0)
      for (int64_t x = 0; x < w; ++x) sum[size_t(x)] -= source.at(x, y - radius - 1);
    for (int64_t x = 0; x < w; ++x) columns.at(x, y) = float(sum[size_t(x)]);
  }
  Plane result(w, h);
  for (int64_t y = 0; y < h; ++y) {
    double rowSum = 0;
    for (int64_t x = 0; x < std::min(radius, w); ++x) rowSum += columns.at(x, y);
    for (int64_t x = 0; x < w; ++x) {
      if (x + radius < w) rowSum += columns.at(x + radius, y);
      if (x - radius - 1 >= 0) rowSum -= columns.at(x - radius - 1, y);
      result.at(x, y) = float(rowSum);
    }
  }
  return result;
}

}  // namespace

Taps bilinearTaps(int64_t sourceSize, int64_t targetSize) {
  Taps taps;
  // Pixel centres are aligned, hence the halves. Going from 256 to 1024, target 2 reads at 2.5 *
  // 0.25 - 0.5 = 0.125: source 0 with weight 0.125 towards source 1. At the far end both taps are
  // the last source pixel, so the weight has no effect.
  const double scale = double(sourceSize) / double(targetSize);
  for (int64_t t = 0; t < targetSize; ++t) {
    const double source = std::max(0.0, (double(t) + 0.5) * scale - 0.5);
    const int64_t lower = std::min<int64_t>(int64_t(source), sourceSize - 1);
    taps.first.push_back(lower);
    taps.second.push_back(std::min(lower + 1, sourceSize - 1));
    taps.weight.push_back(float(source - double(lower)));
  }
  return taps;
}

Taps cellTaps(int64_t size, int64_t cellSize, int64_t cells) {
  Taps taps;
  for (int64_t t = 0; t < size; ++t) {
    // Divides by the cell size, not by the ratio of the sizes, because the last cell may be only
    // partly filled. With 10 pixels in cells of 4, pixel 9 reads at 9.5 / 4 - 0.5 = 1.875, between
    // cells 1 and 2.
    const double source = std::clamp((double(t) + 0.5) / double(cellSize) - 0.5, 0.0, double(cells - 1));
    const int64_t lower = int64_t(source);
    taps.first.push_back(lower);
    taps.second.push_back(std::min(lower + 1, cells - 1));
    taps.weight.push_back(float(source - double(lower)));
  }
  return taps;
}

// Keeps pointers, so the planes must outlive the sampler. All of them must have the first one's
// size. The blended row is stored interleaved, with the values of all planes for one column side
// by side.
RowSampler::RowSampler(std::vector<const Plane*> planes, Taps columns, Taps rows)
    : planes_(std::move(planes)), columns_(std::move(columns)), rows_(std::move(rows)),
      row_(size_t(planes_.front()->width) * planes_.size()) {}

void RowSampler::startRow(int64_t y) {
  const int64_t y0 = rows_.first[size_t(y)], y1 = rows_.second[size_t(y)];
  const float wy = rows_.weight[size_t(y)];
  const size_t count = planes_.size();
  for (int64_t x = 0; x < planes_.front()->width; ++x)
    for (size_t k = 0; k < count; ++k)
      row_[size_t(x) * count + k] = planes_[k]->at(x, y0) + (planes_[k]->at(x, y1) - planes_[k]->at(x, y0)) * wy;
}

void sampleRow(const Plane& plane, const Taps& columns, const Taps& rows, int64_t y, float* out) {
  const float* top = &plane.values[size_t(rows.first[size_t(y)] * plane.width)];
  const float* bottom = &plane.values[size_t(rows.second[size_t(y)] * plane.width)];
  const float wy = rows.weight[size_t(y)];
  for (size_t x = 0; x < columns.first.size(); ++x) {
    const size_t x0 = size_t(columns.first[x]), x1 = size_t(columns.second[x]);
    const float left = top[x0] + (bottom[x0] - top[x0]) * wy, right = top[x1] + (bottom[x1] - top[x1]) * wy;
    out[x] = left + (right - left) * columns.weight[x];
  }
}

MaskRows::MaskRows(const PersonMask& mask, int64_t width, int64_t height)
    : mask_(mask), width_(width), direct_(mask.width == width && mask.height == height) {
  // A mask already at the target size needs neither plane nor taps; read() then scales its bytes
  // directly. This gives the same floats, since equal sizes make every tap weight zero.
  if (direct_) return;
  plane_ = Plane(mask.width, mask.height);
  for (int64_t y = 0; y < mask.height; ++y)
    for (int64_t x = 0; x < mask.width; ++x) plane_.at(x, y) = mask.bytes[size_t(y * mask.bytesPerRow + x)] * kByteScale;
  columns_ = bilinearTaps(mask.width, width);
  rows_ = bilinearTaps(mask.height, height);
}

void MaskRows::read(int64_t y, float* out) const {
  if (!direct_) return sampleRow(plane_, columns_, rows_, y, out);
  const uint8_t* row = &mask_.bytes[size_t(y * mask_.bytesPerRow)];
  for (int64_t x = 0; x < width_; ++x) out[x] = row[x] * kByteScale;
}

Plane boxMean(const Plane& source, int64_t radius) {
  const Plane ones(source.width, source.height, 1.0f);
  // Dividing by the summed ones gives the true window area at the borders: with radius 4 a corner
  // of a large plane averages 25 values, not 81.
  const Plane sums = boxSum(source, radius), counts = boxSum(ones, radius);
  Plane result(source.width, source.height);
  for (size_t i = 0; i < result.values.size(); ++i) result.values[i] = sums.values[i] / counts.values[i];
  return result;
}

// Threads claim bands from a shared counter, so fn runs concurrently and in no fixed order, and
// must write only what belongs to its rows. A height of 130 gives bands 0-64, 64-128 and 128-130.
// After an exception the remaining bands still run; the first one caught is rethrown once all
// threads have joined.
void forRowBands(int64_t height, const std::function<void(int64_t, int64_t)>& fn) {
  constexpr int64_t kBandRows = 64;
  const int64_t bands = (height + kBandRows - 1) / kBandRows;
  const int threads = int(std::min<int64_t>(bands, std::max(1u, std::thread::hardware_concurrency())));
  std::atomic<int64_t> next{0};
  std::exception_ptr error;
  std::mutex errorLock;
  auto work = [&] {
    for (int64_t band = next++; band < bands; band = next++) {
      try {
        fn(band * kBandRows, std::min(height, (band + 1) * kBandRows));
      } catch (...) {
        std::lock_guard lock(errorLock);
        if (!error) error = std::current_exception();
      }
    }
  };
  {
    // Declared last in this scope, so its threads are joined before what they use goes.
    std::vector<std::jthread> helpers;
    // Starts at 1 because the calling thread does a share of the work too.
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (error) std::rethrow_exception(error);
}

namespace {

ColourMeans meansFrom(const std::array<Plane, 4>& sums, int64_t radius) {
  constexpr int64_t kWideFactor = 4;
  std::array<Plane, 4> near, wide;
  for (size_t k = 0; k < 4; ++k) {
    near[k] = boxSum(sums[k], radius);
    wide[k] = boxSum(sums[k], radius * kWideFactor);
  }
  ColourMeans means;
  means.width = sums[0].width;
  means.height = sums[0].height;
  means.valid = Plane(means.width, means.height);
  for (Plane& plane : means.colour) plane = Plane(means.width, means.height);
  for (size_t i = 0; i < means.valid.values.size(); ++i) {
    // Falls back to a window four times as wide where the near one holds too little weight: radius
    // 4 goes from 9x9 to 33x33 cells. If that is too little as well, the cell is not marked valid.
    const std::array<Plane, 4>& from = near[3].values[i] >= kLeastWeight ? near : wide;
    const float total = from[3].values[i];
    if (total < kLeastWeight) continue;
    for (size_t c = 0; c < 3; ++c) means.colour[c].values[i] = from[c].values[i] / total;
    means.valid.values[i] = 1.0f;
  }
  return means;
}

}  // namespace

// rowWeights is called from several threads at once. It must fill all guide.width entries of both
// buffers, which are reused from row to row without clearing.
PersonAndBackgroundMeans localColourMeans(const RgbImage& guide, int64_t cellSize, int64_t radius,
                                          const std::function<void(int64_t, float*, float*)>& rowWeights) {
  const int64_t cellsWide = cellCount(guide.width, cellSize), cellsHigh = cellCount(guide.height, cellSize);
  // Per cell: weighted colour sums and the summed weight (r, g, b, weight),
  // for the person and the background.
  std::array<std::array<Plane, 4>, 2> sums;
  for (auto& set : sums)
    for (Plane& plane : set) plane = Plane(cellsWide, cellsHigh);
  forRowBands(cellsHigh, [&](int64_t firstCellRow, int64_t endCellRow) {
    std::vector<float> weights[2] = {std::vector<float>(size_t(guide.width)), std::vector<float>(size_t(guide.width))};
    // One cell row's sums, accumulated per cell, then stored (cells are
    // owned by one band, so no two threads write the same cell).
    std::vector<float> rowSums(size_t(cellsWide) * 8);
    for (int64_t cy = firstCellRow; cy < endCellRow; ++cy) {
      std::fill(rowSums.begin(), rowSums.end(), 0.0f);
      for (int64_t y = cy * cellSize; y < std::min(guide.height, (cy + 1) * cellSize); ++y) {
        rowWeights(y, weights[0].data(), weights[1].data());
        const uint8_t* pixel = &guide.pixels[size_t(y * guide.width * 3)];
        // x is not reset between cells: each cell carries on where the previous one ended, and the
        // last is cut off at the image's edge.
        for (int64_t cx = 0, x = 0; cx < cellsWide; ++cx) {
          float* cell = &rowSums[size_t(cx) * 8];
          for (const int64_t end = std::min(guide.width, x + cellSize); x < end; ++x) {
            const float r = pixel[x * 3], g = pixel[x * 3 + 1], b = pixel[x * 3 + 2];
            const float wp = weights[0][size_t(x)], wb = weights[1][size_t(x)];
            cell[0] += wp * r, cell[1] += wp * g, cell[2] += wp * b, cell[3] += wp;
            cell[4] += wb * r, cell[5] += wb * g, cell[6] += wb * b, cell[7] += wb;
          }
        }
      }
      for (int64_t cx = 0; cx < cellsWide; ++cx)
        for (size_t set = 0; set < 2; ++set) {
          const float* cell = &rowSums[size_t(cx) * 8 + set * 4];
          // Only the colours are scaled to 0..1. The weight stays in pixels, the unit kLeastWeight
          // is compared in.
          for (size_t k = 0; k < 3; ++k) sums[set][k].at(cx, cy) = cell[k] * kByteScale;
          sums[set][3].at(cx, cy) = cell[3];
        }
    }
  });
  return {meansFrom(sums[0], radius), meansFrom(sums[1], radius)};
}

}  // namespace cameo::matte
