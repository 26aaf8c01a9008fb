#include "segmentation/trimap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "segmentation/matte_planes.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

constexpr double kFar = std::numeric_limits<double>::infinity();

// Squared distance to the nearest site along one line (Felzenszwalb and
// Huttenlocher's lower envelope of parabolas), and which site that is.
// siteCost[i] is the squared distance already carried by position i (0 for
// a site, infinite for none); lines without a site get infinity and -1.
class LineDistance {
 public:
  explicit LineDistance(int64_t length)
      : sites_(size_t(length)), bounds_(size_t(length) + 1) {}

  void run(const double* siteCost, int64_t length, double* distance, int64_t* nearest) {
    int64_t k = -1;
    for (int64_t q = 0; q < length; ++q) {
      if (siteCost[q] == kFar) continue;
      if (k < 0) {
        k = 0;
        sites_[0] = q;
        bounds_[0] = -kFar;
        bounds_[1] = kFar;
        continue;
      }
      double s = 0;
      for (;;) {
        const int64_t v = sites_[size_t(k)];
        s = ((siteCost[q] + double(q * q)) - (siteCost[v] + double(v * v))) / double(2 * (q - v));
        if (s > bounds_[size_t(k)]) break;
        --k;  // bounds_[0] is -infinity, so k never drops below 0
      }
      ++k;
      sites_[size_t(k)] = q;
      bounds_[size_t(k)] = s;
      bounds_[size_t(k) + 1] = kFar;
    }
    if (k < 0) {
      std::fill(distance, distance + length, kFar);
      std::fill(nearest, nearest + length, int64_t(-1));
      return;
    }
    k = 0;
    for (int64_t q = 0; q < length; ++q) {
      while (bounds_[size_t(k) + 1] < double(q)) ++k;
      const int64_t v = sites_[size_t(k)];
      distance[q] = double((q - v) * (q - v)) + siteCost[v];
      nearest[q] = v;
    }
  }

 private:
  std::vector<int64_t> sites_;
  std::vector<double> bounds_;
};

// Exact squared Euclidean distance from every pixel to the nearest pixel
// where isSite holds, and that pixel's index (-1 when there is none).
struct DistanceField {
  std::vector<double> squared;
  std::vector<int64_t> nearest;
};

template <class IsSite>
DistanceField distanceField(int64_t width, int64_t height, const IsSite& isSite) {
  const size_t count = size_t(width * height);
  std::vector<double> columnDistance(count);
  std::vector<int64_t> columnNearest(count);  // the nearest site's row, down each column
  matte::forRowBands(width, [&](int64_t firstColumn, int64_t endColumn) {
    LineDistance line(height);
    std::vector<double> cost(static_cast<size_t>(height)), distance(static_cast<size_t>(height));
    std::vector<int64_t> nearest(static_cast<size_t>(height));
    for (int64_t x = firstColumn; x < endColumn; ++x) {
      for (int64_t y = 0; y < height; ++y) cost[size_t(y)] = isSite(size_t(y * width + x)) ? 0.0 : kFar;
      line.run(cost.data(), height, distance.data(), nearest.data());
      for (int64_t y = 0; y < height; ++y) {
        columnDistance[size_t(y * width + x)] = distance[size_t(y)];
        columnNearest[size_t(y * width + x)] = nearest[size_t(y)];
      }
    }
  });
  DistanceField field{std::vector<double>(count), std::vector<int64_t>(count)};
  matte::forRowBands(height, [&](int64_t firstRow, int64_t endRow) {
    LineDistance line(width);
    std::vector<int64_t> nearestColumn(static_cast<size_t>(width));
    for (int64_t y = firstRow; y < endRow; ++y) {
      const size_t row = size_t(y * width);
      line.run(&columnDistance[row], width, &field.squared[row], nearestColumn.data());
      for (int64_t x = 0; x < width; ++x) {
        const int64_t column = nearestColumn[size_t(x)];
        field.nearest[row + size_t(x)] =
            column < 0 ? -1 : columnNearest[row + size_t(column)] * width + column;
      }
    }
  });
  return field;
}

constexpr int32_t kNoPart = -1;

