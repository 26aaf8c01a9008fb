// PersonSegmenter: finds the person in a photograph with the segmentation
// network. load() reads the model file and compiles the network once;
// segment() then runs it on a 256 x 256 RGB image (the photograph stretched
// to that size, so mask pixels map proportionally back onto the photograph)
// and returns the person probability of each pixel as round(p * 255).
#pragma once

#include <filesystem>
#include <memory>

#include "segmentation/person_mask.h"
#include "segmentation/segmentation_error.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {

class PersonSegmenter {
 public:
  static constexpr int kInputSize = 256;

  // Throws SegmentationError naming the model file and what is wrong with it
  // (missing, truncated, corrupt, or not the expected 256 x 256 network).
  static PersonSegmenter load(const std::filesystem::path& modelFile);

  // input256 must be kInputSize x kInputSize; returns a mask of that size
  // with bytesPerRow == width. Throws SegmentationError on a wrong input.
  PersonMask segment(const RgbImage& input256);

 private:
  explicit PersonSegmenter(XnnpackNetwork network) : network_(std::move(network)) {}

  XnnpackNetwork network_;
};

}  // namespace cameo
