// The arithmetic around the people detector's network, apart from the
// network so that it can be tested on small hand-made tables:
// - the letterbox that fits an image into the network's square input, and
//   its way back to image pixels;
// - decoding of the network's rows (class probabilities and box-side
//   distributions per grid cell) into scored boxes;
// - greedy suppression of boxes that overlap a better one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "segmentation/people_detector.h"
#include "segmentation/tfjs_reader.h"

namespace cameo {

// Image pixel (x, y) lands on network pixel (x * scale + offsetX,
// y * scale + offsetY): the long side fills the square, the short side is
// centred, the rest is padding.
struct Letterbox {
  double scale = 1, offsetX = 0, offsetY = 0;
  int64_t contentWidth = 0, contentHeight = 0;  // the image's extent in network pixels

  static Letterbox fit(int64_t imageWidth, int64_t imageHeight, int64_t side);
  double toImageX(double networkX) const { return (networkX - offsetX) / scale; }
  double toImageY(double networkY) const { return (networkY - offsetY) / scale; }
};

// Layout of one row of the network's output: kClassCount class logits
// (person first), then for each side (left, top, right, bottom) kBinCount
// logits of the distance distribution, in units of the grid's stride.
struct DetectionLayout {
  static constexpr int64_t kClassCount = 80;
  static constexpr int64_t kPersonClass = 0;
  static constexpr int64_t kBinCount = 11;
  static constexpr int64_t kRowSize = kClassCount + 4 * kBinCount;
};

struct DetectionGrid {
  int64_t height = 0, width = 0, stride = 0;
};

// Decodes `rows` (one row per cell, grids in order, each row major) into
// person boxes in network pixels scoring at least minScore, unsuppressed,
// and the best person and other-class scores over all cells.
PeopleDetections decodeDetectionRows(std::span<const float> rows, std::span<const DetectionGrid> grids,
                                     float minScore);

// The network's input for `image` placed by `box`: NHWC, BGR, normalised
// per channel, the padding black.
std::vector<float> detectorInput(const RgbImage& image, const Letterbox& box);

// The grids of a read model, checked against the layout above and the
// detector's input size. Throws SegmentationError naming `sourceName`.
std::vector<DetectionGrid> detectionGrids(const TfjsDetectionNetwork& model, const std::string& sourceName);

// Keeps the best box of every group overlapping by more than overlapLimit
// (intersection over union); returns the kept boxes, best first.
std::vector<PersonBox> suppressOverlaps(std::vector<PersonBox> boxes, float overlapLimit);

}  // namespace cameo
