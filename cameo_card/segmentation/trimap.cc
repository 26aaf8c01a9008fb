#include "segmentation/trimap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "segmentation/matte_planes.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

constexpr float kFar = std::numeric_limits<float>::infinity();

// Squared distance to the nearest site along one line (Felzenszwalb and
// Huttenlocher's lower envelope of parabolas), and which position that is.
// siteCost[i] is the squared distance already carried by position i
// (infinite where there is no site); lines without a site get infinity and
// -1.
class LineDistance {
 public:
  explicit LineDistance(int64_t length) : sites_(size_t(length)), bounds_(size_t(length) + 1) {}

  void run(const float* siteCost, int64_t length, float* distance, int32_t* nearest) {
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
      float s = 0;
      for (;;) {
        const int64_t v = sites_[size_t(k)];
        s = ((siteCost[q] + float(q * q)) - (siteCost[v] + float(v * v))) / float(2 * (q - v));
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
      std::fill(nearest, nearest + length, int32_t(-1));
      return;
    }
    k = 0;
    for (int64_t q = 0; q < length; ++q) {
      while (bounds_[size_t(k) + 1] < float(q)) ++k;
      const int64_t v = sites_[size_t(k)];
      distance[q] = float((q - v) * (q - v)) + siteCost[v];
      nearest[q] = int32_t(v);
    }
  }

 private:
  std::vector<int64_t> sites_;
  std::vector<float> bounds_;
};

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct Area {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t width() const { return x1 - x0; }
  int64_t height() const { return y1 - y0; }
};

// Exact squared Euclidean distance from every pixel of `area` to the nearest
// pixel of it where isSite(index in the whole image) holds, and that
// pixel's index in the whole image (-1 when there is none). Rows first, by
// two plain scans; then down the columns, a few at a time so that each
// image row is read once per block.
// The buffers are kept from one field to the next: on this machine a fresh
// page costs more to touch than the transform costs to compute.
struct DistanceField {
  Area area;
  std::vector<float> squared;    // area.width() x area.height()
  std::vector<int32_t> nearest;  // index in the whole image
  std::vector<float> rowCost;    // scratch: the rows' own distances
  std::vector<int32_t> rowNearest;
};

template <class IsSite>
void distanceField(int64_t imageWidth, const Area& area, const IsSite& isSite, DistanceField& field) {
  const int64_t width = area.width(), height = area.height();
  const size_t count = size_t(width * height);
  field.area = area;
  field.rowCost.resize(count);
  field.rowNearest.resize(count);
  field.squared.resize(count);
  field.nearest.resize(count);
  std::vector<float>& rowCost = field.rowCost;
  std::vector<int32_t>& rowNearest = field.rowNearest;  // the nearest site's column along the row, in the area
  matte::forRowBands(height, [&](int64_t firstRow, int64_t endRow) {
    for (int64_t y = firstRow; y < endRow; ++y) {
      float* cost = &rowCost[size_t(y * width)];
      int32_t* nearest = &rowNearest[size_t(y * width)];
      const size_t imageRow = size_t((area.y0 + y) * imageWidth + area.x0);
      int64_t last = -1;
      for (int64_t x = 0; x < width; ++x) {
        if (isSite(imageRow + size_t(x))) last = x;
        nearest[x] = int32_t(last);
      }
      last = -1;
      for (int64_t x = width - 1; x >= 0; --x) {
        if (isSite(imageRow + size_t(x))) last = x;
        if (last >= 0 && (nearest[x] < 0 || last - x < x - nearest[x])) nearest[x] = int32_t(last);
        const float d = float(x - nearest[x]);
        cost[x] = nearest[x] < 0 ? kFar : d * d;
      }
    }
  });
  constexpr int64_t kBlock = 16;
  const int64_t blocks = (width + kBlock - 1) / kBlock;
  matte::forRowBands(blocks, [&](int64_t firstBlock, int64_t endBlock) {
    LineDistance line(height);
    std::vector<float> cost(size_t(height * kBlock)), distance(static_cast<size_t>(height));
    std::vector<int32_t> nearestRow(static_cast<size_t>(height));
    for (int64_t block = firstBlock; block < endBlock; ++block) {
      const int64_t x0 = block * kBlock, columns = std::min(kBlock, width - x0);
      for (int64_t y = 0; y < height; ++y)
        for (int64_t c = 0; c < columns; ++c) cost[size_t(c * height + y)] = rowCost[size_t(y * width + x0 + c)];
      for (int64_t c = 0; c < columns; ++c) {
        line.run(&cost[size_t(c * height)], height, distance.data(), nearestRow.data());
        const int64_t x = x0 + c;
        for (int64_t y = 0; y < height; ++y) {
          const size_t i = size_t(y * width + x);
          field.squared[i] = distance[size_t(y)];
          const int32_t row = nearestRow[size_t(y)];
          field.nearest[i] = row < 0 ? -1
                                     : int32_t((area.y0 + row) * imageWidth + area.x0 +
                                               rowNearest[size_t(int64_t(row) * width + x)]);
        }
      }
    }
  });
}