// Labels the connected parts (8-neighbours) of pixels at or above `low`;
// a part survives only when it holds a pixel at or above `high`. Returns the
// surviving part of every pixel (kNoPart elsewhere) and the number of parts.
std::vector<int32_t> hysteresisParts(const PersonMask& probability, uint8_t low, uint8_t high, int32_t& parts) {
  const int64_t width = probability.width, height = probability.height;
  auto at = [&](int64_t x, int64_t y) { return probability.bytes[size_t(y * probability.bytesPerRow + x)]; };
  std::vector<int32_t> label(size_t(width * height), kNoPart);
  std::vector<int64_t> stack;
  std::vector<int32_t> renumbered;  // per part found: its number among the survivors, or kNoPart
  int32_t found = 0, surviving = 0;
  for (int64_t start = 0; start < width * height; ++start) {
    const int64_t sx = start % width, sy = start / width;
    if (label[size_t(start)] != kNoPart || at(sx, sy) < low) continue;
    bool sure = false;
    label[size_t(start)] = found;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int64_t i = stack.back();
      stack.pop_back();
      const int64_t x = i % width, y = i / width;
      sure = sure || at(x, y) >= high;
      for (int64_t ny = std::max<int64_t>(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny)
        for (int64_t nx = std::max<int64_t>(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
          const size_t n = size_t(ny * width + nx);
          if (label[n] != kNoPart || at(nx, ny) < low) continue;
          label[n] = found;
          stack.push_back(int64_t(n));
        }
    }
    renumbered.push_back(sure ? surviving++ : kNoPart);
    ++found;
  }
  for (int32_t& l : label)
    if (l != kNoPart) l = renumbered[size_t(l)];
  parts = surviving;
  return label;
}

uint8_t probabilityThreshold(float probability) { return uint8_t(std::ceil(probability * 255.0f - 1e-3f)); }

}  // namespace

Trimap makeTrimap(const PersonMask& probability) {
  const int64_t width = probability.width, height = probability.height;
  if (width <= 0 || height <= 0 || probability.bytesPerRow < width ||
      probability.bytes.size() < size_t((height - 1) * probability.bytesPerRow + width)) {
    throw SegmentationError("probability map for the trimap is empty or its bytes do not match " +
                            std::to_string(width) + "x" + std::to_string(height) + " with " +
                            std::to_string(probability.bytesPerRow) + " bytes per row");
  }
  int32_t parts = 0;
  const std::vector<int32_t> part =
      hysteresisParts(probability, probabilityThreshold(kRegionLow), probabilityThreshold(kRegionHigh), parts);
  const size_t count = part.size();
  Trimap trimap{width, height, std::vector<uint8_t>(count, Trimap::kBackground), std::vector<uint8_t>(count, 0)};
  if (parts == 0) return trimap;
  for (size_t i = 0; i < count; ++i) trimap.region[i] = part[i] != kNoPart ? 255 : 0;

  // Inside: how far each person pixel lies from the background (the
  // photograph's frame is no edge: a body cut by it goes on beyond).
  const DistanceField inside = distanceField(width, height, [&](size_t i) { return part[i] == kNoPart; });
  std::vector<double> thickest(size_t(parts), 0.0);
  for (size_t i = 0; i < count; ++i)
    if (part[i] != kNoPart) thickest[size_t(part[i])] = std::max(thickest[size_t(part[i])], inside.squared[i]);
  const double widest = double(matte::scaleLength(width, height)) * kBandShare;
  std::vector<double> bandSquared(static_cast<size_t>(parts));
  for (int32_t p = 0; p < parts; ++p) {
    const double halfWidth = std::sqrt(thickest[size_t(p)]);
    const double band = std::max(1.0, std::min(widest, halfWidth / 4));
    bandSquared[size_t(p)] = band * band;
  }
  // Outside: how far each background pixel lies from the person, and from
  // which part.
  const DistanceField outside = distanceField(width, height, [&](size_t i) { return part[i] != kNoPart; });
  for (size_t i = 0; i < count; ++i) {
    if (part[i] != kNoPart) {
      trimap.classes[i] = inside.squared[i] > bandSquared[size_t(part[i])] ? Trimap::kPerson : Trimap::kBand;
    } else {
      const int64_t site = outside.nearest[i];
      trimap.classes[i] = site >= 0 && outside.squared[i] <= bandSquared[size_t(part[size_t(site)])]
                              ? Trimap::kBand
                              : Trimap::kBackground;
    }
  }
  return trimap;
}

}  // namespace cameo
