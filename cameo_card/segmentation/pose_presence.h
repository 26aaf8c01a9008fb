// PosePresence: how sure the pose landmark network is that a whole human
// body pose is in a crop. The network was trained on crops around one
// person; on an animal, a statue or a thing it answers low, where a general
// object detector can still take it for a person. load() reads the model
// file and compiles only the part of the network behind its presence
// output; presence() runs it on one 256 x 256 RGB crop.
#pragma once

#include <filesystem>

#include "segmentation/person_mask.h"
#include "segmentation/segmentation_error.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {

class PosePresence {
 public:
  static constexpr int kInputSize = 256;

  // Throws SegmentationError naming the model file and what is wrong with it
  // (missing, truncated, corrupt, or not the expected network).
  static PosePresence load(const std::filesystem::path& modelFile);

  // crop must be kInputSize x kInputSize; returns a probability in [0, 1].
  // Throws SegmentationError on a wrong input.
  float presence(const RgbImage& crop);

 private:
  explicit PosePresence(XnnpackNetwork network) : network_(std::move(network)) {}

  XnnpackNetwork network_;
};

}  // namespace cameo