constexpr int32_t kNoPart = -1;

// The long side of the grid distances are measured on.
constexpr int64_t kDistanceGridLongSide = 1024;

// Inside the region, a pixel the networks are sure of (kRegionHigh) is left
// wholly to the matte only this share of the band deep; deeper, its alpha
// is held up by a floor rising to opaque at the band's inner end. On the
// evaluation set a quarter to a half give cut-outs within 54 levels of
// each other; a hard edge at the share instead of the ramp hardened hair.
constexpr double kSureBandShare = 1.0 / 3.0;
// The probability (x 255, 0.95) at which that floor is whole; it fades in
// from kRegionHigh, so it has no step along the 0.7 contour (a hard one
// left a jagged cheek on the foliage portrait).
constexpr int kSureFloorFull = 242;

// Labels the connected parts (8-neighbours) of pixels at or above `low`;
// a part survives only when it holds a pixel at or above `high`. Returns the
// surviving part of every pixel (kNoPart elsewhere) and the number of parts.
// Works on runs along rows, joined where they touch a run of the row above,
// so a large body costs a few runs per row rather than a visit per pixel.
std::vector<int32_t> hysteresisParts(const PersonMask& probability, uint8_t low, uint8_t high, int32_t& parts) {
  const int64_t width = probability.width, height = probability.height;
  struct Run {
    int64_t y, x0, x1;  // [x0, x1) on row y
    size_t parent;
    bool sure;
  };
  std::vector<Run> runs;
  auto root = [&](size_t r) {
    while (runs[r].parent != r) r = runs[r].parent = runs[runs[r].parent].parent;
    return r;
  };
  size_t previousFirst = 0, previousEnd = 0;  // the runs of the row above
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = &probability.bytes[size_t(y * probability.bytesPerRow)];
    const size_t first = runs.size();
    size_t above = previousFirst;
    for (int64_t x = 0; x < width;) {
      if (row[x] < low) {
        ++x;
        continue;
      }
      const int64_t x0 = x;
      bool sure = false;
      for (; x < width && row[x] >= low; ++x) sure = sure || row[x] >= high;
      const size_t r = runs.size();
      runs.push_back({y, x0, x, r, sure});
      // Runs above that touch [x0 - 1, x], diagonals included.
      while (above < previousEnd && runs[above].x1 < x0) ++above;
      for (size_t a = above; a < previousEnd && runs[a].x0 <= x; ++a) {
        const size_t ra = root(a), rr = root(r);
        if (ra != rr) {
          runs[rr].parent = ra;
          runs[ra].sure = runs[ra].sure || runs[rr].sure;
        }
      }
    }
    previousFirst = first;
    previousEnd = runs.size();
  }
  std::vector<int32_t> number(runs.size(), kNoPart);
  int32_t surviving = 0;
  for (size_t r = 0; r < runs.size(); ++r)
    if (runs[r].parent == r && runs[r].sure) number[r] = surviving++;
  std::vector<int32_t> label(size_t(width * height), kNoPart);
  for (size_t r = 0; r < runs.size(); ++r) {
    const int32_t part = number[root(r)];
    if (part != kNoPart) std::fill_n(&label[size_t(runs[r].y * width + runs[r].x0)], runs[r].x1 - runs[r].x0, part);
  }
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
  const uint8_t high = probabilityThreshold(kRegionHigh);
  const std::vector<int32_t> part = hysteresisParts(probability, probabilityThreshold(kRegionLow), high, parts);
  const size_t count = part.size();
  Trimap trimap{width, height, std::vector<uint8_t>(count, Trimap::kBackground), std::vector<uint8_t>(count, 0),
                std::vector<uint8_t>(count, 0)};
  if (parts == 0) return trimap;
  for (size_t i = 0; i < count; ++i) trimap.region[i] = part[i] != kNoPart ? 255 : 0;

  // Distances are measured on a grid of every step-th pixel (each cell's
  // centre standing for it): bands are a few pixels to a dozen wide on a
  // large guide, and an error of a pixel in where one ends changes nothing
  // the matte then solves; on the full guide the two transforms would cost
  // more than the rest of the refinement.
  const int64_t step =
      std::max<int64_t>(1, (matte::scaleLength(width, height) + kDistanceGridLongSide / 2) / kDistanceGridLongSide);
  const int64_t gridWidth = (width + step - 1) / step, gridHeight = (height + step - 1) / step;
  std::vector<int32_t> gridPart(size_t(gridWidth * gridHeight));
  Area around{gridWidth, gridHeight, 0, 0};  // where the parts lie: distances are needed only around them
  for (int64_t gy = 0; gy < gridHeight; ++gy)
    for (int64_t gx = 0; gx < gridWidth; ++gx) {
      const int64_t x = std::min(width - 1, gx * step + step / 2), y = std::min(height - 1, gy * step + step / 2);
      const int32_t p = part[size_t(y * width + x)];
      gridPart[size_t(gy * gridWidth + gx)] = p;
      if (p == kNoPart) continue;
      around.x0 = std::min(around.x0, gx), around.x1 = std::max(around.x1, gx + 1);
      around.y0 = std::min(around.y0, gy), around.y1 = std::max(around.y1, gy + 1);
    }
  if (around.x1 <= around.x0) around = {0, 0, gridWidth, gridHeight};  // parts too small for the grid
  auto grownBy = [&](int64_t by) {
    return Area{std::max<int64_t>(0, around.x0 - by), std::max<int64_t>(0, around.y0 - by),
                std::min(gridWidth, around.x1 + by), std::min(gridHeight, around.y1 + by)};
  };
  const double cellSquared = double(step * step);

  // Inside: how far each person pixel lies from the background (the
  // photograph's frame is no edge: a body cut by it goes on beyond).
  DistanceField inside, outside;
  distanceField(gridWidth, grownBy(1), [&](size_t i) { return gridPart[i] == kNoPart; }, inside);
  std::vector<float> thickest(static_cast<size_t>(parts), 0.0f);
  for (int64_t gy = inside.area.y0; gy < inside.area.y1; ++gy)
    for (int64_t gx = inside.area.x0; gx < inside.area.x1; ++gx) {
      const int32_t p = gridPart[size_t(gy * gridWidth + gx)];
      const float d = inside.squared[size_t((gy - inside.area.y0) * inside.area.width() + gx - inside.area.x0)];
      if (p != kNoPart) thickest[size_t(p)] = std::max(thickest[size_t(p)], d);
    }
  const double widest = double(matte::scaleLength(width, height)) * kBandShare;
  std::vector<float> bandSquared(static_cast<size_t>(parts));  // in grid cells, squared
  std::vector<float> sureBandSquared(static_cast<size_t>(parts));
  struct Ramp {
    float start, length;  // in grid cells
  };
  std::vector<Ramp> sureRamp(static_cast<size_t>(parts));
  for (int32_t p = 0; p < parts; ++p) {
    // A part no grid point fell in is thinner than a cell.
    const double halfWidth = std::max(1.0, std::sqrt(double(thickest[size_t(p)]))) * double(step);
    const double band = std::max(1.0, std::min(widest, halfWidth / 4));
    bandSquared[size_t(p)] = float(band * band / cellSquared);
    const double sureBand = std::max(1.0, band * kSureBandShare);
    sureBandSquared[size_t(p)] = float(sureBand * sureBand / cellSquared);
    sureRamp[size_t(p)] = {float(sureBand / double(step)), float(std::max(1e-3, (band - sureBand) / double(step)))};
  }
  // Outside: how far each background pixel near the person lies from it,
  // and from which part; beyond the widest band it is background anyway.
  distanceField(gridWidth, grownBy(int64_t(std::ceil(widest / double(step))) + 1),
                [&](size_t i) { return gridPart[i] != kNoPart; }, outside);

  // Per column, its grid column; per row, the cells of each field along it.
  std::vector<int64_t> gridColumn(static_cast<size_t>(width));
  for (int64_t x = 0; x < width; ++x) gridColumn[size_t(x)] = x / step;
  auto fieldRow = [&](const DistanceField& field, int64_t gy) -> int64_t {
    return gy < field.area.y0 || gy >= field.area.y1 ? -1 : (gy - field.area.y0) * field.area.width() - field.area.x0;
  };
  matte::forRowBands(height, [&](int64_t firstRow, int64_t endRow) {
    for (int64_t y = firstRow; y < endRow; ++y) {
      const int64_t gy = y / step;
      const int32_t* partRow = &part[size_t(y * width)];
      const uint8_t* sureRow = &probability.bytes[size_t(y * probability.bytesPerRow)];
      const int32_t* cellParts = &gridPart[size_t(gy * gridWidth)];
      const int64_t insideRow = fieldRow(inside, gy), outsideRow = fieldRow(outside, gy);
      uint8_t* classes = &trimap.classes[size_t(y * width)];
      for (int64_t x = 0; x < width; ++x) {
        const int64_t gx = gridColumn[size_t(x)];
        const int32_t own = partRow[x], cellPart = cellParts[gx];
        if (own != kNoPart) {
          // A person pixel whose cell stands outside the person lies at its edge.
          const bool measured = cellPart != kNoPart && insideRow >= 0 && gx >= inside.area.x0 && gx < inside.area.x1;
          const float depthSquared = measured ? inside.squared[size_t(insideRow + gx)] : 0.0f;
          const bool deep = depthSquared > bandSquared[size_t(own)];
          classes[x] = deep ? Trimap::kPerson : Trimap::kBand;
          // What the networks are sure of grows opaque from a thin rim
          // inwards, so a head narrower than two bands keeps its face.
          if (!deep && sureRow[x] >= high && depthSquared > sureBandSquared[size_t(own)]) {
            const Ramp& ramp = sureRamp[size_t(own)];
            const float rise = std::min(1.0f, (std::sqrt(depthSquared) - ramp.start) / ramp.length);
            // Faded in with the networks' sureness, so the floor has no
            // step where the probability crosses kRegionHigh.
            const float sure = std::min(1.0f, float(sureRow[x] - high) / float(kSureFloorFull - high));
            trimap.floor[size_t(y * width + x)] = uint8_t(rise * sure * 255.0f + 0.5f);
          }
        } else if (cellPart != kNoPart) {
          classes[x] = Trimap::kBand;  // a background pixel in a person's cell lies at its edge
        } else if (outsideRow >= 0 && gx >= outside.area.x0 && gx < outside.area.x1) {
          const size_t cell = size_t(outsideRow + gx);
          const int32_t site = outside.nearest[cell];
          if (site >= 0 && outside.squared[cell] <= bandSquared[size_t(gridPart[size_t(site)])]) classes[x] = Trimap::kBand;
        }
      }
    }
  });
  return trimap;
}

}  // namespace cameo
